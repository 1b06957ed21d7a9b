#include "vesk/cite/store/log.hpp"

#include <algorithm>
#include <array>
#include <cassert>
#include <charconv>
#include <iterator>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "vesk/base/unicode.hpp"
#include "vesk/platform/files.hpp"

namespace vesk::cite {
namespace {

constexpr std::array<std::string_view, 7> kKindNames = {
    "work", "collection", "note", "attachment", "membership", "log", "pair"};

EntityKind kind_of(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (name == kKindNames[i]) return static_cast<EntityKind>(i);
  }
  return EntityKind::Other;
}

// Reads a line as JSON and remembers where it failed.
class FailurePlace final : public nlohmann::json_sax<nlohmann::json> {
 public:
  std::size_t place = 0;
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception&) override {
    place = position;
    return false;
  }
};

// A line that a crash cut short on the computer that wrote it: an object
// whose text ends before it does. Its computer ended it with a line end at
// its next append and wrote on, so the lines after it are still that
// computer's; replay passes the line over.
bool cut_short(std::string_view line) {
  if (!line.starts_with('{')) return false;
  FailurePlace failure;
  if (nlohmann::json::sax_parse(line, &failure)) return false;
  return failure.place > line.size();
}
}  // namespace

Entity Entity::from_name(std::string_view name) {
  const EntityKind kind = kind_of(name);
  return Entity{kind, kind == EntityKind::Other ? std::string(name) : std::string()};
}

std::string_view Entity::name() const {
  return kind == EntityKind::Other ? std::string_view(other) : kKindNames[static_cast<int>(kind)];
}

Entry new_entry(Hlc hlc, Entity entity, std::string id, std::string field, Json value) {
  return Entry{
      std::move(hlc), std::move(entity), std::move(id), std::move(field), std::move(value), 1, {}};
}

Entry mark_edit_origin(Entry entry) {
  entry.extra["origin"] = "edit";
  return entry;
}

Result<void> append_entry_line(std::string& out, const Entry& entry) {
  const std::size_t start = out.size();
  auto field = [&](std::string_view key, const Json& value) -> Result<void> {
    out += out.size() == start ? "{\"" : ",\"";
    out += key;  // our own keys need no escaping
    out += "\":";
    return append_json(out, value);
  };
  Result<void> r = field("hlc", print_hlc(entry.hlc));
  if (r) r = field("entity", std::string(entry.entity.name()));
  if (r) r = field("id", entry.id);
  if (r) r = field("field", entry.field);
  if (r) r = field("value", entry.value);
  if (r) {
    out += ",\"schema\":";
    out += std::to_string(entry.schema);
  }
  for (auto it = entry.extra.begin(); r && it != entry.extra.end(); ++it) {
    out += ',';
    r = append_json(out, it->first);
    if (r) {
      out += ':';
      r = append_json(out, it->second);
    }
  }
  if (!r) {
    out.resize(start);
    return r;
  }
  out += "}\n";
  return {};
}

