#pragma once

#include <string>

#include "vesk/app/dispatch/command.hpp"
#include "vesk/app/window/assets.hpp"

// A page that checks itself in the real window. It calls "report" with one
// line per check and "done" at its end; the process then exits 0 only when
// done said ok and no line began with "FAIL".
namespace vesk::webview::testing {

// Adds the page's "report" and "done" commands to `table`.
void add_check_commands(app::CommandTable& table);

// Adds "kill_page_process", which kills the page's web process as a crash
// would (SIGKILL, so no answer comes), and "page_was_killed", true once it has.
void add_restart_commands(app::CommandTable& table);

// Opens the window on `page` of `assets`, its calls going to `table`, and runs
// it until the page is done or `seconds` have passed. Returns the exit code
// when the page could not run or the window closed first.
int run_check_page(int argc, char** argv, const app::CommandTable& table,
                   const app::AssetSet& assets, std::string page, const char* data_dir,
                   int seconds);

}  // namespace vesk::webview::testing
