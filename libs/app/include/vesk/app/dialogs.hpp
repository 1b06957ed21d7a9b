#pragma once

#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// File dialogs as the commands ask for them. The layer that runs the
// application shows them (native dialogs in the window, scripted answers in
// tests); a command waits for the answer on a task, holding no state lock.
namespace vesk::app {

struct DialogRequest {
  enum class Kind { Folder, Open, Save };

  Kind kind = Kind::Open;
  std::string title;
  std::optional<std::string> default_name;  // Save only
  // (label, extensions without the dot), in the order shown.
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
};

// The chosen path as text (what is not Unicode replaced by U+FFFD), or none
// when the person cancelled.
using DialogAnswer = std::optional<std::string>;

class DialogFacility {
 public:
  virtual ~DialogFacility() = default;
  // Shows the dialog and returns at once. The answer is sent once into `sender`
  // from any thread; a dialog that ends without one drops the sender, which its
  // waiter reads as a broken channel.
  virtual void show(DialogRequest request, std::promise<DialogAnswer> sender) = 0;
};

}  // namespace vesk::app
