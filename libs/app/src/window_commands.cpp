#include "vesk/app/window_commands.hpp"

#include "vesk/app/citation_commands.hpp"
#include "vesk/app/library_commands.hpp"
#include "vesk/app/settings_commands.hpp"
#include "vesk/app/work_commands.hpp"

namespace vesk::app {
namespace {

// The commands whose bodies come with later parts of the program: here with
// their arguments, so that a call is checked as it will be.
void add_unbuilt_commands(CommandTable& table) {
  const Mode async = Mode::Async;
  // Collections and tags.
  table.add({"list_collections", "", {}});
  table.add({"create_collection", "", {text("name"), text("kind"), text_or_null("color")}});
  table.add({"add_to_collection", "", {text("collection"), text("work")}});
  table.add({"rename_collection", "", {text("collection"), text("name")}});
  table.add({"delete_collection", "", {text("collection")}});
  table.add({"set_collection_color", "", {text("collection"), text_or_null("color")}});
  table.add({"remove_from_collection", "", {text("collection"), text("work")}});
  // Duplicates.
  table.add({"list_duplicates", "", {}});
  table.add({"merge_duplicates", "", {pair_list("pairs")}});
  table.add({"split_merge", "", {text("a"), text("b")}});
  table.add({"keep_separate", "", {text("a"), text("b")}});
  // Choosing a library.
  table.add({"use_library", "", {text("id")}});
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
  table.add({"install_writer_extension", "", {}, nullptr, async});
  table.add({"writer_extension_installed", "", {}, nullptr, async});
  // Sync and sign-in.
  table.add({"sync_now", "", {}, nullptr, async});
  table.add({"begin_sign_in", "", {}, nullptr, async});
  table.add({"await_sign_in", "", {}, nullptr, async});
  table.add({"account_exchange", "", {text("code"), text("verifier")}, nullptr, async});
  table.add({"account_whoami", "", {}, nullptr, async});
  table.add({"account_destinations", "", {}, nullptr, async});
  table.add({"account_sign_out", "", {}, nullptr, async});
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
  add_unbuilt_commands(table);
  add_settings_commands(table);
  add_citation_commands(table);
  return table;
}

}  // namespace

const CommandTable& window_commands() {
  static const CommandTable table = build();
  return table;
}

}  // namespace vesk::app
