#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "vesk/app/dispatch/dialogs.hpp"
#include "vesk/app/dispatch/dispatcher.hpp"
#include "vesk/app/window/app_context.hpp"
#include "vesk/app/window/assets.hpp"
#include "vesk/app/window/window_caption.hpp"
#include "vesk/base/error.hpp"

// The desktop window over GTK 3 and WebKitGTK: one window "main" whose web view
// shows the embedded front end from the secure scheme veskcite://app/, and the
// one bridge by which the page calls the backend. Every function here runs on
// the main thread unless it says otherwise.
namespace vesk::webview {

// The address of the page and the origin that counts as ours.
inline constexpr std::string_view kScheme = "veskcite";
inline constexpr std::string_view kOrigin = "veskcite://app";

// Hands the page's call of an application command to the application. It runs
// on the main thread and answers through the call's reply, from any thread.
using CommandSink = std::function<void(app::Call call)>;

// The toolkit's name and version text that About shows ("WebKitGTK 2.50.6, GTK 3.24.38").
std::string framework_version();

// Connects to the display. Failure: the toolkit's sentence ("cannot open display").
Result<void> init_toolkit(int& argc, char**& argv);

struct WindowOptions {
  const app::AppContext* context = nullptr;  // must outlive the window
  const app::AssetSet* assets = nullptr;     // likewise
  std::filesystem::path data_dir;            // the web view's storage, kept across starts
  CommandSink commands;
  // Called once, when the window is first mapped and its frame is known.
  std::function<void()> on_first_map;
};

// The monitor and window facts that fitting needs, in physical pixels.
struct WindowGeometry {
  int work_x = 0, work_y = 0;
  unsigned work_width = 0, work_height = 0;
  int scale = 1;
  unsigned inner_width = 0, inner_height = 0;
  unsigned outer_width = 0, outer_height = 0;
};

class MainWindow {
 public:
  static Result<std::unique_ptr<MainWindow>> open(WindowOptions options);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  // Runs the main loop until the window is closed.
  void run();

  // Nothing when the window or its monitor cannot be read.
  std::optional<WindowGeometry> geometry() const;
  void set_inner_size(unsigned width, unsigned height);  // physical pixels
  void move_outer(int x, int y);
  void maximize();

  // Native file dialogs, shown from any thread without a nested loop.
  app::DialogFacility& dialogs();
  // The caption for the title-bar commands, on the main thread.
  app::WindowCaption& caption();

  struct Impl;

 private:
  explicit MainWindow(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vesk::webview