namespace {

constexpr std::array<std::string_view, 6> kLineKeys = {"hlc",   "entity", "id",
                                                       "field", "value",  "schema"};

// Reads the value of the line's key `index` in kLineKeys into `entry`; an
// index past them names the extra key `key`.
bool read_line_member(QuickJsonReader& reader, std::size_t index, const std::string& key,
                      Entry& entry) {
  std::string text;
  switch (index) {
    case 0: {
      if (!reader.read_string(text)) return false;
      auto stamp = parse_hlc(text);
      if (!stamp) return false;
      entry.hlc = std::move(stamp).value();
      return true;
    }
    case 1:
      if (!reader.read_string(text)) return false;
      entry.entity = Entity::from_name(text);
      return true;
    case 2:
      return reader.read_string(entry.id);
    case 3:
      return reader.read_string(entry.field);
    // The line's object is the first level of nesting.
    case 4:
      return reader.read_value(entry.value, 1);
    case 5: {
      Json number;
      if (!reader.read_value(number, 1)) return false;
      auto schema = read_u32(number, "schema");
      if (!schema) return false;
      entry.schema = *schema;
      return true;
    }
    default:
      return reader.read_value(entry.extra[key], 1);
  }
}

// The quick reading of a well-formed line, as nearly every line is. Nothing
// when anything is amiss; the checked reading then gives the reason.
std::optional<Entry> read_well_formed_line(std::string_view line) {
  QuickJsonReader reader(line);
  if (!reader.take('{') || reader.take('}')) return std::nullopt;
  Entry entry;
  unsigned seen = 0;  // a bit for each of kLineKeys
  std::string key;
  do {
    if (!reader.read_string(key) || !reader.take(':')) return std::nullopt;
    const std::size_t index =
        std::find(kLineKeys.begin(), kLineKeys.end(), key) - kLineKeys.begin();
    if (index < kLineKeys.size()) {
      if ((seen & (1u << index)) != 0) return std::nullopt;
      seen |= 1u << index;
    }
    if (!read_line_member(reader, index, key, entry)) return std::nullopt;
  } while (reader.take(','));
  if (!reader.take('}') || !reader.at_end() || seen != (1u << kLineKeys.size()) - 1) {
    return std::nullopt;
  }
  return entry;
}

// The reading that says why a line is not an entry.
Result<Entry> read_checked_line(std::string_view line) {
  auto parsed = read_record(line, {"hlc", "entity", "id", "field", "value", "schema"});
  if (!parsed) return std::move(parsed).error();
  Json::object_t& object = parsed->get_ref<Json::object_t&>();
  Entry entry;

  Json& hlc = object["hlc"];
  if (!hlc.is_string()) return json_type_error(hlc, "hlc", "a clock stamp");
  auto stamp = parse_hlc(hlc.get_ref<const std::string&>());
  if (!stamp) return CiteError::json(stamp.error().text);
  entry.hlc = std::move(stamp).value();

  Json& entity = object["entity"];
  if (!entity.is_string()) return json_type_error(entity, "entity", "a string");
  entry.entity = Entity::from_name(entity.get_ref<const std::string&>());

  Json& id = object["id"];
  if (!id.is_string()) return json_type_error(id, "id", "a string");
  entry.id = std::move(id.get_ref<std::string&>());

  Json& field = object["field"];
  if (!field.is_string()) return json_type_error(field, "field", "a string");
  entry.field = std::move(field.get_ref<std::string&>());

  auto schema = read_u32(object["schema"], "schema");
  if (!schema) return std::move(schema).error();
  entry.schema = *schema;

  entry.value = std::move(object["value"]);
  for (auto& [key, value] : object) {
    if (std::find(kLineKeys.begin(), kLineKeys.end(), key) != kLineKeys.end()) continue;
    entry.extra.emplace(key, std::move(value));
  }
  return entry;
}

}  // namespace

Result<Entry> read_entry_line(std::string_view line) {
  EntryView view;
  if (read_entry_in_place(line, view) && !view.extra) return to_entry(view);
  if (auto entry = read_well_formed_line(line)) return std::move(*entry);
  return read_checked_line(line);
}

namespace {

// A schema written as a plain decimal number that fits; anything else is left
// to the checked reading, which says why it is not one.
bool read_schema(std::string_view text, std::uint32_t& out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n > UINT32_MAX) return false;
  out = static_cast<std::uint32_t>(n);
  return true;
}

}  // namespace

