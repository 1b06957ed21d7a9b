#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/base/json.hpp"

// The BibTeX writer: CSL-JSON items out as BibTeX that the reader reads back,
// with everything that could not be written listed beside it. It never fails.
namespace vesk::cite {

// One member (or, for a repeated field, one BibTeX field) left out of an entry.
struct DroppedField {
  std::string key;     // the entry's key as written
  std::string field;   // the item's member name; the BibTeX name for a repeat
  std::string reason;  // a fixed sentence for the person

  bool operator==(const DroppedField&) const = default;
};

struct BibtexOutput {
  std::string text;                   // every entry in input order
  std::vector<DroppedField> dropped;  // all entries' drops in the order met
};

// One entry per item, in order. Members are handled in byte order of their
// names; anything that is not an object is written as an empty entry.
BibtexOutput export_bibtex(std::span<const Json> items);

// "@comment{<header filtered and trimmed>}", two line feeds, then `text`. The
// filter keeps the comment closed whatever `header` holds.
std::string bibtex_with_header(std::string_view text, std::string_view header);
// `text` with only ASCII letters, digits, space, "+", "-" and "." kept.
std::string filter_header_text(std::string_view text);

// The citation key for an item's id: `,` `}` `)` (where the reader ends a key)
// become "_", White_Space at either end goes, "untitled" when nothing is left.
std::string bibtex_key(std::string_view id);

// One BibTeX name text per CSL name value in `names` (an array): "others" bare,
// other literals braced, else "particle family, given" or, with a suffix,
// "particle family, suffix, given"; a part holding " and " or a comma is braced
// so that the reader does not split it. Non-objects give "".
std::vector<std::string> join_names_for_bibtex(const Json& names);
// The escaped string elements of `keywords` (an array), others skipped.
std::vector<std::string> escape_keywords(const Json& keywords);

using BibtexFields = std::vector<std::pair<std::string, std::string>>;
// Keeps the first field of each name in `fields` and reports each later one in
// `dropped` under `key`.
void dedupe_entry_fields(std::string_view key, BibtexFields& fields,
                         std::vector<DroppedField>& dropped);

// `dropped` as a JSON array of {"key", "field", "reason"} objects, in that order.
std::string write_dropped_fields(std::span<const DroppedField> dropped);
// One dropped field as a person reads it: "{key}: {field} ({reason})".
std::string print_dropped_field(const DroppedField& field);

}  // namespace vesk::cite
