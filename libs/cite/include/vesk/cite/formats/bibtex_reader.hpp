#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/json.hpp"
#include "vesk/cite/formats/bibtex_items.hpp"

// The BibTeX reader: a whole .bib text in, CSL-JSON items and the problems met
// out. It never fails; what it cannot read it reports and skips.
namespace vesk::cite {

// One thing the reader could not read, at a 1-based line (line feeds counted).
struct Problem {
  std::uint64_t line;
  std::string what;

  bool operator==(const Problem&) const = default;
};

// The record form, one line of an import's report:
// Problem { line: 3, what: "@misc with no body" }, the what text with `"` and
// `\` escaped, and control characters as \n \r \t \0 or \u{7f} (lower-case hex).
std::string print_problem(const Problem& problem);

struct BibtexParse {
  std::vector<Json> entries;      // one CSL item per entry with a body, in text order
  std::vector<Problem> problems;  // in the order met
};

// Reads every entry of `text`, honouring @string, skipping @preamble and
// @comment. An entry with a field that cannot be read ends at the latest where
// the next "@" starts a line; a value that would otherwise run past its entry
// is read as BibTeX reads a backslash, which escapes no brace or quote (a
// folder {C:\papers\}). `text` should be UTF-8; invalid bytes read as U+FFFD.
BibtexParse parse_bibtex(std::string_view text);

// Reads `text` as parse_bibtex does, handing each item to `take` as soon as it
// is made, in text order, and returns the problems: a caller that writes the
// items out need not hold them all.
std::vector<Problem> parse_bibtex_each(std::string_view text,
                                       const std::function<void(Json&& item)>& take);

struct BibtexEntries {
  std::vector<BibtexEntry> entries;  // entries[i] is what parse_bibtex's item i is made of
  std::vector<Problem> problems;     // the same as parse_bibtex's
};

// The entries of `text` as written, for callers that need a field before LaTeX
// decoding (a Zotero `file` path, whose backslashes decoding would change).
BibtexEntries read_bibtex_entries(std::string_view text);

}  // namespace vesk::cite