bool read_entry_in_place(std::string_view line, EntryView& out) {
  QuickJsonReader reader(line);
  if (!reader.take('{') || reader.take('}')) return false;
  out = EntryView{};
  out.line = line;
  unsigned seen = 0;  // a bit for each of kLineKeys
  std::string_view key;
  std::string_view text;
  do {
    if (!reader.read_plain_string(key) || !reader.take(':')) return false;
    const std::size_t index =
        std::find(kLineKeys.begin(), kLineKeys.end(), key) - kLineKeys.begin();
    if (index < kLineKeys.size()) {
      if ((seen & (1u << index)) != 0) return false;
      seen |= 1u << index;
    }
    // The line's object is the first level of nesting.
    switch (index) {
      case 0: {
        if (!reader.read_plain_string(text)) return false;
        auto stamp = parse_hlc(text);
        if (!stamp) return false;
        out.hlc = std::move(stamp).value();
        break;
      }
      case 1:
        if (!reader.read_plain_string(out.entity)) return false;
        out.kind = kind_of(out.entity);
        break;
      case 2:
        if (!reader.read_plain_string(out.id)) return false;
        break;
      case 3:
        if (!reader.read_plain_string(out.field)) return false;
        break;
      case 4:
        if (!reader.skip_value(out.value, 1)) return false;
        break;
      case 5:
        if (!reader.skip_value(text, 1) || !read_schema(text, out.schema)) return false;
        break;
      default:
        out.extra = true;
        if (!reader.skip_value(text, 1)) return false;
        // A repeated key keeps its last value. An escaped "edit" is one too,
        // which the checked reading finds.
        if (key == "origin") {
          if (text.starts_with('"') && text.find('\\') != std::string_view::npos) return false;
          out.edit = text == "\"edit\"";
        }
        break;
    }
  } while (reader.take(','));
  return reader.take('}') && reader.at_end() && seen == (1u << kLineKeys.size()) - 1;
}

EntryView view_of(const Entry& entry) {
  EntryView view;
  view.hlc = entry.hlc;
  view.kind = entry.entity.kind;
  view.entity = entry.entity.name();
  view.id = entry.id;
  view.field = entry.field;
  view.schema = entry.schema;
  auto origin = entry.extra.find("origin");
  view.edit = origin != entry.extra.end() && origin->second.is_string() &&
              origin->second.get_ref<const std::string&>() == "edit";
  view.extra = !entry.extra.empty();
  view.whole = &entry;
  return view;
}

Json entry_value(const EntryView& view) {
  if (view.whole != nullptr) return view.whole->value;
  Json value;
  QuickJsonReader reader(view.value);
  // The text was taken by skip_value, and read_value takes the same texts.
  [[maybe_unused]] const bool read = reader.read_value(value, 1);
  assert(read);
  return value;
}

Entry to_entry(const EntryView& view) {
  if (view.whole != nullptr) return *view.whole;
  if (view.extra) {
    // Lines read in place read here too; the promise is the log_line fuzz target's.
    auto entry = read_entry_line(view.line);
    assert(entry);
    return std::move(entry).value();
  }
  return Entry{view.hlc,
               Entity{view.kind, view.kind == EntityKind::Other ? std::string(view.entity) : ""},
               std::string(view.id),
               std::string(view.field),
               entry_value(view),
               view.schema,
               {}};
}

LogLineReader::LogLineReader(const std::filesystem::path& path, std::string_view text,
                             std::vector<SkippedLine>* skipped, std::uint64_t lines_before)
    : path_(path),
      text_(text),
      skipped_(skipped),
      unfinished_(text.empty() || text.back() != '\n'),
      number_(lines_before) {}

bool LogLineReader::next(EntryView& out) {
  // A line that is not valid UTF-8 is skipped like any other unreadable line:
  // a crash can cut a line inside a character, and that must never make the
  // whole library unreadable.
  while (begin_ < text_.size()) {
    std::size_t end = text_.find('\n', begin_);
    const bool last = end == std::string_view::npos;
    if (last) end = text_.size();
    const std::string_view piece = text_.substr(begin_, end - begin_);
    ++number_;
    begin_ = end + 1;
    if (piece.empty() || (piece[0] != '{' && unicode::trim_white_space(piece).empty())) continue;
    if (read_entry_in_place(piece, out)) return true;
    auto entry = read_entry_line(piece);
    if (entry) {
      whole_ = std::move(entry).value();
      out = view_of(whole_);
      out.line = piece;
      return true;
    }
    if (skipped_ != nullptr) {
      skipped_->push_back(SkippedLine{path_, entry.error().text, number_, last && unfinished_});
    }
  }
  return false;
}

