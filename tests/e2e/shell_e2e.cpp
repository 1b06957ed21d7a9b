// The real window with the real commands, on the program's own page with one
// more script that drives it and reports what it shows.
//   shell_e2e OUT_DIR CASE
// The driver script reports through two commands of this program alone:
// e2e_report {name, text} writes OUT_DIR/NAME, and e2e_done {code} ends the
// program with that exit code. Every other call's reply or rejection is
// appended to OUT_DIR/replies.log, so a test can search what the page got.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

#include "vesk/app/commands/window_commands.hpp"
#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/dispatch/dispatcher.hpp"
#include "vesk/app/window/app_context.hpp"
#include "vesk/webview/main_window.hpp"

namespace vesk::app {
const AssetSet& e2e_page_assets();
}

namespace {

using namespace vesk;
namespace fs = std::filesystem;

fs::path out_dir;
std::mutex log_mutex;

void log_reply(const std::string& name, const Result<std::string>& reply) {
  std::lock_guard hold(log_mutex);
  std::ofstream log(out_dir / "replies.log", std::ios::app);
  log << name << '\t' << (reply ? "ok " + *reply : "err " + reply.error().text) << '\n';
}

// Only plain names: a report never writes outside OUT_DIR.
bool plain_name(const std::string& name) {
  if (name.empty() || name.size() > 40) return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

bool handle_driver(app::Call& call) {
  if (call.name == "e2e_report") {
    const std::string name = call.args.value("name", "");
    if (!plain_name(name)) {
      call.reply.reject("e2e_report needs a plain name");
      return true;
    }
    std::ofstream(out_dir / name, std::ios::binary) << call.args.value("text", "");
    call.reply.resolve(app::OrderedJson(nullptr));
    return true;
  }
  if (call.name == "e2e_done") {
    std::fflush(nullptr);
    _exit(call.args.value("code", 1));
  }
  return false;
}

// The title-bar commands reach the window through App::caption where the
// window offers one; a build without it keeps the system caption.
template <class App, class Window>
void attach_caption(App& app, Window& window) {
  if constexpr (requires { app.caption = &window.caption(); }) app.caption = &window.caption();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: shell_e2e OUT_DIR CASE\n";
    return 2;
  }
  out_dir = argv[1];
  const std::string which = argv[2];
  fs::create_directories(out_dir);
  if (auto ok = webview::init_toolkit(argc, argv); !ok) {
    std::cerr << ok.error().text << "\n";
    return 2;
  }
  static app::App app;
  static app::Dispatcher dispatcher(app, app::window_commands());
  static app::AppContext context = app::build_app_context();
  context.window.page = "e2e.html?case=" + which;
  webview::WindowOptions options;
  options.context = &context;
  options.assets = &app::e2e_page_assets();
  options.data_dir = out_dir / "webview";
  options.commands = [](app::Call call) {
    if (handle_driver(call)) return;
    auto page = std::make_shared<app::Reply>(std::move(call.reply));
    const std::string name = call.name;
    call.reply = app::Reply([page, name](Result<std::string> reply) {
      log_reply(name, reply);
      if (reply) {
        page->resolve(app::OrderedJson::parse(*reply));
      } else {
        page->reject(reply.error().text);
      }
    });
    if (!dispatcher.dispatch(call)) call.reply.reject(app::not_found_sentence(call.name));
  };
  auto window = webview::MainWindow::open(std::move(options));
  if (!window) {
    std::cerr << window.error().text << "\n";
    return 2;
  }
  app.dialogs = &(*window)->dialogs();
  attach_caption(app, **window);
  (*window)->run();
  std::fflush(nullptr);
  // Tasks may still wait in a call: no destructor runs under them.
  _exit(0);
}
