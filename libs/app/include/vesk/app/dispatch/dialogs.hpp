#pragma once

#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/base/error.hpp"

// File dialogs as the commands ask for them. The layer that runs the
// application shows them (native dialogs in the window, scripted answers in
// tests); a command waits for the answer on a task, holding no state lock.
namespace vesk::app {

class App;

struct DialogRequest {
  enum class Kind { Folder, Open, Save };

  Kind kind = Kind::Open;
  std::string title;
  std::optional<std::string> default_name;  // Save only
  // (label, extensions without the dot), in the order shown.
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

// The chosen path as the file system names it (on Linux any bytes, so never
// carried as text), or none when the person cancelled.
using DialogAnswer = std::optional<std::filesystem::path>;

class DialogFacility {
 public:
  virtual ~DialogFacility() = default;
  // Shows the dialog and returns at once. The answer is sent once into `sender`
  // from any thread; a dialog that ends without one drops the sender, which its
  // waiter reads as a broken channel. An exception stored in `sender` says the
  // dialog itself failed.
  virtual void show(DialogRequest request, std::promise<DialogAnswer> sender) = 0;
};

// The prefixes of the two ways a wait for a dialog fails.
inline constexpr std::string_view kDialogChannelError = "Dialog channel error: ";
inline constexpr std::string_view kDialogTaskError = "Dialog task error: ";

// Blocks this thread until `receiver` holds the dialog's answer. A sender
// dropped unanswered gives "Dialog channel error: " and the channel's words; a
// failure the sender stored gives "Dialog task error: " and its words.
Result<DialogAnswer> await_dialog_answer(std::future<DialogAnswer> receiver);

// Shows `request` with the app's facility and waits for the answer on this
// thread (a task's: never the window's). With no facility installed, the
// channel is broken at once. The caller must hold no state lock.
Result<DialogAnswer> ask_dialog(App& app, DialogRequest request);

}  // namespace vesk::app
