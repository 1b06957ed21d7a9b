/*
 * Registers the Zotero commands. import-zotero-export, also named import-zotero, opens a library
 * and imports a BibTeX export into it at the context's time. parse-zotero-file-field prints the
 * parts of one file field as a JSON array.
 */
#include <string>

#include "command.hpp"
#include "record_json.hpp"
#include "vesk/cite/curation/zotero_import.hpp"

namespace vesk::core {
namespace {

// A failure to open the library or to import ends with that error. On success the counts and lists
// are printed as one record, in the order added, attached, missing, problems.
int import_zotero_export(const Context& context, const Args& args) {
  if (args.size() != 2) return usage("import-zotero-export DIR FILE.bib");
  auto library = cite::open_library(args[0]);
  if (!library) return fail(library.error());
  auto result = cite::import_zotero_export(*library, args[1], context.now);
  if (!result) return fail(result.error());
  return print_record(RecordJson()
                          .add("added", result->added)
                          .add("attached", result->attached)
                          .add("missing", result->missing)
                          .add("problems", result->problems)
                          .finish());
}

int parse_zotero_file_field(const Context&, const Args& args) {
  if (args.size() != 1) return usage("parse-zotero-file-field TEXT");
  return print_record(
      records_json(cite::parse_zotero_file_field(args[0]), [](const cite::ZoteroFile& file) {
        return RecordJson()
            .add("description", file.description)
            .add("path", file.path)
            .add("media_type", file.media_type)
            .finish();
      }));
}

// Both import names share one handler and take the same arguments; only their usage text differs.
const Command commands[] = {
    {"import-zotero-export", "import-zotero-export DIR FILE.bib", &import_zotero_export},
    {"parse-zotero-file-field", "parse-zotero-file-field TEXT", &parse_zotero_file_field},
    // The shorter name maintainers know it by.
    {"import-zotero", "import-zotero DIR FILE.bib (import-zotero-export)", &import_zotero_export},
};

}  // namespace
}  // namespace vesk::core
