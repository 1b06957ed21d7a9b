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

const char* json_type_text(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "integer";
    case Json::value_t::number_float:
      return "floating point";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "sequence";
    default:
      return "map";
  }
}

CiteError wrong_type(const Json& v, std::string_view key, std::string_view expected) {
  return CiteError::json("invalid type: " + std::string(json_type_text(v)) + " for `" +
                         std::string(key) + "`, expected " + std::string(expected));
}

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
  if (!hlc.is_string()) return wrong_type(hlc, "hlc", "a clock stamp");
  auto stamp = parse_hlc(hlc.get_ref<const std::string&>());
  if (!stamp) return CiteError::json(stamp.error().text);
  entry.hlc = std::move(stamp).value();

  Json& entity = object["entity"];
  if (!entity.is_string()) return wrong_type(entity, "entity", "a string");
  entry.entity = Entity::from_name(entity.get_ref<const std::string&>());

  Json& id = object["id"];
  if (!id.is_string()) return wrong_type(id, "id", "a string");
  entry.id = std::move(id.get_ref<std::string&>());

  Json& field = object["field"];
  if (!field.is_string()) return wrong_type(field, "field", "a string");
  entry.field = std::move(field.get_ref<std::string&>());

  Json& schema = object["schema"];
  bool whole = schema.is_number_unsigned() ||
               (schema.is_number_integer() && schema.get<std::int64_t>() >= 0);
  if (!whole || schema.get<std::uint64_t>() > UINT32_MAX) {
    return wrong_type(schema, "schema", "a whole number from 0 to 4294967295");
  }
  entry.schema = schema.get<std::uint32_t>();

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

Result<DeviceLogs> read_device_logs(const std::filesystem::path& log_dir) {
  DeviceLogs logs;
  std::error_code ec;
  if (!std::filesystem::is_directory(log_dir, ec)) return logs;
  std::vector<std::filesystem::path> paths;
  std::filesystem::directory_iterator it(log_dir, ec);
  if (ec) return CiteError::io(ec.message());
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    if (path.extension() != ".jsonl") continue;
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

}  // namespace vesk::cite
