/*
 * Turns a service request's citation groups into rendered citations and a bibliography.
 * read_document_citations parses the request into groups of Cited values. render_citations
 * resolves each cited id against the library state, or against the request's own items.
 * render_for_service builds one processor request for the groups it can render and maps the
 * answers back to group positions. place_affixes wraps each rendered citation in its entries'
 * prefixes and suffixes, and service_rendering_json writes the outcome with null for each group
 * that could not be rendered.
 */
#include "vesk/cite/citing/document_citations.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include "vesk/base/unicode.hpp"
#include "vesk/cite/citing/csl_processor.hpp"
#include "vesk/cite/curation/works.hpp"

namespace vesk::cite {
namespace {

// The labels citeproc reads as locator kinds, exactly as written.
constexpr std::array<std::string_view, 30> kLocatorNames = {
    "act",       "appendix",  "article-locator", "book",  "canon",     "chapter", "column",
    "elocation", "equation",  "figure",          "folio", "issue",     "line",    "note",
    "opus",      "page",      "paragraph",       "part",  "rule",      "scene",   "section",
    "sub verbo", "sub-verbo", "supplement",      "table", "timestamp", "title",   "title-locator",
    "verse",     "volume"};

// Any label outside kLocatorNames, the empty one included, is sent as "page". The match is exact,
// so "Page" also becomes "page".
std::string_view locator_label(std::string_view label) {
  bool known = std::find(kLocatorNames.begin(), kLocatorNames.end(), label) != kLocatorNames.end();
  return known ? label : "page";
}

bool is_blank(std::string_view text) { return unicode::trim_white_space(text).empty(); }

// The texts trimmed, the empty ones left out, the rest joined with one space.
std::string join_trimmed(const std::vector<std::string_view>& texts) {
  std::string joined;
  for (std::string_view text : texts) {
    std::string_view trimmed = unicode::trim_white_space(text);
    if (trimmed.empty()) continue;
    if (!joined.empty()) joined += ' ';
    joined.append(trimmed);
  }
  return joined;
}

// Only the last character counts, so a suffix such as "etc.)" does not end a sentence here.
bool ends_a_sentence(std::string_view text) {
  return text.ends_with('.') || text.ends_with('!') || text.ends_with('?');
}

CiteError request_error(std::string text) { return CiteError::message(std::move(text)); }

// One element per group: the text, or null where the group has none.
OrderedJson optional_texts(const std::vector<std::optional<std::string>>& texts) {
  OrderedJson out = OrderedJson::array();
  for (const auto& text : texts) out.push_back(text ? OrderedJson(*text) : OrderedJson());
  return out;
}

}  // namespace

// A form whose locator, prefix and suffix are all blank is dropped, even when it names a label.
// Otherwise those three are trimmed and an empty label becomes "page"; the label itself is not
// trimmed.
Cited cited_from_request(std::string id, std::optional<Cited::Located> form) {
  if (!form) return {std::move(id), std::nullopt};
  if (is_blank(form->locator) && is_blank(form->prefix) && is_blank(form->suffix))
    return {std::move(id), std::nullopt};
  Cited::Located located;
  located.locator = unicode::trim_white_space(form->locator);
  located.label = form->label.empty() ? "page" : std::move(form->label);
  located.prefix = unicode::trim_white_space(form->prefix);
  located.suffix = unicode::trim_white_space(form->suffix);
  return {std::move(id), std::move(located)};
}

// A bare string is an id with no locator. An object needs a string id, and each of its other
// members may be absent, null or a string; anything else fails the whole read.
Result<Cited> read_cited(const Json& value) {
  if (value.is_string()) return cited_from_request(value.get<std::string>(), std::nullopt);
  if (!value.is_object() || !value.contains("id") || !value["id"].is_string())
    return request_error("A cited work is neither an id nor an object with an id");
  Cited::Located form;
  // In the order of kCitedMembers, after the id.
  const std::array<std::string*, 4> texts = {&form.locator, &form.label, &form.prefix,
                                             &form.suffix};
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const std::string_view name = kCitedMembers[i + 1];
    auto found = value.find(name);
    if (found == value.end() || found->is_null()) continue;
    if (!found->is_string())
      return request_error("The " + std::string(name) + " of a cited work is not a text");
    *texts[i] = found->get<std::string>();
  }
  return cited_from_request(value["id"].get<std::string>(), std::move(form));
}

