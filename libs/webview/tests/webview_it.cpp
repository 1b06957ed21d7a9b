// The bridge under a real display: a test page on the scheme runs its cases
// against a dispatcher with a small table and reports one line per case.
//   webview_it DATA_DIR [first|second]
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <stdexcept>
#include <string>

#include <gtk/gtk.h>

#include "vesk/app/app.hpp"
#include "vesk/app/app_context.hpp"
#include "vesk/app/command.hpp"
#include "vesk/app/dispatcher.hpp"
#include "vesk/webview/main_window.hpp"

namespace vesk::app {
const AssetSet& test_page_assets();
}

namespace {

using namespace vesk;

int failures = 0;

Result<app::OrderedJson> echo(app::App&, const Json& args) {
  return app::OrderedJson(args.at("value").get<std::string>());
}

Result<app::OrderedJson> throws(app::App&, const Json&) {
  throw std::runtime_error("a test body that throws");
}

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

const app::CommandTable& test_table() {
  static const app::CommandTable table = [] {
    app::CommandTable t;
    t.add({"echo_sync", "echo_sync value", {app::text("value")}, echo});
    t.add({"echo_async", "echo_async value", {app::text("value")}, echo, app::Mode::Async});
    t.add({"throw_async", "throw_async", {}, throws, app::Mode::Async});
    t.add({"report", "report line", {app::text("line")}, report});
    t.add({"done", "done ok", {app::boolean("ok")}, done});
    return t;
  }();
  return table;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: webview_it DATA_DIR [first|second]\n";
    return 2;
  }
  const std::string phase = argc > 2 ? argv[2] : "first";
  if (auto ok = webview::init_toolkit(argc, argv); !ok) {
    std::cerr << ok.error().text << "\n";
    return 2;
  }
  static app::App app;
  static app::Dispatcher dispatcher(app, test_table());
  app::AppContext context = app::build_app_context();
  context.window.page = "index.html?phase=" + phase;
  webview::WindowOptions options;
  options.context = &context;
  options.assets = &app::test_page_assets();
  options.data_dir = argv[1];
  options.commands = [](app::Call call) {
    if (!dispatcher.dispatch(call)) call.reply.reject(app::not_found_sentence(call.name));
  };
  auto window = webview::MainWindow::open(std::move(options));
  if (!window) {
    std::cerr << window.error().text << "\n";
    return 2;
  }
  g_timeout_add_seconds(
      60,
      [](gpointer) -> gboolean {
        std::cout << "FAIL the page did not finish within 60 s" << std::endl;
        _exit(1);
      },
      nullptr);
  (*window)->run();
  std::cout << "FAIL the window closed before the page finished" << std::endl;
  return 1;
}
