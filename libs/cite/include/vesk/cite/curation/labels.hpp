#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vesk/base/json.hpp"
#include "vesk/cite/store/replay.hpp"

// The short texts that lists show for a work, computed from its view (see
// work_to_csl). Rows are sorted on them, so they are exactly these texts. No
// label fails: a missing field or one of another JSON type gives "" or a fallback.
namespace vesk::cite {

// A text field as stored (untrimmed), a number as the JSON writer writes it;
// "" for anything else or an absent field.
std::string field_text(const Json::object_t& fields, std::string_view name);
// The same for a field of a replayed thing.
std::string field_text(const ReplayedEntity& thing, std::string_view name);

// The year of the first "issued" date when that date has a first part at all
// (even a null one, which gives ""); else the "year" field as text.
std::string work_year(const Json::object_t& fields);

// The name that stands for one CSL name object in a label: its literal, else its
// family with any non-dropping particle before it; nothing when that is empty.
std::optional<std::string> short_name(const Json& name);

// "", "Smith", "Smith and Jones" or "Smith et al.", from the authors whose
// short_name gives something.
std::string author_label(const Json::object_t& fields);

// "(A, Y)", "(A, no date)", "(Y)" or "(no author, no date)"; callers pass the
// author_label and work_year of one work. Nothing is trimmed or escaped.
std::string citation_label(std::string_view author, std::string_view year);

// The "date-added" text as stored; when there is none, the time of the oldest
// write that still stands in the view. "" for a view without any stamp.
std::string date_added_label(const EntityState& view);

// The time the work was marked read, to the second; "" unless "read-state" is "read".
std::string read_state_label(const EntityState& view);

}  // namespace vesk::cite
