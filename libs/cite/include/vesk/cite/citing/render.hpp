#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/citing/csl_processor.hpp"
#include "vesk/cite/citing/styles.hpp"

// Works rendered as citations and bibliographies, as plain text and as HTML,
// in one of the built-in styles.
namespace vesk::cite {

struct RenderItem {
  std::string id;  // the work's id
  Json csl;        // the work's CSL-JSON object
};

// One bibliography row.
struct FormattedEntry {
  std::string id;       // the entry's key: the id of the work it describes
  std::string text;     // plain text
  std::string html;     // HTML
  std::string in_text;  // the work's own in-text citation, plain; may be empty
};

// Cites every work on its own, in the order given (note numbers 1, 2, 3… in a
// note style), and returns one row per bibliography entry, in bibliography
// order. Failures: those of load_builtin_style, "Cannot format {id}: {reason}"
// for a work the processor cannot read, "Cannot format the citations: {message}",
// and Citation style "{style_id}" has no bibliography.
Result<std::vector<FormattedEntry>> format_with_style(
    const std::vector<RenderItem>& works, std::string_view style_id,
    const CslArchive& archive = builtin_archive());

// One variable of a work as the processor is given it: an empty array is left
// out (none), an array of texts only becomes one text joined with ", ", and
// every other value stays as it is.
std::optional<Json> csl_value_for_engine(const Json& value);

// The processor's item for `work`: its variables converted, "id" set to the
// work's id, then read by read_csl_item. Failure: "Cannot format {id}: {reason}".
Result<Json> work_to_engine_item(const RenderItem& work);

// `text` with ", &, < and > replaced by their named entities, & first; the
// apostrophe and everything else are copied.
std::string escape_html(std::string_view text);

// An entry as one text: with a first field, the HTML is
// <span class="csl-left-margin">F</span><span class="csl-right-inline">C</span>
// and the plain text is F, one space and C. Then white space is trimmed at
// both ends, and ",)" becomes ")", ",." becomes "." and "  " becomes " ",
// each until it no longer occurs.
std::string render_bibliography_entry(const BibliographyEntry& entry, OutputFormat format);

// One row per entry of the plain bibliography, in its order, with the HTML of
// the entry of the same key (each taken once; "" when none is left) and
// in_text empty.
std::vector<FormattedEntry> bibliography_rows(const std::vector<BibliographyEntry>& text,
                                              const std::vector<BibliographyEntry>& html);

// The row as a JSON object with its fields in declared order.
OrderedJson formatted_entry_json(const FormattedEntry& entry);

}  // namespace vesk::cite