namespace {

std::size_t line_count(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

}  // namespace

void add_log_lines(const std::filesystem::path& path, std::string_view text,
                   std::uint64_t first_line, DeviceLogs& logs) {
  LogLineReader reader(path, text, &logs.skipped, first_line - 1);
  EntryView view;
  while (reader.next(view)) logs.entries.push_back(to_entry(view));
}

// Sorting small keys and then moving each entry once costs a fraction of sorting
// the entries themselves.
void sort_by_stamp(std::vector<Entry>& entries) {
  struct Key {
    std::uint64_t ms;
    std::size_t index;
    std::uint16_t count;
  };
  std::vector<Key> keys;
  keys.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    keys.push_back({entries[i].hlc.ms, i, entries[i].hlc.count});
  }
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (a.ms != b.ms) return a.ms < b.ms;
    if (a.count != b.count) return a.count < b.count;
    if (int c = entries[a.index].hlc.device.compare(entries[b.index].hlc.device)) return c < 0;
    return a.index < b.index;
  });
  // Each entry goes to its place along the cycles of the permutation, in place:
  // a second list as large would cost as much again in fresh memory.
  // keys[i].index is the entry that goes to place i; a place filled says so.
  for (std::size_t start = 0; start < keys.size(); ++start) {
    if (keys[start].index == start) continue;
    Entry held = std::move(entries[start]);
    std::size_t at = start;
    while (keys[at].index != start) {
      const std::size_t next = keys[at].index;
      entries[at] = std::move(entries[next]);
      keys[at].index = at;
      at = next;
    }
    entries[at] = std::move(held);
    keys[at].index = at;
  }
}

Result<void> read_device_log(const std::filesystem::path& path, DeviceLogs& logs) {
  std::string text;
  if (auto error = platform::read_file(path, text)) return CiteError::io(*error);
  logs.entries.reserve(logs.entries.size() + line_count(text));
  add_log_lines(path, text, 1, logs);
  return {};
}

bool is_device_log_name(const std::filesystem::path& name) {
  return name.extension() == kDeviceLogExtension;
}

Result<std::vector<ListedLog>> list_sized_device_logs(const std::filesystem::path& log_dir) {
  platform::FileSystem& files = platform::file_system();
  std::vector<std::filesystem::path> names;
  std::vector<ListedLog> logs;
  // A listing cut short, or one that failed for any reason but a missing
  // folder, would leave logs unread, and stamps made from what was read could
  // then fall behind theirs.
  if (auto listed = files.list_folder(log_dir, names)) {
    if (listed.not_found()) return logs;
    return CiteError::io(*listed);
  }
  for (const auto& name : names) {
    if (!is_device_log_name(name)) continue;
    // A folder named like a log is not one.
    platform::FileFacts facts;
    if (files.facts(log_dir / name, facts) || !facts.is_regular()) continue;
    logs.push_back({log_dir / name, facts.size});
  }
  std::sort(logs.begin(), logs.end(),
            [](const ListedLog& a, const ListedLog& b) { return a.path < b.path; });
  return logs;
}

Result<std::vector<std::filesystem::path>> list_device_logs(const std::filesystem::path& log_dir) {
  auto logs = list_sized_device_logs(log_dir);
  if (!logs) return std::move(logs).error();
  std::vector<std::filesystem::path> paths;
  paths.reserve(logs->size());
  for (ListedLog& log : *logs) paths.push_back(std::move(log.path));
  return paths;
}

