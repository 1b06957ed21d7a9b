#include "check_page.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include <gtk/gtk.h>

#include "vesk/app/app.hpp"
#include "vesk/app/app_context.hpp"
#include "vesk/app/dispatcher.hpp"
#include "vesk/webview/main_window.hpp"

namespace vesk::webview::testing {
namespace {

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

}  // namespace

void add_check_commands(app::CommandTable& table) {
  table.add({"report", "report line", {app::text("line")}, report});
  table.add({"done", "done ok", {app::boolean("ok")}, done});
}

int run_check_page(int argc, char** argv, const app::CommandTable& table,
                   const app::AssetSet& assets, std::string page, const char* data_dir,
                   int seconds) {
  if (auto ok = init_toolkit(argc, argv); !ok) {
    std::cerr << ok.error().text << "\n";
    return 2;
  }
  // The window's command callback captures nothing, so what it reaches lives here.
  static app::App app;
  static app::Dispatcher dispatcher(app, table);
  app::AppContext context = app::build_app_context();
  context.window.page = std::move(page);
  WindowOptions options;
  options.context = &context;
  options.assets = &assets;
  options.data_dir = data_dir;
  options.commands = [](app::Call call) {
    if (!dispatcher.dispatch(call)) call.reply.reject(app::not_found_sentence(call.name));
  };
  auto window = MainWindow::open(std::move(options));
  if (!window) {
    std::cerr << window.error().text << "\n";
    return 2;
  }
  app.dialogs = &(*window)->dialogs();
  g_timeout_add_seconds(
      static_cast<guint>(seconds),
      [](gpointer limit) -> gboolean {
        std::cout << "FAIL the page did not finish within " << GPOINTER_TO_INT(limit) << " s"
                  << std::endl;
        _exit(1);
      },
      GINT_TO_POINTER(seconds));
  (*window)->run();
  std::cout << "FAIL the window closed before the page finished" << std::endl;
  return 1;
}

}  // namespace vesk::webview::testing
