// The library page once in the real window: the embedded front end with a
// check script added, the real window commands and two test commands. The page
// reports one line per check.
//   page_it DATA_DIR WORKS
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include <gtk/gtk.h>

#include "vesk/app/app.hpp"
#include "vesk/app/app_context.hpp"
#include "vesk/app/command.hpp"
#include "vesk/app/dispatcher.hpp"
#include "vesk/app/window_commands.hpp"
#include "vesk/webview/main_window.hpp"

namespace vesk::app {
const AssetSet& page_check_assets();
}

namespace {

using namespace vesk;

int failures = 0;

Result<app::OrderedJson> report(app::App&, const Json& args) {
  const std::string line = args.at("line").get<std::string>();
  if (line.starts_with("FAIL")) ++failures;
  std::cout << line << std::endl;
  return app::OrderedJson(nullptr);
}

Result<app::OrderedJson> done(app::App&, const Json& args) {
  if (!args.at("ok").get<bool>()) ++failures;
  if (args.contains("error")) std::cout << "FAIL " << args["error"].get<std::string>() << "\n";
  std::fflush(nullptr);
  _exit(failures == 0 ? 0 : 1);
}

const app::CommandTable& check_table() {
  static const app::CommandTable table = [] {
    app::CommandTable t = app::window_commands();
    t.add({"report", "report line", {app::text("line")}, report});
    t.add({"done", "done ok", {app::boolean("ok")}, done});
    return t;
  }();
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: page_it DATA_DIR WORKS\n";
    return 2;
  }
  if (auto ok = webview::init_toolkit(argc, argv); !ok) {
    std::cerr << ok.error().text << "\n";
    return 2;
  }
  static app::App app;
  static app::Dispatcher dispatcher(app, check_table());
  app::AppContext context = app::build_app_context();
  context.window.page = std::string("index.html?works=") + argv[2];
  webview::WindowOptions options;
  options.context = &context;
  options.assets = &app::page_check_assets();
  options.data_dir = argv[1];
  options.commands = [](app::Call call) {
    if (!dispatcher.dispatch(call)) call.reply.reject(app::not_found_sentence(call.name));
  };
  auto window = webview::MainWindow::open(std::move(options));
  if (!window) {
    std::cerr << window.error().text << "\n";
    return 2;
  }
  app.dialogs = &(*window)->dialogs();
  g_timeout_add_seconds(
      90,
      [](gpointer) -> gboolean {
        std::cout << "FAIL the page did not finish within 90 s" << std::endl;
        _exit(1);
      },
      nullptr);
  (*window)->run();
  std::cout << "FAIL the window closed before the page finished" << std::endl;
  return 1;
}