Result<DeviceLogs> read_device_logs(const std::filesystem::path& log_dir) {
  auto paths = list_device_logs(log_dir);
  if (!paths) return std::move(paths).error();
  // Every file is read before any line is, so the list of entries is made once
  // at its full size: growing it would move every entry again.
  std::vector<std::string> texts(paths->size());
  std::size_t lines = 0;
  for (std::size_t i = 0; i < paths->size(); ++i) {
    if (auto error = platform::read_file((*paths)[i], texts[i])) return CiteError::io(*error);
    lines += line_count(texts[i]);
  }
  DeviceLogs logs;
  logs.entries.reserve(lines);
  for (std::size_t i = 0; i < paths->size(); ++i) {
    add_log_lines((*paths)[i], texts[i], 1, logs);
    texts[i] = {};
  }
  sort_by_stamp(logs.entries);
  return logs;
}

namespace {

// A log is read a piece at a time: it runs to megabytes, and a fresh buffer as
// large would cost its pages at every read.
constexpr std::size_t kLogPiece = std::size_t{1} << 20;

// Gives `take` the entries of one log file in line order. `buffer` is any
// string, kept between files so that its memory serves them all.
Result<void> read_log_pieces(const std::filesystem::path& path, std::string& buffer,
                             const std::function<void(const EntryView&)>& take) {
  buffer.clear();
  std::uint64_t offset = 0;
  std::uint64_t lines = 0;
  for (;;) {
    const std::size_t had = buffer.size();
    if (auto error = platform::read_file_part(path, offset, kLogPiece, buffer)) {
      return CiteError::io(*error);
    }
    const std::size_t got = buffer.size() - had;
    offset += got;
    const bool end = got < kLogPiece;
    // The whole lines now, the rest with the next piece; at the end, all.
    const std::size_t whole = end ? buffer.size() : buffer.rfind('\n') + 1;
    LogLineReader reader(path, std::string_view(buffer).substr(0, whole), nullptr, lines);
    EntryView view;
    while (reader.next(view)) take(view);
    if (end) return {};
    lines = reader.lines_read();
    buffer.erase(0, whole);
  }
}

}  // namespace

Result<void> read_log_entries(const std::filesystem::path& log_dir,
                              const std::function<void(const EntryView&)>& take) {
  auto paths = list_device_logs(log_dir);
  if (!paths) return std::move(paths).error();
  std::string buffer;
  for (const std::filesystem::path& path : *paths) {
    if (auto read = read_log_pieces(path, buffer, take); !read) return read;
  }
  return {};
}

Result<DeviceLog> device_log_path(const std::filesystem::path& log_dir, const std::string& device) {
  // Checked before the id names a file.
  if (!is_device_id(device)) {
    return CiteError::message(unicode::lossy_utf8(device) +
                              " is not a device id, and a device id names a file");
  }
  if (auto failure = platform::create_folders(log_dir)) return CiteError::io(*failure);
  return DeviceLog{device, log_dir / device_log_name(device)};
}

LogIntake take_received_lines(std::string_view text, std::uint64_t now) {
  LogIntake intake;
  const std::uint64_t latest = std::min(now, MAX_CLOCK_MS) + kMaxClockLead;
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    end = end == std::string_view::npos ? text.size() : end + 1;
    std::string_view line = text.substr(begin, end - begin);
    if (line.ends_with('\n')) line.remove_suffix(1);
    // Blank lines are passed over, as replay passes them over.
    if (!unicode::trim_white_space(line).empty()) {
      EntryView view;
      std::optional<Hlc> stamp;
      if (read_entry_in_place(line, view)) {
        stamp = view.hlc;
      } else if (auto entry = read_entry_line(line)) {
        stamp = entry->hlc;
      } else if (cut_short(line)) {
        begin = end;
        intake.bytes = end;
        continue;
      } else {
        intake.refusal = "a line that is not a log entry";
        return intake;
      }
      if (stamp->ms > latest) {
        intake.refusal = "a line stamped " + print_hlc(*stamp) +
                         ", more than a day ahead of this computer's clock";
        return intake;
      }
    }
    begin = end;
    intake.bytes = end;
  }
  return intake;
}

