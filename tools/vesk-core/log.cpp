// Device logs: read-device-logs, library-clock, append-to-own-log, device-log-path.
#include <iostream>

#include "command.hpp"
#include "record_json.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/base/unicode.hpp"

namespace vesk::core {
namespace {

using cite::Entry;
using vesk::Json;

// The entries as a JSON array of their line forms, whose key order a held JSON
// object would not keep.
vesk::Result<std::string> entries_json(const std::vector<Entry>& entries) {
  // Only "[" is written before the first entry, so a size above 1 means an earlier entry is
  // present and needs a comma.
  std::string out = "[";
  for (const Entry& entry : entries) {
    if (out.size() > 1) out += ',';
    // A failing entry returns its error at once, and the partial array is dropped.
    if (auto r = cite::append_entry_line(out, entry); !r) return std::move(r).error();
    // append_entry_line ends each entry with a line feed. Removing it leaves a bare object, so two
    // entries give "[{...},{...}]".
    out.pop_back();  // the line feed
  }
  return out + "]";
}

// Each skipped log line becomes a record of its path, message, line and torn flag, in that order.
vesk::Result<std::string> skipped_json(const std::vector<cite::SkippedLine>& skipped) {
  return records_json(skipped, [](const cite::SkippedLine& line) {
    return RecordJson()
        .add("path", cite::path_text(line.path))
        .add("message", line.message)
        .add("line", line.line)
        .add("torn", line.torn)
        .finish();
  });
}

// The entries come first, then the skipped lines. If either array fails to build, RecordJson keeps
// that error and print_record fails with it instead of printing.
int read_device_logs(const Context&, const Args& args) {
  if (args.size() != 1) return usage("read-device-logs LOG_FOLDER");
  auto logs = cite::read_device_logs(args[0]);
  if (!logs) return fail(logs.error());
  return print_record(RecordJson()
                          .add_json_text("entries", entries_json(logs->entries))
                          .add_json_text("skipped", skipped_json(logs->skipped))
                          .finish());
}

int library_clock(const Context& context, const Args& args) {
  if (args.size() != 1) return usage("library-clock PATH");
  auto library = cite::open_library(args[0]);
  if (!library) return fail(library.error());
  // The clock is derived from the opened library and context.now.
  auto clock = cite::library_clock(*library, context.now);
  if (!clock) return fail(clock.error());
  return print_json(cite::print_hlc(*clock));
}

// One line of input: an entry without its stamp and schema, {entity,id,field,value}
// and any extra keys.
bool unstamped_entry(std::string_view line, Entry& out) {
  // The checks below require entity, id and field to be strings, while value may be any JSON.
  auto record = vesk::read_record(line, {"entity", "id", "field", "value"});
  if (!record) {
    std::cerr << "not an entry: " << vesk::print_cite_error(record.error()) << '\n';
    return false;
  }
  auto& object = record->get_ref<Json::object_t&>();
  for (const char* key : {"entity", "id", "field"}) {
    if (!object[key].is_string()) {
      std::cerr << "not an entry: `" << key << "` must be a string\n";
      return false;
    }
  }
  // A line that brings its own hlc or schema is refused, because this command stamps every entry
  // itself.
  if (object.contains("hlc") || object.contains("schema")) {
    std::cerr << "not an entry: the stamp and the schema are made here\n";
    return false;
  }
  // value is moved out of the object, so the loop below must skip it by key.
  out = cite::new_entry({}, cite::Entity::from_name(object["entity"].get<std::string>()),
                        object["id"].get<std::string>(), object["field"].get<std::string>(),
                        std::move(object["value"]));
  // Any key other than the four is kept, moved over unchanged, as an extra of the entry.
  for (auto& [key, value] : object) {
    if (key != "entity" && key != "id" && key != "field" && key != "value") {
      out.extra.emplace(key, std::move(value));
    }
  }
  return true;
}

int append_to_own_log(const Context& context, const Args& args) {
  constexpr const char* kForm = "append-to-own-log PATH ENTRIES|-  (one entry a line)";
  if (args.size() != 2) return usage(kForm);
  // text holds the ENTRIES argument itself, or for "-" is replaced by everything read from
  // standard input.
  std::string text = args[1];
  if (text == "-") {
    if (auto error = read_input(text, text)) return fail(*error);
  }
  std::vector<Entry> entries;
  // find returns npos on the last line, which min turns into the text's end, and begin moves one
  // past each line feed. Example: "a\n\nb" gives "a", "" and "b", and the blank one is skipped.
  for (std::size_t begin = 0; begin < text.size();) {
    std::size_t end = std::min(text.find('\n', begin), text.size());
    std::string_view line(text.data() + begin, end - begin);
    begin = end + 1;
    if (vesk::unicode::trim_white_space(line).empty()) continue;
    // A new slot is appended before parsing into it. Any bad line stops with the usage code before
    // the library is opened, so nothing is written.
    if (!unstamped_entry(line, entries.emplace_back())) return kUsage;
  }
  auto library = cite::open_library(args[0]);
  if (!library) return fail(library.error());
  // As every writer does: the library clock once, then one tick per entry.
  auto clock = cite::library_clock(*library, context.now);
  if (!clock) return fail(clock.error());
  for (Entry& entry : entries) {
    *clock = cite::tick(*clock, context.now);
    entry.hlc = *clock;
  }
  // The reply is built before the append because entries is moved into append_to_own_log, but it
  // is printed only after the append succeeds.
  auto printed = RecordJson().add_json_text("entries", entries_json(entries)).finish();
  if (!printed) return fail(printed.error());
  if (auto r = cite::append_to_own_log(*library, std::move(entries)); !r) return fail(r.error());
  return print_record(printed);
}

int device_log_path(const Context&, const Args& args) {
  if (args.size() != 2) return usage("device-log-path LOG_FOLDER DEVICE");
  auto log = cite::device_log_path(args[0], args[1]);
  if (!log) return fail(log.error());
  return print_record(
      RecordJson().add("device", log->device).add("path", cite::path_text(log->path)).finish());
}

const Command kReadLogs{"read-device-logs", "read-device-logs LOG_FOLDER", &read_device_logs};
// The listed form notes the --now time, which the handler's own usage line leaves out.
const Command kClock{"library-clock", "library-clock PATH  (at --now)", &library_clock};
const Command kAppend{"append-to-own-log",
                      "append-to-own-log PATH ENTRIES|-  ({entity,id,field,value} a line)",
                      &append_to_own_log};
const Command kLogPath{"device-log-path", "device-log-path LOG_FOLDER DEVICE", &device_log_path};

}  // namespace
}  // namespace vesk::core
