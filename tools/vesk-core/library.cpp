// Library folders: create-library, open-library, open-or-create-default-library,
// adopt-library, log-is-empty, default-library-path, state-dir, device-id-for-library.
#include "vesk/cite/store/library.hpp"
#include "command.hpp"
#include "record_json.hpp"

namespace vesk::core {
namespace {

using vesk::Json;
using cite::Library;

// Shared ending for each command that yields a library. A failed result exits through fail; a good
// one prints path, id and device as one record, in that order.
int print_library(const vesk::Result<Library>& library) {
  if (!library) return fail(library.error());
  return print_record(RecordJson()
                          .add("path", cite::path_text(library->path))
                          .add("id", library->id)
                          .add("device", library->device)
                          .finish());
}

int create_library(const Context&, const Args& args) {
  if (args.size() != 1) return usage("create-library PATH");
  return print_library(cite::create_library(args[0]));
}

int open_library(const Context&, const Args& args) {
  if (args.size() != 1) return usage("open-library PATH");
  return print_library(cite::open_library(args[0]));
}

int open_or_create_default_library(const Context&, const Args& args) {
  if (!args.empty()) return usage("open-or-create-default-library");
  return print_library(cite::open_or_create_default_library());
}

// PATH must open before NEW_ID is used, so an unopenable library fails first. The printed record
// is built from `library` after adopt_library has been called on it.
int adopt_library(const Context&, const Args& args) {
  if (args.size() != 2) return usage("adopt-library PATH NEW_ID");
  auto library = cite::open_library(args[0]);
  if (!library) return fail(library.error());
  if (auto adopted = cite::adopt_library(*library, args[1]); !adopted) return fail(adopted.error());
  return print_library(library);
}

// Either failure, opening the library or checking its log, exits through fail before anything is
// printed.
int log_is_empty(const Context&, const Args& args) {
  if (args.size() != 1) return usage("log-is-empty PATH");
  auto library = cite::open_library(args[0]);
  if (!library) return fail(library.error());
  auto empty = cite::log_is_empty(*library);
  if (!empty) return fail(empty.error());
  return print_json(*empty);
}

// Shared by default-library-path and state-dir: a good path prints as a JSON string of its
// path_text form.
int print_path(const vesk::Result<std::filesystem::path>& path) {
  if (!path) return fail(path.error());
  return print_json(cite::path_text(*path));
}

int default_library_path(const Context&, const Args& args) {
  if (!args.empty()) return usage("default-library-path");
  return print_path(cite::default_library_path());
}

int state_dir(const Context&, const Args& args) {
  if (!args.empty()) return usage("state-dir");
  return print_path(cite::state_dir());
}

// The argument is a library id, not a path, so no library is opened here.
int device_id_for_library(const Context&, const Args& args) {
  if (args.size() != 1) return usage("device-id-for-library LIBRARY_ID");
  auto device = cite::device_id_for_library(args[0]);
  if (!device) return fail(device.error());
  return print_json(*device);
}

// Each Command pairs the word the tool is called with, the usage line and its handler. These usage
// strings repeat the ones passed to usage() inside the handlers, so a change of form must be made
// in both places.
const Command kCreate{"create-library", "create-library PATH", &create_library};
const Command kOpen{"open-library", "open-library PATH", &open_library};
const Command kOpenDefault{"open-or-create-default-library", "open-or-create-default-library",
                           &open_or_create_default_library};
const Command kAdopt{"adopt-library", "adopt-library PATH NEW_ID", &adopt_library};
const Command kLogIsEmpty{"log-is-empty", "log-is-empty PATH", &log_is_empty};
const Command kDefaultPath{"default-library-path", "default-library-path", &default_library_path};
const Command kStateDir{"state-dir", "state-dir", &state_dir};
const Command kDeviceId{"device-id-for-library", "device-id-for-library LIBRARY_ID",
                        &device_id_for_library};

}  // namespace
}  // namespace vesk::core