LogWriter::LogWriter(std::filesystem::path path) : path_(std::move(path)) {}
LogWriter::LogWriter(LogWriter&&) noexcept = default;
LogWriter& LogWriter::operator=(LogWriter&&) noexcept = default;
LogWriter::~LogWriter() = default;

Result<LogWriter> LogWriter::open(const DeviceLog& log) {
  LogWriter writer(log.path);
  // A log is never reached through a link: its name is a device id, which a
  // crafted library folder could know.
  if (auto failure = platform::file_system().open_to_append(log.path, writer.file_)) {
    return CiteError::io(*failure);
  }
  // Waits as long as it takes: every other holder holds it for one append.
  // Closing the file, on a return below, drops the lock.
  if (auto failure = writer.file_->lock()) return CiteError::io(*failure);
  if (auto failure = writer.file_->size(writer.size_)) return CiteError::io(*failure);
  return writer;
}

Result<void> LogWriter::append_lines(std::string_view lines) {
  assert(file_ && (lines.empty() || lines.back() == '\n'));
  std::string last = "\n";
  if (size_ > 0) {
    if (auto failure = file_->read_at(size_ - 1, 1, last)) return CiteError::io(*failure);
  }
  const bool new_log = size_ == 0;
  Result<void> written;
  if (last == "\n") {
    written = write(lines);
  } else {
    // The line feed goes in the same write, so a batch taken back takes it too.
    std::string ended = "\n";
    ended += lines;
    written = write(ended);
  }
  if (!written) return written;
  if (new_log) {
    if (auto synced = platform::file_system().sync_folder(path_.parent_path())) {
      return CiteError::io(*synced);
    }
  }
  return {};
}

Result<void> LogWriter::append_copy(std::string_view bytes) {
  assert(file_);
  return write(bytes);
}

Result<void> LogWriter::write(std::string_view bytes) {
  if (auto failure = file_->write(bytes)) {
    // Take back the part that reached the file while the lock still keeps
    // every other writer out.
    (void)file_->truncate(size_);
    return CiteError::io(*failure);
  }
  size_ += bytes.size();
  if (auto flushed = file_->sync()) return CiteError::io(*flushed);
  return {};
}

Result<void> LogWriter::close() {
  if (!file_) return {};
  platform::Failure unlocked = file_->unlock();
  file_.reset();
  if (unlocked) return CiteError::io(*unlocked);
  return {};
}

Result<void> append_entries(const DeviceLog& log, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (entry.hlc.device != log.device) {
      return CiteError::message("entry stamped by " + unicode::lossy_utf8(entry.hlc.device) +
                                " cannot go in " + unicode::lossy_utf8(log.device) +
                                "'s log: an import mints new entries, it does not copy them");
    }
    if (entry.hlc.ms >= MAX_CLOCK_MS && entry.hlc.count == 0xFFFF) {
      return CiteError::message(
          "This library holds a change stamped at the end of the clock's range (year 9999), so "
          "no later change can take effect; nothing was changed.");
    }
  }
  if (entries.empty()) return {};
  std::string lines;
  for (const Entry& entry : entries) {
    if (auto r = append_entry_line(lines, entry); !r) return r;
  }

  auto writer = LogWriter::open(log);
  if (!writer) return std::move(writer).error();
  // A batch is written whole or not at all.
  Result<void> result = writer->append_lines(lines);
  if (auto unlocked = writer->close(); !unlocked && result) result = std::move(unlocked).error();
  return result;
}

Result<void> append_to_own_log(const Library& library, std::vector<Entry> entries) {
  if (entries.empty()) return {};
  auto log = device_log_path(log_folder(library.path), library.device);
  if (!log) return std::move(log).error();
  return append_entries(*log, entries);
}

