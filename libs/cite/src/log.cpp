#include "vesk/cite/log.hpp"

#include <algorithm>
#include <array>
#include <system_error>

#include "vesk/cite/unicode.hpp"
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

Result<Entry> read_entry_line(std::string_view line) {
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
    if (key == "hlc" || key == "entity" || key == "id" || key == "field" || key == "value" ||
        key == "schema") {
      continue;
    }
    entry.extra.emplace(key, std::move(value));
  }
  return entry;
}

Result<void> read_device_log(const std::filesystem::path& path, DeviceLogs& logs) {
  std::string text;
  if (auto error = platform::read_file(path, text)) return CiteError::io(*error);
  // A line that is not valid UTF-8 is skipped like any other unreadable line:
  // a crash can cut a line inside a character, and that must never make the
  // whole library unreadable.
  const bool unfinished = text.empty() || text.back() != '\n';
  std::size_t begin = 0;
  std::uint64_t number = 0;
  while (begin < text.size()) {
    std::size_t end = text.find('\n', begin);
    bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string_view piece(text.data() + begin, end - begin);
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
  return {};
}

bool is_device_log_name(const std::filesystem::path& name) { return name.extension() == ".jsonl"; }

Result<DeviceLogs> read_device_logs(const std::filesystem::path& log_dir) {
  DeviceLogs logs;
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::status(log_dir, ec))) return logs;
  std::vector<std::filesystem::path> paths;
  std::filesystem::directory_iterator it(log_dir, ec);
  if (ec) return CiteError::io(ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    if (!is_device_log_name(path.filename())) continue;
    // A folder named like a log is not one.
    std::error_code type_ec;
    if (!it->is_regular_file(type_ec)) continue;
    paths.push_back(path);
  }
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    if (auto r = read_device_log(path, logs); !r) return std::move(r).error();
  }
  // Stable: equal stamps keep file-name order, then line order, so the later wins.
  std::stable_sort(logs.entries.begin(), logs.entries.end(),
                   [](const Entry& a, const Entry& b) { return a.hlc < b.hlc; });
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
  // Every entry counts, also those that replay leaves out (a later schema, an
  // unknown entity): a new stamp must be later than all of them.
  Hlc clock{library.device, 0, 0};
  for (const Entry& entry : logs->entries) clock = receive(clock, entry.hlc, now);
  return clock;
}

}  // namespace vesk::cite