// Any malformed group or cited work fails the whole request. A missing or null items member leaves
// read.items empty, while any other non-object fails.
Result<DocumentCitations> read_document_citations(const Json& request) {
  if (!request.is_object()) return request_error("The request is not a JSON object");
  auto groups = request.find("groups");
  if (groups == request.end() || !groups->is_array())
    return request_error("The request has no list of citation groups");
  DocumentCitations read;
  for (const Json& group : *groups) {
    if (!group.is_array()) return request_error("A citation group is not a list");
    std::vector<Cited> cited;
    for (const Json& value : group) {
      auto one = read_cited(value);
      if (!one) return std::move(one).error();
      cited.push_back(std::move(*one));
    }
    read.groups.push_back(std::move(cited));
  }
  auto items = request.find("items");
  if (items != request.end() && !items->is_null()) {
    if (!items->is_object()) return request_error("The request's items are not an object");
    read.items = items->get_ref<const Json::object_t&>();
  }
  return read;
}

// Groups keep their positions: the result has one citation slot per input group, null unless every
// work in the group was found and the style rendered text for it.
Result<ServiceRendering> render_citations(const LibraryState& state,
                                          const std::vector<std::vector<Cited>>& groups,
                                          std::string_view style_id, const Json::object_t& items,
                                          const CslArchive& archive) {
  std::vector<RenderItem> made;
  // Each working id's position in made, so a work cited in several groups, or under ids that
  // resolve to the same work, is sent only once.
  std::map<std::string, std::size_t, std::less<>> item_of;  // by working id
  ServiceRendering result;
  // Keeps missing free of repeats: an id that cannot be found is reported once, however often it
  // is cited.
  std::set<std::string, std::less<>> listed;
  std::vector<std::vector<CitedEntry>> entries(groups.size());
  std::vector<bool> complete(groups.size(), false);

  for (std::size_t k = 0; k < groups.size(); ++k) {
    bool whole = !groups[k].empty();
    std::vector<CitedEntry> group;
    for (const Cited& cited : groups[k]) {
      std::string working = resolve_work_id(state, cited.id);
      std::optional<std::size_t> index;
      if (auto found = item_of.find(working); found != item_of.end()) {
        index = found->second;
      } else {
        // A work absent from the state or marked deleted falls back to the caller's copy in items.
        // That copy is looked up by the id as cited, not the resolved one, and the id is reported
        // missing even when the copy is used.
        auto view = work_to_csl(state, working);
        if (view && !view->deleted) {
          made.push_back({working, Json(std::move(view->fields))});
          index = made.size() - 1;
        } else {
          if (listed.insert(cited.id).second) result.missing.push_back(cited.id);
          auto copy = items.find(cited.id);
          if (copy != items.end() && copy->second.is_object()) {
            made.push_back({cited.id, copy->second});
            index = made.size() - 1;
          }
        }
        // An id with neither a work nor a copy is not cached, so each later citation of it repeats
        // the lookup and fails again.
        if (index) item_of.emplace(working, *index);
      }
      // The rest of an incomplete group is still looked up: it may add to missing.
      if (!index) {
        whole = false;
        continue;
      }
      group.push_back({*index, cited.located});
    }
    // An incomplete group is passed on with no entries, so render_for_service skips it. For
    // example, groups [[a, b], [c]] with b unknown give missing [b], a null first slot and a
    // rendered second one, while a's item still stays in made.
    if (whole) entries[k] = std::move(group);
    complete[k] = whole;
  }

  result.citations.assign(groups.size(), std::nullopt);
  result.citations_html.assign(groups.size(), std::nullopt);
  // With nothing to send, the processor is not run: every slot stays null and the bibliography
  // stays empty.
  if (made.empty()) return result;

  auto rendered = render_for_service(made, entries, style_id, archive);
  if (!rendered) return std::move(rendered).error();
  for (std::size_t k = 0; k < groups.size(); ++k) {
    // Only the text answer is checked for emptiness; the HTML slot follows it.
    if (!complete[k] || rendered->citations[k].empty()) continue;
    result.citations[k] = std::move(rendered->citations[k]);
    result.citations_html[k] = std::move(rendered->citations_html[k]);
  }
  result.bibliography = std::move(rendered->bibliography);
  result.note_style = rendered->note_style;
  return result;
}

