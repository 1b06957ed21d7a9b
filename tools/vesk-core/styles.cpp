/*
 * Registers three style commands. builtin-styles lists each built-in style's id and label,
 * is-note-style prints whether an id names a note style, and format-with-style renders the works
 * read from a JSON file in a style. format_with_style reads and parses the file, checks it with
 * read_works, and prints the formatted rows as one JSON array.
 */
#include <iostream>

#include "command.hpp"
#include "vesk/cite/citing/render.hpp"
#include "vesk/cite/citing/styles.hpp"

namespace vesk::core {
namespace {

int builtin_styles(const Context&, const Args& args) {
  if (!args.empty()) return usage("builtin-styles");
  vesk::Json rows = vesk::Json::array();
  for (const auto& style : cite::BUILTIN_STYLES)
    rows.push_back({{"id", style.id}, {"label", style.label}});
  return print_json(rows);
}

int is_note_style(const Context&, const Args& args) {
  if (args.size() != 1) return usage("is-note-style ID");
  return print_json(cite::is_note_style(args[0]));
}

// FILE holds a JSON array of CSL-JSON objects; each one's "id" is the work's id.
bool read_works(const vesk::Json& value, std::vector<cite::RenderItem>& works) {
  if (!value.is_array()) return false;
  for (const auto& csl : value) {
    // One element that is not an object with a string id rejects the whole file. Each accepted CSL
    // object is kept whole beside its id.
    if (!csl.is_object() || !csl.contains("id") || !csl["id"].is_string()) return false;
    works.push_back({csl["id"].get<std::string>(), csl});
  }
  return true;
}

int format_with_style(const Context&, const Args& args) {
  if (args.size() != 2) return usage("format-with-style STYLE FILE.json");
  std::string text;
  // A read failure comes back as an optional error, which fail prints.
  if (auto error = read_input(args[1], text)) return fail(*error);
  auto parsed = vesk::read_json(text);
  if (!parsed) return fail(parsed.error());
  std::vector<cite::RenderItem> works;
  // A file that parses as JSON but is not such a list fails with a message naming the FILE
  // argument.
  if (!read_works(*parsed, works))
    return fail(vesk::CiteError::message(args[1] + " is not a list of CSL-JSON objects with ids"));
  auto rows = cite::format_with_style(works, args[0]);
  if (!rows) return fail(rows.error());
  // Each row's text from formatted_entry_json is joined with commas inside one array, so output
  // starts only once every row is formatted.
  std::string out = "[";
  for (const auto& row : *rows) {
    if (out.size() > 1) out += ',';
    out += cite::formatted_entry_json(row);
  }
  std::cout << out << "]\n";
  return kOk;
}

const Command builtin_styles_command{"builtin-styles", "builtin-styles", &builtin_styles};
const Command is_note_style_command{"is-note-style", "is-note-style ID", &is_note_style};
const Command format_command{"format-with-style", "format-with-style STYLE FILE.json",
                             &format_with_style};

}  // namespace
}  // namespace vesk::core
