// BibTeX read into CSL-JSON items, and items written as BibTeX.
#include <string>
#include <string_view>
#include <vector>

#include "commands/maintainer/maintainer.hpp"
#include "vesk/app/commands/export_commands.hpp"
#include "vesk/cite/formats/bibtex_reader.hpp"
#include "vesk/cite/formats/bibtex_writer.hpp"

namespace vesk::app::maintainer {
namespace {

// {"items":[...],"problems":[...]}: each item written as the reader makes it,
// and then dropped, so that a large file is never held as values; the text
// goes out in pieces of about this size.
constexpr std::size_t kPieceSize = std::size_t{64} << 10;

void write_parse(std::string_view bib, const PieceSink& out) {
  std::string piece = "{\"items\":[";
  bool first = true;
  auto problems = cite::parse_bibtex_each(bib, [&](Json&& item) {
    if (!first) piece += ',';
    first = false;
    append_lossy_json(piece, item);
    if (piece.size() >= kPieceSize) {
      out(piece);
      piece.clear();
    }
  });
  piece += "],\"problems\":[";
  for (std::size_t i = 0; i < problems.size(); ++i) {
    if (i > 0) piece += ',';
    append_lossy_json_text(piece, cite::print_problem(problems[i]));
  }
  piece += "]}";
  out(piece);
}

Result<OrderedJson> parse_bibtex(App&, const Json& args) {
  OrderedJson pieces = OrderedJson::array();
  write_parse(input_text(args, "bib"),
              [&](std::string_view piece) { pieces.push_back(std::string(piece)); });
  return pieces;
}

Result<void> stream_parse_bibtex(App&, const Json& args, const PieceSink& out) {
  write_parse(input_text(args, "bib"), out);
  return {};
}

Result<OrderedJson> write_bibtex(App&, const Json& args) {
  auto items = read_json(input_text(args, "items"));
  if (!items) return items.error();
  if (!items->is_array()) return CiteError::json("the items are not a JSON array");
  std::vector<Json> list(items->begin(), items->end());
  auto out = exported_bibtex(list);
  return OrderedJson{{"text", std::move(out.text)},
                     {"dropped", cite::write_dropped_fields(out.dropped)}};
}

}  // namespace

void add_bibtex_commands(CommandTable& table) {
  table.add({"parse-bibtex",
             "parse-bibtex FILE|-",
             {input("bib")},
             &parse_bibtex,
             Mode::Sync,
             Printed::Pieces,
             &stream_parse_bibtex});
  table.add({"write-bibtex",
             "write-bibtex FILE.json|-",
             {input("items")},
             &write_bibtex,
             Mode::Sync,
             Printed::Bibtex});
}

}  // namespace vesk::app::maintainer
