// The library page once in the real window: the embedded front end with a
// check script added, the real window commands and two test commands. The page
// reports one line per check.
//   page_it DATA_DIR WORKS [restart]
#include <iostream>
#include <string>

#include "check_page.hpp"
#include "vesk/app/commands/window_commands.hpp"

namespace vesk::app {
const AssetSet& page_check_assets();
}

int main(int argc, char** argv) {
  using namespace vesk;
  if (argc < 3) {
    std::cerr << "usage: page_it DATA_DIR WORKS\n";
    return 2;
  }
  static const app::CommandTable table = [] {
    app::CommandTable t = app::window_commands();
    webview::testing::add_check_commands(t);
    webview::testing::add_restart_commands(t);
    return t;
  }();
  // "restart": the page's process is killed once the works are listed.
  const bool restart = argc > 3 && std::string(argv[3]) == "restart";
  return webview::testing::run_check_page(
      argc, argv, table, app::page_check_assets(),
      std::string("index.html?works=") + argv[2] + (restart ? "&restart=1" : ""), argv[1], 90);
}
