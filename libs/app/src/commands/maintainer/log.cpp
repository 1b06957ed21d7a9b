// Device logs: reading them, the library clock, and appending entries by hand.
#include <string>
#include <vector>

#include "commands/maintainer/maintainer.hpp"
#include "vesk/base/unicode.hpp"
#include "vesk/cite/store/batch.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/log.hpp"

namespace vesk::app::maintainer {
namespace {

using cite::Entry;

// An entry in its line form, whose key order a held JSON object would not keep.
OrderedJson entry_record(const Entry& entry) {
  // The entry is written as its log line and parsed back; OrderedJson keeps the line's key order.
  std::string line;
  // An entry that cannot be written as a line becomes null in the reply.
  if (!cite::append_entry_line(line, entry)) return nullptr;
  return OrderedJson::parse(line);
}

// One record per entry, in the vector's order, so an unwritable entry leaves a null at its index
// rather than shifting the rest.
OrderedJson entries_record(const std::vector<Entry>& entries) {
  OrderedJson out = OrderedJson::array();
  for (const Entry& entry : entries) out.push_back(entry_record(entry));
  return out;
}

// Reads every device log in the folder at "dir". The reply pairs the entries read with the lines
// skipped, each giving its file as text, the reason, its line number and its torn flag.
Result<OrderedJson> read_device_logs(App&, const Json& args) {
  auto logs = cite::read_device_logs(text_arg(args, "dir"));
  if (!logs) return logs.error();
  OrderedJson skipped = OrderedJson::array();
  for (const cite::SkippedLine& line : logs->skipped) {
    skipped.push_back({{"path", cite::path_text(line.path)},
                       {"message", line.message},
                       {"line", line.line},
                       {"torn", line.torn}});
  }
  return OrderedJson{{"entries", entries_record(logs->entries)}, {"skipped", std::move(skipped)}};
}

// The clock is worked out from the library's logs together with the app's current time, and the
// reply is that stamp in its print_hlc text form.
Result<OrderedJson> library_clock(App& app, const Json& args) {
  auto library = open_dir(args);
  if (!library) return library.error();
  auto clock = cite::library_clock(*library, app.now());
  if (!clock) return clock.error();
  return OrderedJson(cite::print_hlc(*clock));
}

// One line of input: an entry without its stamp and schema, {entity,id,field,value}
// and any extra keys. The reason it is not one, or nothing.
std::optional<std::string> unstamped_entry(std::string_view line, Json* out) {
  // "value" must be present but may be any JSON; a missing key or unreadable JSON gives
  // read_record's error after the "not an entry: " prefix.
  auto record = read_record(line, {"entity", "id", "field", "value"});
  if (!record) return "not an entry: " + print_cite_error(record.error());
  for (const char* key : {"entity", "id", "field"}) {
    if (!(*record)[key].is_string()) {
      return std::string("not an entry: `") + key + "` must be a string";
    }
  }
  // A stamp or schema on the line is refused: append_to_own_log adds entries through a Batch
  // started at the app's time.
  if (record->contains("hlc") || record->contains("schema")) {
    return "not an entry: the stamp and the schema are made here";
  }
  // `out` may be null when only checking; the record is moved out only when someone wants it.
  if (out) *out = std::move(*record);
  return std::nullopt;
}

// Each non-blank line of the text, read as an unstamped entry.
std::optional<std::string> read_unstamped(const std::string& text, std::vector<Json>* out) {
  for (std::size_t begin = 0; begin < text.size();) {
    // find gives npos on a last line without a newline, and min clamps it. For "a\nb": the first
    // pass reads "a" from 0 to 1, the next reads "b" from 2 to 3, and begin becomes 4, which ends
    // the loop.
    std::size_t end = std::min(text.find('\n', begin), text.size());
    std::string_view line(text.data() + begin, end - begin);
    begin = end + 1;
    // Blank and whitespace-only lines, including the empty tail after a final newline, are
    // skipped.
    if (unicode::trim_white_space(line).empty()) continue;
    Json entry;
    // The first bad line stops the reading. Its reason is returned, and `out` keeps only the
    // entries before it.
    if (auto reason = unstamped_entry(line, out ? &entry : nullptr)) return reason;
    if (out) out->push_back(std::move(entry));
  }
  return std::nullopt;
}

// The argument must hold a string. It passes no output, so it only reports the first reason, or
// nothing.
std::optional<std::string> check_unstamped(const Json& text) {
  return read_unstamped(text.get_ref<const std::string&>(), nullptr);
}

Result<OrderedJson> append_to_own_log(App& app, const Json& args) {
  std::vector<Json> lines;
  (void)read_unstamped(text_arg(args, "entries"), &lines);
  auto library = open_dir(args);
  if (!library) return library.error();
  // One batch holds every line, all stamped from the one app.now().
  auto batch = cite::Batch::start(*library, app.now());
  if (!batch) return batch.error();
  for (Json& line : lines) {
    // unstamped_entry accepted only objects whose entity, id and field are strings, so these reads
    // hold.
    auto& object = line.get_ref<Json::object_t&>();
    Entry& entry = batch->add(cite::Entity::from_name(object["entity"].get<std::string>()),
                              object["id"].get<std::string>(), object["field"].get<std::string>(),
                              std::move(object["value"]));
    // "value" was already moved out, so only the four known keys are left out here. Every other
    // key rides along in the entry's extra.
    for (auto& [key, value] : object) {
      if (key != "entity" && key != "id" && key != "field" && key != "value") {
        entry.extra.emplace(key, std::move(value));
      }
    }
  }
  // The reply is taken from the batch before the append. If the append fails, its error is
  // returned instead.
  OrderedJson appended = {{"entries", entries_record(batch->entries)}};
  if (auto r = batch->append(*library); !r) return r.error();
  return appended;
}

Result<OrderedJson> device_log_path(App&, const Json& args) {
  // The reply gives the device as the lookup returns it, which can differ from the argument,
  // together with the log's path as text.
  auto log = cite::device_log_path(text_arg(args, "dir"), text_arg(args, "device"));
  if (!log) return log.error();
  return OrderedJson{{"device", log->device}, {"path", cite::path_text(log->path)}};
}

}  // namespace

void add_log_commands(CommandTable& table) {
  table.add({"read-device-logs", "read-device-logs LOG_FOLDER", {text("dir")}, &read_device_logs});
  table.add({"library-clock", "library-clock PATH  (at --now)", {text("dir")}, &library_clock});
  // ENTRIES is one word, or "-" for standard input, and is checked line by line before the command
  // runs.
  table.add({"append-to-own-log",
             "append-to-own-log PATH ENTRIES|-  ({entity,id,field,value} a line)",
             {text("dir"), text("entries").from(ArgvForm::WordOrStdin).checked(&check_unstamped)},
             &append_to_own_log});
  table.add({"device-log-path",
             "device-log-path LOG_FOLDER DEVICE",
             {text("dir"), text("device")},
             &device_log_path});
}

}  // namespace vesk::app::maintainer
