#pragma once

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
// when the object has one (as text).
Result<Json> read_csl_item(const Json& object);

}  // namespace vesk::cite
