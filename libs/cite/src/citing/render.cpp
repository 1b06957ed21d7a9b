/*
 * Turns library works into formatted bibliography rows through the CSL processor.
 * format_with_style loads a built-in style and converts each work with work_to_engine_item, where
 * csl_value_for_engine flattens string arrays. It issues one citation per work, then
 * bibliography_rows pairs the processor's text and HTML bibliographies by key, and each row gets
 * its work's first in-text citation. render_bibliography_entry lays out one entry and tidies stray
 * commas and doubled spaces.
 */
#include "vesk/cite/citing/render.hpp"

#include <map>

#include "vesk/base/unicode.hpp"
#include "vesk/cite/formats/csl_item.hpp"

namespace vesk::cite {
namespace {

// Replaces every non-overlapping `from` in one left-to-right pass. Text produced by a replacement
// is not searched again in the same pass.
std::string replaced_once(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  for (auto at = text.find(from); at != std::string_view::npos; at = text.find(from, start)) {
    out.append(text.substr(start, at - start)).append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// A replacement can make the pattern anew ("A,,)"), hence the passes.
void replace_until_gone(std::string& text, std::string_view from, std::string_view to) {
  while (text.find(from) != std::string::npos) text = replaced_once(text, from, to);
}

// The first text filed under `key`, taken away so that a repeated key gets "".
std::string take(std::map<std::string, std::string>& filed, const std::string& key) {
  auto found = filed.find(key);
  if (found == filed.end()) return {};
  std::string text = std::move(found->second);
  filed.erase(found);
  return text;
}

CiteError no_bibliography(std::string_view style_id) {
  return CiteError::message("Citation style \"" + std::string(style_id) + "\" has no bibliography");
}

}  // namespace

// An array of strings becomes one comma-joined string: ["Oslo", "Bergen"] gives "Oslo, Bergen". An
// array holding any non-string passes through whole, and an empty array yields nothing, so the
// caller drops that field.
std::optional<Json> csl_value_for_engine(const Json& value) {
  if (!value.is_array()) return value;
  if (value.empty()) return std::nullopt;
  std::string joined;
  bool first = true;
  for (const Json& member : value) {
    if (!member.is_string()) return value;
    if (!first) joined += ", ";
    joined += member.get_ref<const std::string&>();
    first = false;
  }
  return Json(std::move(joined));
}

Result<Json> work_to_engine_item(const RenderItem& work) {
  Json object = Json::object();
  if (work.csl.is_object()) {
    for (const auto& [name, value] : work.csl.items()) {
      auto converted = csl_value_for_engine(value);
      if (converted) object[name] = std::move(*converted);
    }
    // Written after the fields so the work's own id wins over any "id" carried in its CSL.
    object["id"] = work.id;
  } else {
    object = work.csl;  // refused below
  }
  auto item = read_csl_item(object);
  if (!item)
    return CiteError::message("Cannot format " + work.id + ": " + print_cite_error(item.error()));
  return item;
}

std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '"':
        out += "&quot;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// With a first field, HTML puts it in a left-margin span and the content in a right-inline span,
// while text joins the two with a space. The cleanup runs on the finished string, markup included:
// "Smith,. 2020" becomes "Smith. 2020".
std::string render_bibliography_entry(const BibliographyEntry& entry, OutputFormat format) {
  std::string text;
  if (entry.first_field) {
    if (format == OutputFormat::Html) {
      text = "<span class=\"csl-left-margin\">" + *entry.first_field +
             "</span><span class=\"csl-right-inline\">" + entry.content + "</span>";
    } else {
      text = *entry.first_field + " " + entry.content;
    }
  } else {
    text = entry.content;
  }
  text = std::string(unicode::trim_white_space(text));
  replace_until_gone(text, ",)", ")");
  replace_until_gone(text, ",.", ".");
  replace_until_gone(text, "  ", " ");
  return text;
}

// Rows follow the text bibliography's order, and HTML is matched by key. The first HTML entry per
// key wins, and a key with no HTML entry gets an empty html. in_text is left empty for the caller
// to fill.
std::vector<FormattedEntry> bibliography_rows(const std::vector<BibliographyEntry>& text,
                                              const std::vector<BibliographyEntry>& html) {
  std::map<std::string, std::string> html_entries;
  for (const auto& entry : html)
    html_entries.emplace(entry.key, render_bibliography_entry(entry, OutputFormat::Html));
  std::vector<FormattedEntry> rows;
  for (const auto& entry : text) {
    rows.push_back({entry.key, render_bibliography_entry(entry, OutputFormat::Text),
                    take(html_entries, entry.key), ""});
  }
  return rows;
}

OrderedJson formatted_entry_json(const FormattedEntry& entry) {
  return {{"id", entry.id}, {"text", entry.text}, {"html", entry.html}, {"in_text", entry.in_text}};
}

Result<std::vector<FormattedEntry>> format_with_style(const std::vector<RenderItem>& works,
                                                      std::string_view style_id,
                                                      const CslArchive& archive) {
  auto style = load_builtin_style(style_id, archive);
  if (!style) return std::move(style).error();

  ProcessorRequest request{style->xml, style->locales, {}, {}};
  request.html_citations = false;  // the rows' in-text citations are plain text
  for (std::size_t i = 0; i < works.size(); ++i) {
    auto item = work_to_engine_item(works[i]);
    if (!item) return std::move(item).error();
    request.items.push_back(std::move(*item));
    CitationRequest citation{{CitedItem{works[i].id, std::nullopt}}, std::nullopt};
    // Note styles need a note number per citation, so each work gets its own note, numbered from 1
    // in work order.
    if (style->style_class == StyleClass::Note) citation.note_number = static_cast<int>(i + 1);
    request.citations.push_back(std::move(citation));
  }
  auto rendered = run_csl_processor(request);
  if (!rendered) return std::move(rendered).error();
  const Rendering& text = rendered->text;
  const Rendering& html = rendered->html;
  // Both renderings must carry a bibliography, so a style without one fails here rather than
  // yielding empty rows.
  if (!text.bibliography || !html.bibliography) return no_bibliography(style_id);

  // A work cited twice keeps its first citation (the later one may be "Ibid.").
  std::map<std::string, std::string> in_text;
  // Citations are matched to works by index, stopping at whichever list is shorter.
  for (std::size_t i = 0; i < works.size() && i < text.citations.size(); ++i)
    in_text.emplace(works[i].id, text.citations[i]);
  std::vector<FormattedEntry> rows = bibliography_rows(*text.bibliography, *html.bibliography);
  for (auto& row : rows) row.in_text = take(in_text, row.id);
  return rows;
}

}  // namespace vesk::cite
