#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/citing/render.hpp"
#include "vesk/cite/citing/styles.hpp"
#include "vesk/cite/store/replay.hpp"

// The citations of a word-processor document rendered in one style, for the
// local service: each group of cited works becomes one citation, the works
// come from the library where it has a live one and from the document
// otherwise, and the reply adds the bibliography and the ids the library lacks.
namespace vesk::cite {

// One cited work of a citation group.
struct Cited {
  // What a document may add to a cited work.
  struct Located {
    std::string locator;  // such as a page number
    std::string label;    // the locator's kind, a CSL locator name such as "page"
    std::string prefix;   // stands in front of the citation's works
    std::string suffix;   // stands after them

    bool operator==(const Located&) const = default;
  };
  std::string id;                  // the work's id as the document cites it
  std::optional<Located> located;  // none: a plain cite

  bool operator==(const Cited&) const = default;
};

// A cited work as the processor is handed it.
struct CitedEntry {
  std::uint64_t index;  // of its item in the list of RenderItem, from 0
  std::optional<Cited::Located> located;
};

// The reply to a document's request. A citation is none when one of its group's
// works was found nowhere or the style printed nothing for it.
struct ServiceRendering {
  std::vector<std::optional<std::string>> citations;       // one per group, in order
  std::vector<std::optional<std::string>> citations_html;  // none exactly where citations is
  std::vector<std::string> missing;          // ids without a live work, once, first-cited first
  std::vector<FormattedEntry> bibliography;  // in_text empty
  bool note_style = false;
};

// What render_for_service gives: one citation and its HTML per group ("" for a
// group with nothing to cite), the bibliography rows and the style's class.
struct RenderedCitations {
  std::vector<std::string> citations;
  std::vector<std::string> citations_html;
  std::vector<FormattedEntry> bibliography;
  bool note_style = false;
};

// A cited work as a request gave it: a bare id (`form` none), or an id with the
// located form, whose members the reader filled with "" where the request left
// them out. An empty label becomes "page" (labels are never trimmed); when the
// locator, prefix and suffix are all blank the cite is plain, else each is trimmed.
Cited cited_from_request(std::string id, std::optional<Cited::Located> form);

// The members of a cited work's object in a request: its id, then the texts of
// Cited::Located. Other members are ignored.
inline constexpr std::array<std::string_view, 5> kCitedMembers = {"id", "locator", "label",
                                                                  "prefix", "suffix"};

// One cited work of a request: a bare id, or an object with the text "id" and,
// each optional (null counts as left out), the texts "locator", "label",
// "prefix" and "suffix", read by cited_from_request. The failure is one sentence.
Result<Cited> read_cited(const Json& value);

// A document's request: its citation groups, in document order, and the CSL-JSON
// objects it carries for the works, by cited id.
struct DocumentCitations {
  std::vector<std::vector<Cited>> groups;
  Json::object_t items;
};

// Reads {"groups":[[…]],"items":{…}}: each cited work as read_cited reads it.
// "items" may be left out; other members are ignored.
Result<DocumentCitations> read_document_citations(const Json& request);

// Renders each group as one citation of the style. Works the library has no live
// work for are listed in `missing` and taken from `items` (the document's
// objects, untrusted) when they are there; a group with a work found nowhere
// gives none, and its works stay out of the bibliography. When no work is found
// at all, the style is not loaded: every citation is none and note_style false.
// Failures: those of render_for_service. Safe to call from several threads.
Result<ServiceRendering> render_citations(const LibraryState& state,
                                          const std::vector<std::vector<Cited>>& groups,
                                          std::string_view style_id, const Json::object_t& items,
                                          const CslArchive& archive = builtin_archive());

// Renders the groups together in one batch with the bibliography of the cited
// items; entries whose index is not below items.size() are left out. A note style
// numbers each group's note by its position from 1, empty groups included.
// Failures: those of load_builtin_style, "Cannot format {id}: {reason}",
// "Cannot format the citations: {message}" and "The style rendered fewer
// citations than asked".
Result<RenderedCitations> render_for_service(const std::vector<RenderItem>& items,
                                             const std::vector<std::vector<CitedEntry>>& groups,
                                             std::string_view style_id,
                                             const CslArchive& archive = builtin_archive());

// Puts the located works' prefixes and suffixes into a rendered citation, inside
// the layout's own prefix and suffix (or a bracket pair at its ends), mending the
// full stop around the suffixes. `citation` is plain text or, for Html, HTML with
// the layout affixes as the HTML writes them; the added texts are escaped there.
std::string place_affixes(std::string_view citation, const std::vector<Cited::Located>& located,
                          std::string_view layout_prefix, std::string_view layout_suffix,
                          OutputFormat format);

// The rendering as a document is answered: {"citations", "citationsHtml",
// "missing", "bibliography" [{"id","text","html"}], "noteStyle"}, in that order.
// The local service sends it as a Json, which sorts the members by name.
OrderedJson service_rendering_json(const ServiceRendering& rendering);

}  // namespace vesk::cite
