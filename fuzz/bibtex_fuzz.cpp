// A .bib file from anywhere: the reader never fails, reports each problem at a
// line of the text, and gives items that can be written as JSON.
#include <algorithm>

#include "promise.hpp"
#include "vesk/cite/formats/bibtex_reader.hpp"

using namespace vesk;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = fuzz::input_text(data, size);
  auto parse = cite::parse_bibtex(text);
  const auto lines = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  for (const auto& problem : parse.problems) {
    fuzz::require(problem.line >= 1 && problem.line <= lines, "a problem is at a line of the text");
    fuzz::require(vesk::unicode::is_valid_utf8(cite::print_problem(problem)),
                  "a problem's record is text");
  }
  for (const auto& entry : parse.entries) {
    fuzz::require(entry.is_object(), "an entry is an object");
    fuzz::require(vesk::write_json(entry).ok(), "an entry can be written");
  }
  auto raw = cite::read_bibtex_entries(text);
  fuzz::require(raw.entries.size() == parse.entries.size() && raw.problems == parse.problems,
                "entries as written match the items");
  return 0;
}
