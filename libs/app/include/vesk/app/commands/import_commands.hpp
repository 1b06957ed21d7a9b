#pragma once

#include <cstdint>
#include <string_view>

#include "vesk/app/dispatch/command.hpp"
#include "vesk/base/error.hpp"
#include "vesk/cite/store/held_library.hpp"

// The imports: a BibTeX file, or a Zotero export with its files, chosen in an
// open dialog with no lock held. No library is needed before a file is chosen.
namespace vesk::app {

// Adds import_bibtex_dialog and import_zotero_dialog.
void add_import_commands(CommandTable& table);

// Adds every entry of `text` as a new work; the number added. The reading's
// problems are not passed on.
Result<std::uint64_t> import_bibtex_file(cite::HeldLibrary& library, std::string_view text,
                                         std::uint64_t now);

}  // namespace vesk::app