// The processor answers one citation per group that has at least one entry, in group order. j
// walks those answers while k walks the groups, and each group without an answer gets a default
// slot, so the result lines up with groups.
Result<RenderedCitations> render_for_service(const std::vector<RenderItem>& items,
                                             const std::vector<std::vector<CitedEntry>>& groups,
                                             std::string_view style_id, const CslArchive& archive) {
  auto style = load_builtin_style(style_id, archive);
  if (!style) return std::move(style).error();
  RenderedCitations result;
  result.note_style = style->style_class == StyleClass::Note;

  // apa's citation sort keys cut the author list to one name, so works by the
  // same first author would be ordered by year instead of by their other names.
  std::string adjusted;
  std::string_view xml = style->xml;
  if (style_id == "apa") {
    adjusted = with_unlimited_citation_sort_names(xml);
    xml = adjusted;
  }
  // Read from the xml actually sent, so that place_affixes can tell the layout's own affixes from
  // the citation inside them.
  LayoutAffixes layout = citation_layout_affixes(xml);

  ProcessorRequest request{xml, style->locales, {}, {}};
  for (const RenderItem& work : items) {
    auto item = work_to_engine_item(work);
    if (!item) return std::move(item).error();
    request.items.push_back(std::move(*item));
  }
  std::vector<bool> requested(groups.size(), false);
  for (std::size_t k = 0; k < groups.size(); ++k) {
    CitationRequest citation;
    for (const CitedEntry& entry : groups[k]) {
      // An entry that points past items is dropped rather than failing its group.
      if (entry.index >= items.size()) continue;
      CitedItem cited{items[entry.index].id, std::nullopt};
      if (entry.located) {
        // A locator that trims to nothing is left out, even when a label was given.
        std::string_view locator = unicode::trim_white_space(entry.located->locator);
        if (!locator.empty())
          cited.locator =
              Locator{std::string(locator_label(entry.located->label)), std::string(locator)};
      }
      citation.items.push_back(std::move(cited));
    }
    if (citation.items.empty()) continue;
    // Note numbers follow group positions, not the count of citations sent: if group 0 is skipped,
    // group 1 is still note 2.
    if (result.note_style) citation.note_number = static_cast<int>(k + 1);
    request.citations.push_back(std::move(citation));
    requested[k] = true;
  }

  auto rendered = run_csl_processor(request);
  if (!rendered) return std::move(rendered).error();
  const Rendering& text = rendered->text;
  const Rendering& html = rendered->html;
  // Both the text and the HTML answers must cover every requested group; a shorter answer in
  // either fails the whole rendering.
  std::size_t count = std::min(text.citations.size(), html.citations.size());
  std::string html_prefix = escape_html(layout.prefix);
  std::string html_suffix = escape_html(layout.suffix);
  std::size_t j = 0;
  for (std::size_t k = 0; k < groups.size(); ++k) {
    if (!requested[k]) {
      result.citations.emplace_back();
      result.citations_html.emplace_back();
      continue;
    }
    if (j >= count) return CiteError::message("The style rendered fewer citations than asked");
    std::vector<Cited::Located> located;
    for (const CitedEntry& entry : groups[k])
      if (entry.located) located.push_back(*entry.located);
    result.citations.push_back(place_affixes(text.citations[j], located, layout.prefix,
                                             layout.suffix, OutputFormat::Text));
    result.citations_html.push_back(
        place_affixes(html.citations[j], located, html_prefix, html_suffix, OutputFormat::Html));
    ++j;
  }
  if (text.bibliography) {
    static const std::vector<BibliographyEntry> kNone;
    result.bibliography =
        bibliography_rows(*text.bibliography, html.bibliography ? *html.bibliography : kNone);
  }
  return result;
}

