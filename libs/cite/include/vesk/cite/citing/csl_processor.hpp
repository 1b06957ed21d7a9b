#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/citing/styles.hpp"

// The CSL processor: citeproc-js running in JavaScriptCore. This header is
// the whole of it that the rest of the program sees, so that another engine
// able to run citeproc can take its place.
namespace vesk::cite {

enum class OutputFormat { Text, Html };

struct Locator {
  std::string label;  // a CSL locator name, such as "page" or "chapter"
  std::string text;
};

struct CitedItem {
  std::string id;  // the "id" of one of the request's items
  std::optional<Locator> locator;
};

struct CitationRequest {
  std::vector<CitedItem> items;
  std::optional<int> note_number;  // for note styles; none in in-text styles
};

// One rendering: every citation of a batch together, so that numbering,
// sorting and disambiguation see them all, and the bibliography of the items.
struct ProcessorRequest {
  std::string_view style_xml;          // an independent style
  std::span<const CslLocale> locales;  // the style's default locale is used
  std::vector<Json> items;             // as read_csl_item gives them, ids unique
  std::vector<CitationRequest> citations;
  // Off: the HTML rendering has the bibliography alone and no citations, for
  // callers that show the in-text citations as plain text only.
  bool html_citations = true;
};

struct BibliographyEntry {
  std::string key;                         // the "id" of the item it describes
  std::optional<std::string> first_field;  // the leading number or label, when aligned
  std::string content;
};

// Everything written in one format. HTML escapes exactly ", &, < and >, in the
// items' text and in the style's and locale's alike; the rich-text tags of
// field values (<i>, <b>, <sup>, <sub>, <sc>, <span class="nocase">) are read
// as markup. A cite or entry with no printed form is written as "".
struct Rendering {
  std::vector<std::string> citations;                          // one per request, in order
  std::optional<std::vector<BibliographyEntry>> bibliography;  // none: the style has none
};

struct ProcessorResult {
  Rendering text;
  Rendering html;
  std::vector<std::string> warnings;  // what citeproc reported, for diagnosis
};

// Renders `request` as plain text and as HTML. Safe to call from any thread:
// the work runs on a small pool of rendering threads, each with its own
// JavaScript context, and the caller waits for it. The request's views must
// stay valid until the call returns. Anything the processor throws becomes
// "Cannot format the citations: {message}".
Result<ProcessorResult> run_csl_processor(const ProcessorRequest& request);

// Loads the processor's engine with the options it renders best with, which
// the engine takes only before anything in the program has run JavaScript. A
// program that runs other JavaScript too (a web view) calls this before it
// starts any; without the call, the options are set only when nothing had
// loaded the engine before the first rendering. A failure waits for that one.
void prepare_csl_processor();

// The text run_csl_processor hands to citeproc_glue.js for `request`, and the
// reading of what the glue answers. Exposed so that the tests can run the same
// text through citeproc under node and compare.
Json processor_request_json(const ProcessorRequest& request);
Result<ProcessorResult> read_processor_answer(std::string_view answer);

}  // namespace vesk::cite