Result<Hlc> library_clock(const Library& library, std::uint64_t now) {
  LibraryClock clock;
  auto read = read_log_entries(log_folder(library.path),
                               [&](const EntryView& view) { clock.add(view.hlc); });
  if (!read) return std::move(read).error();
  return clock.at(library.device, now);
}

Hlc fold_library_clock(const std::string& device, const std::vector<Entry>& entries,
                       std::uint64_t now) {
  // Every entry counts, also those that replay leaves out (a later schema, an
  // unknown entity): a new stamp must be later than all of them.
  Hlc clock{device, 0, 0};
  for (const Entry& entry : entries) clock = receive(clock, entry.hlc, now);
  return clock;
}

namespace {

constexpr std::uint64_t kCountSpan = 1 << 16;
// The last stamp a clock can reach, MAX_CLOCK_MS with the largest count.
constexpr std::uint64_t kLastStamp = MAX_CLOCK_MS * kCountSpan + (kCountSpan - 1);

}  // namespace

void LibraryClock::add(const std::vector<Entry>& entries) {
  sort_added();
  const std::size_t old_size = stamps_.size();
  for (const Entry& entry : entries) {
    stamps_.push_back(entry.hlc.ms * kCountSpan + entry.hlc.count);
  }
  const auto middle = stamps_.begin() + static_cast<std::ptrdiff_t>(old_size);
  if (std::is_sorted(middle, stamps_.end()) &&
      (middle == stamps_.begin() || middle == stamps_.end() || *std::prev(middle) <= *middle)) {
    return;
  }
  std::sort(middle, stamps_.end());
  std::inplace_merge(stamps_.begin(), middle, stamps_.end());
}

void LibraryClock::add(const Hlc& stamp) {
  const std::uint64_t value = stamp.ms * kCountSpan + stamp.count;
  if (!stamps_.empty() && value < stamps_.back()) unsorted_ = true;
  stamps_.push_back(value);
}

void LibraryClock::add(const LibraryClock& other) {
  if (other.stamps_.empty()) return;
  if (other.unsorted_ || (!stamps_.empty() && other.stamps_.front() < stamps_.back())) {
    unsorted_ = true;
  }
  stamps_.insert(stamps_.end(), other.stamps_.begin(), other.stamps_.end());
}

void LibraryClock::sort_added() {
  if (!unsorted_) return;
  std::sort(stamps_.begin(), stamps_.end());
  unsorted_ = false;
}

// In these numbers receive(c, e, now) is min(max(c, e, now * 2^16 - 1) + 1, the
// last stamp), so a fold from 0 over the stamps s_1 <= ... <= s_k is the
// largest of k and of s_j + (k - j + 1) with each s_j raised to now * 2^16 - 1.
// Raised stamps are best at j = 1; the others are the stamps at now or later,
// usually none, so this walks only those.
Hlc LibraryClock::at(const std::string& device, std::uint64_t now) {
  sort_added();
  const std::uint64_t k = stamps_.size();
  if (k == 0) return Hlc{device, 0, 0};
  const std::uint64_t floor = std::min(now, MAX_CLOCK_MS) * kCountSpan;
  std::uint64_t best = k;
  const auto first_late = std::lower_bound(stamps_.begin(), stamps_.end(), floor);
  // Invariant: a stamp below `floor` means floor > 0.
  if (first_late != stamps_.begin()) best = std::max(best, floor - 1 + k);
  for (auto it = first_late; it != stamps_.end(); ++it) {
    const std::uint64_t j = static_cast<std::uint64_t>(it - stamps_.begin());
    best = std::max(best, *it + (k - j));
  }
  best = std::min(best, kLastStamp);
  return Hlc{device, best / kCountSpan, static_cast<std::uint16_t>(best % kCountSpan)};
}

}  // namespace vesk::cite
