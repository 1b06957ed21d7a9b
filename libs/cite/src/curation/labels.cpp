/*
 * Builds short display texts for a work from its JSON fields: a year, an author label, a
 * parenthesized citation, and labels for when the work was added and read. Small helpers look up a
 * member of a JSON object and turn a string or number into text, and every label goes through
 * them. `field_text` has one overload for a plain field object and one for a replayed entity,
 * whose fields may hold text directly. The date labels use the entity's per-field stamps and
 * format their millisecond times with `format_utc_seconds`.
 */
#include "vesk/cite/curation/labels.hpp"

#include <vector>

#include "vesk/base/unicode.hpp"
#include "vesk/base/utc_time.hpp"

namespace vesk::cite {
namespace {

// Returns null for an absent member, so a caller can test presence and kind in one check; the
// pointer points into `object` and is only valid while `object` lives.
const Json* member(const Json::object_t& object, std::string_view name) {
  auto it = object.find(name);
  return it == object.end() ? nullptr : &it->second;
}

// A text copied, a number in its JSON form, "" for anything else.
std::string plain_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  // A number keeps its JSON spelling, so 2019 becomes "2019".
  if (value.is_number()) return value.dump();
  return {};
}

// The non-empty text of `name`, or nothing.
std::string_view text_or_empty(const Json::object_t& object, std::string_view name) {
  const Json* value = member(object, name);
  return value != nullptr && value->is_string()
             ? std::string_view(value->get_ref<const std::string&>())
             : std::string_view();
}

}  // namespace

std::string field_text(const Json::object_t& fields, std::string_view name) {
  const Json* value = member(fields, name);
  return value == nullptr ? std::string() : plain_text(*value);
}

// Text fields are copied as they are; any other value goes through `plain_text`, so a missing
// field and a non-string, non-number value both give "".
std::string field_text(const ReplayedEntity& thing, std::string_view name) {
  auto it = thing.fields().find(name);
  if (it == thing.fields().end()) return std::string();
  return it->second.is_text() ? std::string(it->second.text()) : plain_text(it->second.json());
}

// For {"issued": {"date-parts": [[2019, 5]]}} the year is "2019"; without `issued`, `date-parts`
// or a non-empty first date, the flat `year` field is used instead.
std::string work_year(const Json::object_t& fields) {
  const Json* issued = member(fields, "issued");
  if (issued != nullptr && issued->is_object()) {
    const Json* parts = member(issued->get_ref<const Json::object_t&>(), "date-parts");
    if (parts != nullptr && parts->is_array() && !parts->empty()) {
      const Json& first = parts->front();
      // A first date with any first part decides, even a null one.
      if (first.is_array() && !first.empty()) return plain_text(first.front());
    }
  }
  return field_text(fields, "year");
}

// A string `literal` wins over `family`, and an empty one gives nothing rather than falling back.
// Only the particle is trimmed: {"family": "Beethoven", "non-dropping-particle": "van "} gives
// "van Beethoven".
std::optional<std::string> short_name(const Json& name) {
  if (!name.is_object()) return std::nullopt;
  const auto& parts = name.get_ref<const Json::object_t&>();
  if (const Json* literal = member(parts, "literal"); literal != nullptr && literal->is_string()) {
    const auto& text = literal->get_ref<const std::string&>();
    if (text.empty()) return std::nullopt;
    return text;
  }
  std::string_view family = text_or_empty(parts, "family");
  if (family.empty()) return std::nullopt;
  std::string_view particle = text_or_empty(parts, "non-dropping-particle");
  if (particle.empty()) return std::string(family);
  std::string label(unicode::trim_white_space(particle));
  label += ' ';
  label += family;
  return label;
}

// Authors without a short name are dropped before counting, so [{}, A, B] gives "A and B", and
// three or more usable names give "A et al.".
std::string author_label(const Json::object_t& fields) {
  const Json* authors = member(fields, "author");
  if (authors == nullptr || !authors->is_array()) return {};
  std::vector<std::string> names;
  for (const Json& author : *authors) {
    if (auto name = short_name(author)) names.push_back(std::move(*name));
  }
  switch (names.size()) {
    case 0:
      return {};
    case 1:
      return names[0];
    case 2:
      return names[0] + " and " + names[1];
    default:
      return names[0] + " et al.";
  }
}

// ("Smith", "2019") gives "(Smith, 2019)", ("", "2019") gives "(2019)", and ("Smith", "") gives
// "(Smith, no date)".
std::string citation_label(std::string_view author, std::string_view year) {
  std::string label = "(";
  if (author.empty() && year.empty()) return "(no author, no date)";
  if (author.empty()) return label.append(year).append(")");
  label.append(author).append(", ");
  return label.append(year.empty() ? std::string_view("no date") : year).append(")");
}

// A stored `date-added` text wins; otherwise the oldest stamp across all fields stands for the
// date added, and a view with no stamps gives "".
std::string date_added_label(const EntityState& view) {
  std::string added = field_text(view.fields, "date-added");
  if (!added.empty()) return added;
  if (view.stamps.empty()) return {};
  std::uint64_t oldest = view.stamps.begin()->second.ms;
  for (const auto& [name, stamp] : view.stamps) oldest = std::min(oldest, stamp.ms);
  return format_utc_seconds(oldest);
}

// Only a `read-state` of exactly "read" that has its own stamp is labelled, with that stamp's
// time; anything else gives "".
std::string read_state_label(const EntityState& view) {
  const Json* state = member(view.fields, "read-state");
  auto stamp = view.stamps.find("read-state");
  if (state == nullptr || !state->is_string() || state->get_ref<const std::string&>() != "read" ||
      stamp == view.stamps.end()) {
    return {};
  }
  return format_utc_seconds(stamp->second.ms);
}

}  // namespace vesk::cite
