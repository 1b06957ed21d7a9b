// Library folders: creating, opening and adopting them, and where they live.
#include "vesk/cite/store/library.hpp"
#include "commands/maintainer/maintainer.hpp"

namespace vesk::app::maintainer {
namespace {

// Passes an error through unchanged. Otherwise the reply is the library's record.
Result<OrderedJson> library_reply(const Result<cite::Library>& library) {
  if (!library) return library.error();
  return library_record(*library);
}

// Passes an error through. Otherwise the reply is the path rendered by cite::path_text.
Result<OrderedJson> path_reply(const Result<std::filesystem::path>& path) {
  if (!path) return path.error();
  return OrderedJson(cite::path_text(*path));
}

Result<OrderedJson> create_library(App&, const Json& args) {
  return library_reply(cite::create_library(text_arg(args, "dir")));
}

// Opening is exactly open_dir on the "dir" argument, reported as a library record.
Result<OrderedJson> open_library(App&, const Json& args) { return library_reply(open_dir(args)); }

Result<OrderedJson> open_or_create_default_library(App&, const Json&) {
  return library_reply(cite::open_or_create_default_library());
}

Result<OrderedJson> adopt_library(App&, const Json& args) {
  auto library = open_dir(args);
  if (!library) return library.error();
  // Only a failure from adopt_library is used. On success, the reply is built from the opened
  // library value afterwards.
  if (auto adopted = cite::adopt_library(*library, text_arg(args, "id")); !adopted) {
    return adopted.error();
  }
  return library_record(*library);
}

Result<OrderedJson> log_is_empty(App&, const Json& args) {
  auto library = open_dir(args);
  if (!library) return library.error();
  // The library must open first. The answer comes from log_is_empty as a value or a failure.
  return value_or_failure(cite::log_is_empty(*library));
}

Result<OrderedJson> default_library_path(App&, const Json&) {
  return path_reply(cite::default_library_path());
}

// Takes no arguments. The reply is the state directory's path as text.
Result<OrderedJson> state_dir(App&, const Json&) { return path_reply(cite::state_dir()); }

// Needs no folder: the device id is derived from the library id alone.
Result<OrderedJson> device_id_for_library(App&, const Json& args) {
  return value_or_failure(cite::device_id_for_library(text_arg(args, "id")));
}

}  // namespace

void add_library_commands(CommandTable& table) {
  // The PATH operand is stored as "dir", which is the key that open_dir and create_library read.
  table.add({"create-library", "create-library PATH", {text("dir")}, &create_library});
  table.add({"open-library", "open-library PATH", {text("dir")}, &open_library});
  table.add({"open-or-create-default-library",
             "open-or-create-default-library",
             {},
             &open_or_create_default_library});
  table.add(
      {"adopt-library", "adopt-library PATH NEW_ID", {text("dir"), text("id")}, &adopt_library});
  table.add({"log-is-empty", "log-is-empty PATH", {text("dir")}, &log_is_empty});
  table.add({"default-library-path", "default-library-path", {}, &default_library_path});
  table.add({"state-dir", "state-dir", {}, &state_dir});
  table.add({"device-id-for-library",
             "device-id-for-library LIBRARY_ID",
             {text("id")},
             &device_id_for_library});
}

}  // namespace vesk::app::maintainer
