/*
 * Converts between BibTeX text and JSON items. parse-bibtex prints the parsed entries together
 * with the parser's problems, and write-bibtex turns a JSON array of items into BibTeX on standard
 * output.
 */
#include <iostream>
#include <optional>

#include "command.hpp"
#include "vesk/cite/formats/bibtex_reader.hpp"
#include "vesk/cite/formats/bibtex_writer.hpp"
#include "vesk/platform/files.hpp"

namespace vesk::core {
namespace {

int parse_bibtex(const Context&, const Args& args) {
  if (args.size() != 1) return usage("parse-bibtex FILE|-");
  std::string text;
  if (auto error = read_input(args[0], text)) return fail(*error);
  auto parse = cite::parse_bibtex(text);
  vesk::Json problems = vesk::Json::array();
  for (const auto& problem : parse.problems) problems.push_back(cite::print_problem(problem));
  // Parse problems do not change the exit code: the output is an object holding items and
  // problems, and the command exits kOk whenever the input could be read.
  return print_json({{"items", std::move(parse.entries)}, {"problems", std::move(problems)}});
}

int write_bibtex(const Context&, const Args& args) {
  if (args.size() != 1) return usage("write-bibtex FILE.json|-");
  std::string text;
  if (auto error = read_input(args[0], text)) return fail(*error);
  auto items = vesk::read_json(text);
  if (!items) return fail(items.error());
  if (!items->is_array()) return fail(vesk::CiteError::json("the items are not a JSON array"));
  std::vector<vesk::Json> list(items->begin(), items->end());
  auto out = cite::export_bibtex(list);
  std::cout << cite::bibtex_with_header(out.text, "Zavo " VESK_VERSION);
  // Dropped fields are reported on standard error so that standard output holds nothing but the
  // BibTeX text, and the command still exits kOk.
  std::cerr << cite::write_dropped_fields(out.dropped) << '\n';
  return kOk;
}

const Command parse{"parse-bibtex", "parse-bibtex FILE|-", &parse_bibtex};
const Command write{"write-bibtex", "write-bibtex FILE.json|-", &write_bibtex};

}  // namespace
}  // namespace vesk::core
