#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vesk/app/dispatch/dialogs.hpp"
#include "vesk/app/dispatch/state.hpp"
#include "vesk/app/window/window_caption.hpp"
#include "vesk/base/error.hpp"

// The application as the commands see it: its three states and the facilities
// of the layer that runs it (the window, or a test harness in its place).
namespace vesk::app {

// Adds a path to the suite's recent-documents list of an application kind.
using RecordRecentDocument = std::function<Result<void>(
    std::string_view kind, const std::filesystem::path& path, std::string_view title)>;

class App {
 public:
  App() = default;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  Open open;
  PendingSignIn pending_sign_in;
  Syncing syncing{false};

  // Set by the layer before the first command; left empty, its step is skipped.
  RecordRecentDocument record_recent_document;
  // Shows file dialogs; none until the layer installs one.
  DialogFacility* dialogs = nullptr;
  // The window's caption for the title-bar commands; none without a window.
  WindowCaption* caption = nullptr;
  // The framework's version text that About shows; the window layer knows it.
  std::string framework_version;
  // The default library read before the page asked for it, until an open takes
  // its place (read_default_library_ahead).
  Poisonable<std::shared_ptr<cite::LibraryHandle>> read_ahead;

  // The time every edit is stamped with: platform::unix_time_ms(), unless a
  // test fixed it.
  std::uint64_t now() const;
  void fix_clock(std::uint64_t ms);

 private:
  std::atomic<bool> fixed_{false};
  std::atomic<std::uint64_t> fixed_ms_{0};
};

}  // namespace vesk::app
