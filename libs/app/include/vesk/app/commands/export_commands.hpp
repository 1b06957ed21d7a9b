#pragma once

#include <span>
#include <string>
#include <vector>

#include "vesk/app/dispatch/command.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/formats/bibtex_writer.hpp"
#include "vesk/cite/store/replay.hpp"

// The BibTeX export: the chosen works keyed under Open's lock, the file chosen
// in a save dialog with no lock held, then the text written whole or not at all.
namespace vesk::app {

// Adds export_bibtex_dialog.
void add_export_commands(CommandTable& table);

// The items as the export writes them: the BibTeX text under the header that
// names this program as the suite does ("VeskOffice Zavo 0.8.0"), and what was
// dropped. vesk-core's write-bibtex writes the same.
cite::BibtexOutput exported_bibtex(std::span<const Json> items);

// The key a work asks for before it is made unique: its `id` field trimmed and
// without what would break a BibTeX key (White_Space, control characters and
// `,{}"#%~\`); when nothing is left, the first author's name (cut at " and "
// and " et al."), letters and digits only, lower-cased, then the year; "ref"
// when that is empty too.
std::string export_key_candidate(const Json::object_t& fields);

// The export item of each of `ids`, in order: the work's fields without the
// library's own and without nulls, with `id` its key, unique in the export
// (exact case) by "a".."z", then "-1", "-2", ... appended. "No record {id}" for
// an id that no work has exactly, or whose work is in the Trash.
Result<std::vector<Json>> export_selection(const cite::LibraryState& state,
                                           const std::vector<std::string>& ids);

}  // namespace vesk::app
