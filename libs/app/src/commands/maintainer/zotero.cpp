// Zotero's BibTeX exports, with the files they name.
#include "commands/maintainer/maintainer.hpp"
#include "vesk/cite/curation/zotero_import.hpp"

namespace vesk::app::maintainer {
namespace {

// Opens the library at "dir" and imports the export at "file", stamped with the app's time. Each
// of the four result members goes into the reply under its own name.
Result<OrderedJson> import_zotero_export(App& app, const Json& args) {
  auto library = open_dir(args);
  if (!library) return library.error();
  auto result = cite::import_zotero_export(*library, text_arg(args, "file"), app.now());
  if (!result) return result.error();
  return OrderedJson{{"added", result->added},
                     {"attached", result->attached},
                     {"missing", result->missing},
                     {"problems", result->problems}};
}

Result<OrderedJson> parse_zotero_file_field(App&, const Json& args) {
  OrderedJson files = OrderedJson::array();
  // Each file named in the field text becomes {description, path, media_type}, in the order the
  // parser returns them.
  for (const cite::ZoteroFile& file : cite::parse_zotero_file_field(text_arg(args, "text"))) {
    files.push_back(
        {{"description", file.description}, {"path", file.path}, {"media_type", file.media_type}});
  }
  return files;
}

}  // namespace

void add_zotero_commands(CommandTable& table) {
  // Both names share one argument list, so import-zotero and import-zotero-export take the same
  // DIR and FILE and run the same function.
  const std::vector<Arg> args = {text("dir"), text("file")};
  table.add(
      {"import-zotero-export", "import-zotero-export DIR FILE.bib", args, &import_zotero_export});
  table.add({"parse-zotero-file-field",
             "parse-zotero-file-field TEXT",
             {text("text")},
             &parse_zotero_file_field});
  // The shorter name maintainers know it by.
  table.add({"import-zotero", "import-zotero DIR FILE.bib (import-zotero-export)", args,
             &import_zotero_export});
}

}  // namespace vesk::app::maintainer
