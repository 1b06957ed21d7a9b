/*
 * Builds the single command table the window dispatches on, filling it from each command family in
 * turn and adding the two Writer extension commands itself. window_commands builds the table on
 * its first call and keeps it for the life of the program in a function-local static, whose
 * initialization C++ makes thread-safe. CommandTable::add asserts that no name repeats, so two
 * families registering the same name would trip that assertion.
 */
#include "vesk/app/commands/window_commands.hpp"

#include "vesk/app/commands/account_commands.hpp"
#include "vesk/app/commands/attachment_commands.hpp"
#include "vesk/app/commands/citation_commands.hpp"
#include "vesk/app/commands/collection_commands.hpp"
#include "vesk/app/commands/connection_commands.hpp"
#include "vesk/app/commands/duplicate_commands.hpp"
#include "vesk/app/commands/export_commands.hpp"
#include "vesk/app/commands/import_commands.hpp"
#include "vesk/app/commands/library_commands.hpp"
#include "vesk/app/commands/settings_commands.hpp"
#include "vesk/app/commands/sign_in_commands.hpp"
#include "vesk/app/commands/sync_commands.hpp"
#include "vesk/app/commands/titlebar_commands.hpp"
#include "vesk/app/commands/work_commands.hpp"
#include "vesk/office/writer_extension.hpp"

namespace vesk::app {
namespace {

// The Writer extension: both wait for LibreOffice's tool, so they run as tasks.
Result<OrderedJson> writer_extension_installed_body(App&, const Json&) {
  return reply_value(office::writer_extension_installed());
}

Result<OrderedJson> install_writer_extension_body(App&, const Json&) {
  auto installed = office::install_writer_extension();
  if (!installed) return std::move(installed).error();
  return reply_value(*installed);
}

// The Writer extension: installing it and asking whether it is installed.
void add_writer_extension_commands(CommandTable& table) {
  // Mode::Async makes the dispatcher answer these from its task pool, so the calling thread does
  // not wait on them.
  const Mode async = Mode::Async;
  // The Writer extension.
  table.add({"install_writer_extension",
             "install_writer_extension",
             {},
             install_writer_extension_body,
             async});
  table.add({"writer_extension_installed",
             "writer_extension_installed",
             {},
             writer_extension_installed_body,
             async});
}

// The order of these calls sets the order in which find searches. A name added twice fails add's
// assertion.
CommandTable build() {
  CommandTable table;
  add_work_commands(table);
  add_library_choice_commands(table);
  add_attachment_commands(table);
  add_collection_commands(table);
  add_duplicate_commands(table);
  add_writer_extension_commands(table);
  add_settings_commands(table);
  add_titlebar_commands(table);
  add_account_commands(table);
  add_connection_commands(table);
  add_sign_in_commands(table);
  add_sync_commands(table);
  add_citation_commands(table);
  add_export_commands(table);
  add_import_commands(table);
  return table;
}

}  // namespace

const CommandTable& window_commands() {
  // Built once, on the first call; every later call returns the same table.
  static const CommandTable table = build();
  return table;
}

}  // namespace vesk::app
