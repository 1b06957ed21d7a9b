#include "vesk/app/commands/citation_commands.hpp"

#include <string>
#include <vector>

#include "vesk/app/commands/work_commands.hpp"
#include "vesk/app/dispatch/app.hpp"
#include "vesk/cite/citing/render.hpp"
#include "vesk/cite/citing/styles.hpp"
#include "vesk/cite/store/replay.hpp"

namespace vesk::app {
namespace {

Result<OrderedJson> list_styles(App&, const Json&) { return style_entries(); }

// Works in the Trash are found too, and a merged work's id is not followed to
// its group: the person chose exactly these.
Result<std::vector<cite::RenderItem>> chosen_items(const cite::LibraryState& state,
                                                   const std::vector<std::string>& ids) {
  std::vector<cite::RenderItem> items;
  items.reserve(ids.size());
  for (const std::string& id : ids) {
    auto work = state.works.find(id);
    if (work == state.works.end()) return CiteError::message("No record " + id);
    items.push_back({id, Json(cite::built_entity(work->second).fields)});
  }
  return items;
}

OrderedJson citation_result(const std::vector<cite::FormattedEntry>& entries) {
  OrderedJson rows = OrderedJson::array();
  std::string text;
  std::string html;
  for (const cite::FormattedEntry& entry : entries) {
    if (!rows.empty()) {
      text += '\n';
      html += '\n';
    }
    text += entry.text;
    html += "<p>" + entry.html + "</p>";
    rows.push_back(cite::formatted_entry_json(entry));
  }
  return {{"entries", std::move(rows)}, {"text", std::move(text)}, {"html", std::move(html)}};
}

// Open is held from the first step to the reply, the formatting included.
Result<OrderedJson> format_citations(App& app, const Json& args) {
  const std::vector<std::string> ids = text_list_arg(args, "ids");
  return with_open_library(app, [&](cite::Session& session) -> Result<OrderedJson> {
    // Only after the library check: a person with no library open learns that first.
    if (ids.empty()) return CiteError::message("Choose at least one reference to cite");
    auto state = session.state();
    if (!state) return std::move(state).error();
    auto items = chosen_items(**state, ids);
    if (!items) return std::move(items).error();
    auto entries = cite::format_with_style(*items, text_arg(args, "style"));
    if (!entries) return std::move(entries).error();
    return citation_result(*entries);
  });
}

}  // namespace

OrderedJson style_entries() {
  OrderedJson rows = OrderedJson::array();
  for (const cite::BuiltinStyle& style : cite::BUILTIN_STYLES) {
    rows.push_back({{"id", style.id}, {"name", style.label}});
  }
  return rows;
}

void add_citation_commands(CommandTable& table) {
  table.add({"list_styles", "", {}, &list_styles});
  table.add({"format_citations", "", {text_list("ids"), text("style")}, &format_citations});
}

}  // namespace vesk::app
