#include "vesk/app/commands/sign_in_commands.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "vesk/app/dispatch/app.hpp"
#include "vesk/signin/callback_listener.hpp"

namespace vesk::app {
namespace {

// The listener between begin_sign_in and await_sign_in. Dropping it closes
// the port, so the browser of an abandoned sign-in finds nobody.
class ParkedListener final : public SignInListener {
 public:
  explicit ParkedListener(std::unique_ptr<platform::CallbackListener> listener)
      : listener_(std::move(listener)) {}
  std::unique_ptr<platform::CallbackListener> take() { return std::move(listener_); }

 private:
  std::unique_ptr<platform::CallbackListener> listener_;
};

// Replaces a parked listener: its sign-in can no longer complete. A broken
// state rejects, and the new listener closes as it goes.
Result<OrderedJson> begin_sign_in(App& app, const Json&) {
  auto opened = signin::listen_for_sign_in();
  if (!opened) return std::move(opened).error();
  auto guard = app.pending_sign_in.lock();
  if (!guard) return std::move(guard).error();
  **guard = std::make_unique<ParkedListener>(std::move(opened->listener));
  return OrderedJson(opened->port);
}

// The state is held only to take the listener out, so cancel_sign_in and a
// new begin_sign_in never wait on this wait; the listener is this wait's alone.
Result<OrderedJson> await_sign_in(App& app, const Json&) {
  std::unique_ptr<platform::CallbackListener> listener;
  {
    auto guard = app.pending_sign_in.lock();
    if (!guard) return std::move(guard).error();
    std::unique_ptr<SignInListener> parked = std::move(**guard);
    if (auto* ours = dynamic_cast<ParkedListener*>(parked.get())) listener = ours->take();
  }
  if (!listener) return CiteError::message("the sign-in was not started");
  try {
    auto callback = signin::await_browser_callback(std::move(listener));
    if (!callback) return std::move(callback).error();
    return signin::callback_json(*callback);
  } catch (const std::exception& e) {
    return CiteError::message(std::string("the sign-in task failed: ") + e.what());
  }
}

}  // namespace

void add_sign_in_commands(CommandTable& table) {
  const Mode async = Mode::Async;
  table.add({"begin_sign_in", "", {}, &begin_sign_in, async});
  table.add({"await_sign_in", "", {}, &await_sign_in, async});
}

}  // namespace vesk::app
