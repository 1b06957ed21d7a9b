#pragma once

#include <string>
#include <string_view>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"

namespace vesk::cite {

// Reads a CSL-JSON object as an item the CSL processor can take, or gives the
// reason why not (CiteError::message, a clause such as "author is not a list
// of names"). One refused item fails a whole rendering, so every form that
// peers write is accepted and only what the processor cannot take is refused:
//  - members that are not CSL variables are dropped, and so is a null value;
//  - text variables take texts, and numbers, which become texts;
//  - a name variable is a list of objects (literal, or family and given, with
//    particles and suffix as texts or numbers);
//  - a date is an object: "date-parts" as lists of numbers or numeric texts
//    (a part ends at the first member that is neither), "season", "circa",
//    "literal" and "raw".
// The result has only the members the processor is given, "id" included
// when the object has one (as text). A date range whose two ends have parts
// of different lengths is cut to the shorter, and an open end (year 0) is
// given as many parts as its start, which is how the processor takes them.
Result<Json> read_csl_item(const Json& object);

// True for the CSL text variables that styles print as prose (title,
// container-title, collection-title, note, abstract, publisher and
// publisher-place), whose texts may hold rich-text marks. Identifiers, numbers
// and the BibTeX fields kept aside are plain text.
bool is_prose_variable(std::string_view name);

// `text` without the rich-text marks of CSL (<i>, <b>, <sc>, <sup>, <sub>, the
// small-caps, nocase and nodecor spans, and their closers): what a list that
// shows plain text shows. Any other "<" is text.
std::string plain_text(std::string_view text);

}  // namespace vesk::cite
