/*
 * Runs a page that checks itself in the real window and turns what it reports into the process's
 * exit code. The page calls "report" for each check and "done" at its end; both share the failures
 * counter, and "done" ends the process at once. The restart commands find WebKit web processes
 * below this one by reading /proc, kill them with SIGKILL and remember that they did.
 * run_check_page builds the dispatcher, opens the window on the page, arms a time limit and runs
 * the window's loop, which only returns if the window closes first.
 */
#include "check_page.hpp"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>

#include <gtk/gtk.h>

#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/dispatch/dispatcher.hpp"
#include "vesk/app/window/app_context.hpp"
#include "vesk/webview/main_window.hpp"

namespace vesk::webview::testing {
namespace {

// Counts report lines that begin with FAIL plus a "done" whose ok is false; it is read only when
// "done" exits.
int failures = 0;

Result<app::OrderedJson> report(app::App&, const Json& args) {
  const std::string line = args.at("line").get<std::string>();
  if (line.starts_with("FAIL")) ++failures;
  // std::endl flushes each line, so what was printed survives the _exit in "done" or in the timer.
  std::cout << line << std::endl;
  return app::OrderedJson(nullptr);
}

Result<app::OrderedJson> done(app::App&, const Json& args) {
  if (!args.at("ok").get<bool>()) ++failures;
  if (args.contains("error")) std::cout << "FAIL " << args["error"].get<std::string>() << "\n";
  std::fflush(nullptr);
  // _exit skips destructors and stdio flushing, hence the fflush first. Two FAIL reports followed
  // by done ok true still exit 1.
  _exit(failures == 0 ? 0 : 1);
}

// Set only after signals were sent; page_was_killed returns it.
bool killed = false;

// The processes below this one whose name is WebKit's web process (through
// the sandbox's launcher, if any), from /proc.
std::vector<pid_t> web_processes() {
  // Maps each parent pid to its children, built from every process's stat line.
  std::map<pid_t, std::vector<pid_t>> children;
  std::map<pid_t, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    // A process that ends between the listing and the read gives no line and is skipped.
    if (!std::getline(in, line)) continue;
    // pid (comm) state ppid ...; comm may hold spaces and parentheses.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    // close + 2 steps over ") " to the state field, then the parent pid follows: "123 (a b) S 45
    // ..." gives state 'S' and parent 45.
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    const pid_t pid = std::stoi(name);
    children[parent].push_back(pid);
    names[pid] = line.substr(open + 1, close - open - 1);
  }
  std::vector<pid_t> found;
  // Depth-first walk from this process; seen keeps a pid from being visited twice.
  std::vector<pid_t> stack = {::getpid()};
  std::set<pid_t> seen;
  while (!stack.empty()) {
    const pid_t at = stack.back();
    stack.pop_back();
    if (!seen.insert(at).second) continue;
    for (pid_t child : children[at]) {
      // /proc truncates comm to 15 characters, so the prefix is the truncated name. Every child is
      // pushed, so matches below a launcher are found too.
      if (names[child].starts_with("WebKitWebProces")) found.push_back(child);
      stack.push_back(child);
    }
  }
  return found;
}

Result<app::OrderedJson> kill_page_process(app::App&, const Json&) {
  const std::vector<pid_t> found = web_processes();
  // With nothing to kill, killed stays false and the call is rejected.
  if (found.empty()) return CiteError::message("no web process was found");
  killed = true;
  for (pid_t pid : found) ::kill(pid, SIGKILL);
  return app::OrderedJson(nullptr);
}

Result<app::OrderedJson> page_was_killed(app::App&, const Json&) {
  return app::OrderedJson(killed);
}

}  // namespace

void add_restart_commands(app::CommandTable& table) {
  table.add({"kill_page_process", "kill_page_process", {}, kill_page_process});
  table.add({"page_was_killed", "page_was_killed", {}, page_was_killed});
}

void add_check_commands(app::CommandTable& table) {
  table.add({"report", "report line", {app::text("line")}, report});
  table.add({"done", "done ok", {app::boolean("ok")}, done});
}

int run_check_page(int argc, char** argv, const app::CommandTable& table,
                   const app::AssetSet& assets, std::string page, const char* data_dir,
                   int seconds) {
  // Setup failures return 2, apart from the 1 that means a check failed.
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
    // An unknown name is rejected with the not-found sentence, so the page never waits on a call
    // that nothing answers.
    if (!dispatcher.dispatch(call)) call.reply.reject(app::not_found_sentence(call.name));
  };
  auto window = MainWindow::open(std::move(options));
  if (!window) {
    std::cerr << window.error().text << "\n";
    return 2;
  }
  // The dialogs belong to the window, so they can only be given to the app once it has opened.
  app.dialogs = &(*window)->dialogs();
  // One-shot timer: after seconds it prints a FAIL line and exits 1. The limit travels through the
  // pointer argument because the callback captures nothing.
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
