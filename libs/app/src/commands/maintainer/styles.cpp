// The built-in citation styles, and works formatted in one.
#include <string>
#include <vector>

#include "commands/maintainer/maintainer.hpp"
#include "vesk/cite/citing/render.hpp"
#include "vesk/cite/citing/styles.hpp"

namespace vesk::app::maintainer {
namespace {

// One row per built-in style, {id, label}, in BUILTIN_STYLES' order.
Result<OrderedJson> builtin_styles(App&, const Json&) {
  OrderedJson rows = OrderedJson::array();
  for (const auto& style : cite::BUILTIN_STYLES) {
    rows.push_back({{"id", style.id}, {"label", style.label}});
  }
  return rows;
}

// The reply is a bare boolean for the given style id.
Result<OrderedJson> is_note_style(App&, const Json& args) {
  return OrderedJson(cite::is_note_style(text_arg(args, "style")));
}

// The file holds a JSON array of CSL-JSON objects; each one's "id" is the work's id.
bool read_works(const Json& value, std::vector<cite::RenderItem>& works) {
  // Anything but an array fails the whole file.
  if (!value.is_array()) return false;
  for (const auto& csl : value) {
    // One element that is not an object with a string "id" fails the whole file. The caller then
    // discards any works already pushed.
    if (!csl.is_object() || !csl.contains("id") || !csl["id"].is_string()) return false;
    // The whole CSL object is kept alongside its id.
    works.push_back({csl["id"].get<std::string>(), csl});
  }
  return true;
}

Result<OrderedJson> format_with_style(App&, const Json& args) {
  // A file that is not JSON returns the parse error before its shape is checked.
  auto parsed = read_json(input_text(args, "works"));
  if (!parsed) return parsed.error();
  std::vector<cite::RenderItem> works;
  if (!read_works(*parsed, works)) {
    // The message names the input's path, so a bad shape points at its file.
    return CiteError::message(input_path(args, "works") +
                              " is not a list of CSL-JSON objects with ids");
  }
  auto rows = cite::format_with_style(works, text_arg(args, "style"));
  if (!rows) return rows.error();
  OrderedJson out = OrderedJson::array();
  // Each formatted row becomes one reply element, in the order format_with_style returned them.
  for (const auto& row : *rows) out.push_back(cite::formatted_entry_json(row));
  return out;
}

}  // namespace

void add_style_commands(CommandTable& table) {
  table.add({"builtin-styles", "builtin-styles", {}, &builtin_styles});
  table.add({"is-note-style", "is-note-style ID", {text("style")}, &is_note_style});
  table.add({"format-with-style",
             "format-with-style STYLE FILE.json",
             {text("style"), input("works")},
             &format_with_style});
}

}  // namespace vesk::app::maintainer