// The prefixes of all entries are joined into one text and the suffixes into another, and a
// citation with neither is returned unchanged. For example, "(Smith 2020)" with no layout affixes,
// prefix "see" and suffix "for details" splits into "(", "Smith 2020" and ")" and becomes "(see
// Smith 2020 for details)".
std::string place_affixes(std::string_view citation, const std::vector<Cited::Located>& located,
                          std::string_view layout_prefix, std::string_view layout_suffix,
                          OutputFormat format) {
  std::vector<std::string_view> prefix_list, suffix_list;
  for (const Cited::Located& entry : located) {
    prefix_list.push_back(entry.prefix);
    suffix_list.push_back(entry.suffix);
  }
  std::string prefixes = join_trimmed(prefix_list);
  std::string suffixes = join_trimmed(suffix_list);
  if (prefixes.empty() && suffixes.empty()) return std::string(citation);

  std::string_view opening, inner = citation, closing;
  // The layout's affixes stay on the outside, and the inserted texts go between them.
  if (!layout_prefix.empty() && inner.starts_with(layout_prefix)) {
    opening = inner.substr(0, layout_prefix.size());
    inner.remove_prefix(layout_prefix.size());
  }
  if (!layout_suffix.empty() && inner.ends_with(layout_suffix)) {
    closing = inner.substr(inner.size() - layout_suffix.size());
    inner.remove_suffix(layout_suffix.size());
  }
  // A style without layout affixes may still bracket its citations ("[1]").
  if (opening.empty() && closing.empty() && citation.size() >= 2 &&
      ((citation.front() == '(' && citation.back() == ')') ||
       (citation.front() == '[' && citation.back() == ']'))) {
    opening = citation.substr(0, 1);
    closing = citation.substr(citation.size() - 1);
    inner = citation.substr(1, citation.size() - 2);
  }

  auto written = [&](const std::string& text) {
    return format == OutputFormat::Html ? escape_html(text) : text;
  };
  std::string out(opening);
  // In HTML only the inserted texts are escaped here; the citation and the affixes passed in are
  // used as given.
  if (!prefixes.empty()) out.append(written(prefixes)).append(" ");
  bool took_stop = false;
  // A trailing full stop moves after the suffix: "Smith 2020." with suffix "p. 4" and no affixes
  // becomes "Smith 2020 p. 4.". A suffix that ends in '.', '!' or '?' keeps its own mark, and no
  // stop is added.
  if (!suffixes.empty() && inner.ends_with('.')) {
    inner.remove_suffix(1);
    took_stop = true;
  }
  out.append(inner);
  if (!suffixes.empty()) {
    // No space goes before a suffix that starts with closing or joining punctuation, so ", 12"
    // attaches directly.
    if (std::string_view("),.:;").find(suffixes.front()) == std::string_view::npos) out += ' ';
    out += written(suffixes);
    if (took_stop && !ends_a_sentence(suffixes)) out += '.';
    // The suffix ends the sentence itself: the layout's full stop would repeat it.
    if (ends_a_sentence(suffixes) && closing.starts_with('.')) closing.remove_prefix(1);
  }
  out.append(closing);
  return out;
}

// Builds the service's answer. Each citation slot is a text or null, and each bibliography row
// carries both its text and HTML forms.
OrderedJson service_rendering_json(const ServiceRendering& rendering) {
  OrderedJson bibliography = OrderedJson::array();
  for (const FormattedEntry& entry : rendering.bibliography) {
    bibliography.push_back(
        OrderedJson{{"id", entry.id}, {"text", entry.text}, {"html", entry.html}});
  }
  return {{"citations", optional_texts(rendering.citations)},
          {"citationsHtml", optional_texts(rendering.citations_html)},
          {"missing", rendering.missing},
          {"bibliography", std::move(bibliography)},
          {"noteStyle", rendering.note_style}};
}

}  // namespace vesk::cite
