#include "vesk/cite/store/log.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <system_error>

#include "vesk/base/unicode.hpp"
#include "vesk/platform/files.hpp"

namespace vesk::cite {
namespace {

constexpr std::array<std::string_view, 7> kKindNames = {
    "work", "collection", "note", "attachment", "membership", "log", "pair"};

}  // namespace

Entity Entity::from_name(std::string_view name) {
  for (std::size_t i = 0; i < kKindNames.size(); ++i) {
    if (name == kKindNames[i]) return Entity{static_cast<EntityKind>(i), {}};
  }
  return Entity{EntityKind::Other, std::string(name)};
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
    case 4:
      return reader.read_value(entry.value);
    case 5: {
      Json number;
      if (!reader.read_value(number)) return false;
      auto schema = read_u32(number, "schema");
      if (!schema) return false;
      entry.schema = *schema;
      return true;
    }
    default:
      return reader.read_value(entry.extra[key]);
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
  if (auto entry = read_well_formed_line(line)) return std::move(*entry);
  return read_checked_line(line);
}

namespace {

std::size_t line_count(std::string_view text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

}  // namespace

void add_log_lines(const std::filesystem::path& path, std::string_view text,
                   std::uint64_t first_line, DeviceLogs& logs) {
  // A line that is not valid UTF-8 is skipped like any other unreadable line:
  // a crash can cut a line inside a character, and that must never make the
  // whole library unreadable.
  const bool unfinished = text.empty() || text.back() != '\n';
  std::size_t begin = 0;
  std::uint64_t number = first_line - 1;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string_view piece = text.substr(begin, end - begin);
    ++number;
    begin = end + 1;
    if (unicode::trim_white_space(piece).empty()) continue;
    auto entry = read_entry_line(piece);
    if (entry) {
      logs.entries.push_back(std::move(entry).value());
    } else {
      logs.skipped.push_back(SkippedLine{path, entry.error().text, number, last && unfinished});
    }
  }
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

bool is_device_log_name(const std::filesystem::path& name) { return name.extension() == ".jsonl"; }

Result<std::vector<std::filesystem::path>> list_device_logs(const std::filesystem::path& log_dir) {
  std::vector<std::filesystem::path> paths;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(log_dir, ec))) return paths;
  std::filesystem::directory_iterator it(log_dir, ec);
  if (ec) return CiteError::io(ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const auto& path = it->path();
    if (!is_device_log_name(path.filename())) continue;
    // A folder named like a log is not one.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    paths.push_back(path);
  }
  // A listing cut short would leave logs unread, and stamps made from what was
  // read could then fall behind theirs.
  if (ec) return CiteError::io(ec.message());
  std::sort(paths.begin(), paths.end());
  return paths;
}

Result<DeviceLogs> read_device_logs(const std::filesystem::path& log_dir) {
  DeviceLogs logs;
  auto listed = list_device_logs(log_dir);
  if (!listed) return std::move(listed).error();
  const std::vector<std::filesystem::path>& paths = *listed;
  // Every file is read before any line is, so the list of entries is made once
  // at its full size: growing it would move every entry again.
  std::vector<std::string> texts(paths.size());
  std::size_t lines = 0;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (auto error = platform::read_file(paths[i], texts[i])) return CiteError::io(*error);
    lines += line_count(texts[i]);
  }
  logs.entries.reserve(lines);
  for (std::size_t i = 0; i < paths.size(); ++i) {
    add_log_lines(paths[i], texts[i], 1, logs);
    texts[i] = {};
  }
  sort_by_stamp(logs.entries);
  return logs;
}

Result<DeviceLog> device_log_path(const std::filesystem::path& log_dir, const std::string& device) {
  // Checked before the id names a file.
  if (!is_device_id(device)) {
    return CiteError::message(unicode::lossy_utf8(device) +
                              " is not a device id, and a device id names a file");
  }
  std::error_code ec;
  if (!log_dir.empty()) std::filesystem::create_directories(log_dir, ec);
  if (ec) return CiteError::io(ec.message());
  return DeviceLog{device, log_dir / (device + ".jsonl")};
}

Result<void> append_entries(const DeviceLog& log, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (entry.hlc.device != log.device) {
      return CiteError::message("entry stamped by " + unicode::lossy_utf8(entry.hlc.device) +
                                " cannot go in " + unicode::lossy_utf8(log.device) +
                                "'s log: an import mints new entries, it does not copy them");
    }
  }
  if (entries.empty()) return {};
  // The first byte is the line feed that ends a torn last line, if there is one.
  std::string buffer = "\n";
  for (const Entry& entry : entries) {
    if (auto r = append_entry_line(buffer, entry); !r) return r;
  }

  platform::FileSystem& fs = platform::file_system();
  std::unique_ptr<platform::File> file;
  // Our own log is never reached through a link: its name is our device id,
  // which a crafted library folder could know.
  if (auto failure = fs.open_to_append(log.path, file)) return CiteError::io(*failure);
  // Closing the file, on every return below, drops the lock.
  if (auto failure = file->lock()) return CiteError::io(*failure);
  std::uint64_t size = 0;
  if (auto failure = file->size(size)) return CiteError::io(*failure);
  std::string_view bytes = buffer;
  std::string last = "\n";
  if (size > 0) {
    if (auto failure = file->read_at(size - 1, 1, last)) return CiteError::io(*failure);
  }
  if (last == "\n") bytes.remove_prefix(1);

  Result<void> result;
  if (auto failure = file->write(bytes)) {
    // A batch is written whole or not at all: take back the part that reached
    // the file while the lock still keeps every other writer out.
    (void)file->truncate(size);
    result = CiteError::io(*failure);
  } else if (auto flushed = file->sync()) {
    // The lines are whole and readers may have seen them already; they stay.
    result = CiteError::io(*flushed);
  } else if (size == 0) {
    // The file may be new, and its name must survive a crash too.
    if (auto synced = fs.sync_folder(log.path.parent_path())) result = CiteError::io(*synced);
  }
  if (auto unlocked = file->unlock(); unlocked && result) result = CiteError::io(*unlocked);
  return result;
}

Result<void> append_to_own_log(const Library& library, std::vector<Entry> entries) {
  if (entries.empty()) return {};
  auto log = device_log_path(library.path / "log", library.device);
  if (!log) return std::move(log).error();
  return append_entries(*log, entries);
}

Result<Hlc> library_clock(const Library& library, std::uint64_t now) {
  auto logs = read_device_logs(library.path / "log");
  if (!logs) return std::move(logs).error();
  return fold_library_clock(library.device, logs->entries, now);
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

// In these numbers receive(c, e, now) is min(max(c, e, now * 2^16 - 1) + 1, the
// last stamp), so a fold from 0 over the stamps s_1 <= ... <= s_k is the
// largest of k and of s_j + (k - j + 1) with each s_j raised to now * 2^16 - 1.
// Raised stamps are best at j = 1; the others are the stamps at now or later,
// usually none, so this walks only those.
Hlc LibraryClock::at(const std::string& device, std::uint64_t now) const {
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
