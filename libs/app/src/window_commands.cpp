#include "vesk/app/window_commands.hpp"

#include "vesk/app/account_commands.hpp"
#include "vesk/app/citation_commands.hpp"
#include "vesk/app/collection_commands.hpp"
#include "vesk/app/duplicate_commands.hpp"
#include "vesk/app/library_commands.hpp"
#include "vesk/app/settings_commands.hpp"
#include "vesk/app/sign_in_commands.hpp"
#include "vesk/app/sync_commands.hpp"
#include "vesk/app/work_commands.hpp"
#include "vesk/office/writer_extension.hpp"

namespace vesk::app {
namespace {

// The Writer extension: both wait for LibreOffice's tool, so they run as tasks.
Result<OrderedJson> writer_extension_installed_body(App&, const Json&) {
  return OrderedJson::parse(office::writer_extension_installed().dump());
}

Result<OrderedJson> install_writer_extension_body(App&, const Json&) {
  auto installed = office::install_writer_extension();
  if (!installed) return std::move(installed).error();
  return OrderedJson::parse(installed->dump());
}

// The commands whose bodies come with later parts of the program: here with
// their arguments, so that a call is checked as it will be.
void add_unbuilt_commands(CommandTable& table) {
  const Mode async = Mode::Async;
  // Choosing a library.
  table.add({"open_library_dialog", "", {}, nullptr, async});
  // Attachments.
  table.add({"list_attachments", "", {text("id")}});
  table.add({"open_attachment", "", {text("attachment")}});
  table.add({"detach_attachment", "", {text("attachment")}});
  table.add({"attach_file_dialog", "", {text("id")}, nullptr, async});
  // Settings, account and shell.
  table.add({"titlebar_max_hovered", "", {}});
  // Citations, export and import.
  table.add({"export_bibtex_dialog", "", {text_list("ids")}, nullptr, async});
  table.add({"import_bibtex_dialog", "", {}, nullptr, async});
  table.add({"import_zotero_dialog", "", {}, nullptr, async});
  // The run-at-login item and the Writer extension.
  table.add({"connection_at_login", "", {}});
  table.add({"set_connection_at_login", "", {boolean("on")}});
  table.add({"install_writer_extension", "install_writer_extension", {},
             install_writer_extension_body, async});
  table.add({"writer_extension_installed", "writer_extension_installed", {},
             writer_extension_installed_body, async});
  // The integrated title bar.
  table.add({"titlebar_appearance", "", {}});
  table.add({"titlebar_install", "", {}});
  table.add({"titlebar_set_max_button",
             "",
             {number("x"), number("y"), number("width"), number("height")}});
}

CommandTable build() {
  CommandTable table;
  add_work_commands(table);
  add_library_choice_commands(table);
  add_collection_commands(table);
  add_duplicate_commands(table);
  add_unbuilt_commands(table);
  add_settings_commands(table);
  add_account_commands(table);
  add_sign_in_commands(table);
  add_sync_commands(table);
  add_citation_commands(table);
  return table;
}

}  // namespace

const CommandTable& window_commands() {
  static const CommandTable table = build();
  return table;
}

}  // namespace vesk::app
