#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/json.hpp"
#include "vesk/cite/formats/latex.hpp"

// BibTeX entries as CSL-JSON items: the type and field maps, names, keywords and
// dates. Pure functions of their arguments.
namespace vesk::cite {

// One entry as the BibTeX text wrote it, before any decoding.
struct BibtexEntry {
  std::string type;  // lowercased; empty after an "@" with no letters
  std::string key;   // trimmed, not decoded; may be empty
  // Lowercased field name to its value: macros expanded, pieces joined, the outer
  // delimiters gone, LaTeX untouched. Byte order, the order fields are applied in.
  std::map<std::string, std::string> fields;

  bool operator==(const BibtexEntry&) const = default;
};

// The CSL item of `entry`: id, type, the mapped variables (a variable that an
// earlier field set sends a later one to `bibtex-<name>`), author, editor,
// keyword, issued, and `bibtex-<name>` for every other field, all decoded.
Json bibtex_entry_to_csl(const BibtexEntry& entry);

// How "~" reads in the field `name` (lowercased): url, doi, eprint and file are
// addresses and paths and keep it as written.
Tilde tilde_in_field(std::string_view name);

// The name texts of a raw author or editor value: split at " and " (any ASCII
// case, between White_Space) outside braces, each trimmed; empty ones kept.
std::vector<std::string_view> split_name_texts(std::string_view raw);

// The CSL names of a raw author or editor value, in order; empty names dropped.
Json split_bibtex_names(std::string_view raw);
// The CSL name objects of `texts` that are not empty, in order.
Json collect_bibtex_names(const std::vector<std::string_view>& texts);
// The parts of one name text between its commas outside braces, untrimmed:
// "von Last", " Jr", " First" (a brace after a backslash counts as text).
std::vector<std::string_view> split_name_parts(std::string_view text);
// One trimmed, non-empty name text as a CSL name object: a literal when one
// brace group holds it all, else "von Last, First", "von Last, Jr, First" (Jr
// as `suffix`) or "First von Last".
Json bibtex_name_to_csl(std::string_view text);
// The CSL name of decoded family and given parts, with the particles at the end
// of `given` (von, van der, "de" after "Ch.") moved to non-dropping-particle.
Json csl_name_with_particles(std::string family, std::string given);

// The keywords of a raw `keywords` value: split at "," and ";", decoded, empty
// ones dropped.
std::vector<std::string> split_keywords(std::string_view raw);
// One keyword piece, trimmed and decoded.
std::string decode_keyword(std::string_view piece);

// The numbers of a raw `date` value: its first three pieces between "-" and "/"
// that read as whole numbers (at most three).
std::vector<std::int64_t> bibtex_date_parts(std::string_view raw);

// The CSL date-parts of a raw `date` value: a range "start/end" of two ISO
// dates (a year of four digits or more, then month and day) gives both ends,
// each read by bibtex_date_parts, and an open end ("1998/.." or "1998/") gives
// the end [0]; anything else is one date, bibtex_date_parts of the whole.
// Empty when no number could be read.
Json bibtex_dates(std::string_view raw);

}  // namespace vesk::cite
