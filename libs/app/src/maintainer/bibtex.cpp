// BibTeX read into CSL-JSON items, and items written as BibTeX.
#include <string>
#include <vector>

#include "maintainer/maintainer.hpp"
#include "vesk/app/export_commands.hpp"
#include "vesk/cite/formats/bibtex_reader.hpp"
#include "vesk/cite/formats/bibtex_writer.hpp"

namespace vesk::app::maintainer {
namespace {

// Problems from the reader never stop the parse, so "items" and "problems" can both be non-empty
// in one reply. Each problem is printed as text, and each entry goes through reply_value.
Result<OrderedJson> parse_bibtex(App&, const Json& args) {
  auto parse = cite::parse_bibtex(input_text(args, "bib"));
  OrderedJson problems = OrderedJson::array();
  for (const auto& problem : parse.problems) problems.push_back(cite::print_problem(problem));
  OrderedJson items = OrderedJson::array();
  for (const Json& entry : parse.entries) items.push_back(reply_value(entry));
  return OrderedJson{{"items", std::move(items)}, {"problems", std::move(problems)}};
}

Result<OrderedJson> write_bibtex(App&, const Json& args) {
  // If the text is not valid JSON, the command returns read_json's own error. If it is valid JSON
  // but not an array (an object, say), the command is refused with a JSON error before anything is
  // exported.
  auto items = read_json(input_text(args, "items"));
  if (!items) return items.error();
  if (!items->is_array()) return CiteError::json("the items are not a JSON array");
  std::vector<Json> list(items->begin(), items->end());
  auto out = exported_bibtex(list);
  // "dropped" holds the fields that the export left out, in the form write_dropped_fields prints
  // them.
  return OrderedJson{{"text", std::move(out.text)},
                     {"dropped", cite::write_dropped_fields(out.dropped)}};
}

}  // namespace

void add_bibtex_commands(CommandTable& table) {
  // parse-bibtex names no mode or printing of its own, while write-bibtex asks for Mode::Sync and
  // Printed::Bibtex.
  table.add({"parse-bibtex", "parse-bibtex FILE|-", {input("bib")}, &parse_bibtex});
  table.add({"write-bibtex",
             "write-bibtex FILE.json|-",
             {input("items")},
             &write_bibtex,
             Mode::Sync,
             Printed::Bibtex});
}

}  // namespace vesk::app::maintainer
