#include "vesk/webview/run_app.hpp"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string_view>
#include <thread>

#include "vesk/app/commands/library_commands.hpp"
#include "vesk/app/commands/window_commands.hpp"
#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/dispatch/dispatcher.hpp"
#include "vesk/app/window/app_context.hpp"
#include "vesk/app/window/assets.hpp"
#include "vesk/app/window/window_fit.hpp"
#include "vesk/cite/citing/csl_processor.hpp"
#include "vesk/cite/curation/adding.hpp"
#include "vesk/platform/app_data.hpp"
#include "vesk/service/listener.hpp"
#include "vesk/signin/person_name.hpp"
#include "vesk/suite/recent_documents.hpp"
#include "vesk/webview/main_window.hpp"

namespace vesk::webview {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

[[noreturn]] void fail(const std::string& description) {
  std::cerr << "error while running VeskCite: " << description << "\n";
  std::fflush(nullptr);
  _exit(101);
}

// The context is built on a thread with a stack of its own size, as the
// program's configuration always was.
std::optional<app::AppContext> build_context_on_thread() {
  struct Slot {
    std::optional<app::AppContext> context;
  } slot;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::nullopt;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attributes, kContextStack) == 0 &&
                       pthread_create(
                           &thread, &attributes,
                           [](void* data) -> void* {
                             static_cast<Slot*>(data)->context = app::build_app_context();
                             return nullptr;
                           },
                           &slot) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) {
    std::cerr << "unable to create thread with 8MiB stack\n";
    std::fflush(nullptr);
    _exit(101);
  }
  pthread_join(thread, nullptr);
  return std::move(slot.context);
}

// Shrinks a window that is larger than its monitor's work area and centres it
// (maximises it under Wayland, where it cannot be placed). Failures leave it be.
void fit_main_window(MainWindow& window) {
  auto g = window.geometry();
  if (!g) return;
  const app::FitLimits limits = app::fit_limits(g->scale);
  const bool wayland = app::is_wayland();
  const app::WindowFit fit = app::fit_window_size(
      wayland, g->inner_width, g->inner_height, g->outer_width, g->outer_height, g->work_width,
      g->work_height, limits.min_width, limits.min_height, limits.margin);
  switch (fit.kind) {
    case app::WindowFit::Kind::unchanged:
      return;
    case app::WindowFit::Kind::resize_and_centre: {
      const unsigned frame_w =
          g->outer_width > g->inner_width ? g->outer_width - g->inner_width : 0;
      const unsigned frame_h =
          g->outer_height > g->inner_height ? g->outer_height - g->inner_height : 0;
      window.set_inner_size(fit.width, fit.height);
      const app::WindowPosition at =
          app::centre_position(g->work_x, g->work_y, g->work_width, g->work_height, frame_w,
                               frame_h, fit.width, fit.height);
      window.move_outer(at.x, at.y);
      return;
    }
    case app::WindowFit::Kind::resize_and_maximize:
      window.set_inner_size(fit.width, fit.height);
      window.maximize();
      return;
  }
}

}  // namespace

int run_app(int argc, char** argv) {
  // Before WebKit starts any JavaScript in this process.
  cite::prepare_csl_processor();
  // Only the exact word selects the service: a launcher that passes a file or
  // a flag of its own still gets the window, and the rest is not read.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--service") service::run_service_forever();
  }

  // When another copy of the program holds the port, that copy serves the
  // word processors; this window goes on without a service of its own.
  (void)service::start_service(service::kServicePort,
                               service::service_config(service::kServicePort));

  static app::App app;
  // The page's first command opens the default library: it is read meanwhile.
  std::thread([] { app::read_default_library_ahead(app); }).detach();
  std::optional<app::AppContext> context = build_context_on_thread();
  if (!context) fail("the generated context failed during creation");
  if (auto started = init_toolkit(argc, argv); !started) fail(started.error().text);

  app.framework_version = framework_version();
  app.record_recent_document = [](std::string_view kind, const std::filesystem::path& path,
                                  std::string_view title) {
    return suite::record_recent_document(kind, path, title);
  };
  static app::Dispatcher dispatcher(app, app::window_commands());
  WindowOptions options;
  options.context = &*context;
  options.assets = &app::embedded_assets();
  if (auto folder = platform::local_app_data_folder()) {
    options.data_dir = *folder / "org.veskoffice.cite" / "webview";
  }
  options.commands = [](app::Call call) {
    if (!dispatcher.dispatch(call)) call.reply.reject(app::not_found_sentence(call.name));
  };
  MainWindow* shown = nullptr;
  options.on_first_map = [&shown] {
    if (shown) fit_main_window(*shown);
  };
  auto window = MainWindow::open(std::move(options));
  if (!window) fail(window.error().text);
  shown = window->get();
  app.dialogs = &(*window)->dialogs();
  app.caption = &(*window)->caption();
  // Before the loop runs, so before the page's first command.
  cite::set_name_source([] { return signin::saver_identity(); });
  (*window)->run();
  std::fflush(nullptr);
  // Tasks may still wait in a dialog or a call: no destructor runs under them.
  _exit(0);
}

}  // namespace vesk::webview
