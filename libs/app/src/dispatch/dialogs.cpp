/*
 * Shows a dialog through the app's dialog host and blocks until its answer arrives through a
 * promise and future pair. A broken channel or a thrown exception becomes a CiteError instead of
 * an answer.
 */
#include "vesk/app/dispatch/dialogs.hpp"

#include <exception>

#include "vesk/app/dispatch/app.hpp"

namespace vesk::app {

Result<DialogAnswer> await_dialog_answer(std::future<DialogAnswer> receiver) {
  try {
    return receiver.get();
  } catch (const std::future_error& e) {
    // A promise destroyed unanswered, as when no host exists, surfaces here as a future_error.
    return CiteError::message(std::string(kDialogChannelError) + e.what());
  } catch (const std::exception& e) {
    return CiteError::message(std::string(kDialogTaskError) + e.what());
  } catch (...) {
    return CiteError::message(std::string(kDialogTaskError) + "the dialog failed");
  }
}

Result<DialogAnswer> ask_dialog(App& app, DialogRequest request) {
  std::promise<DialogAnswer> sender;
  std::future<DialogAnswer> receiver = sender.get_future();
  if (app.dialogs) {
    app.dialogs->show(std::move(request), std::move(sender));
  } else {
    // Nothing can show it: the sender goes unanswered, as a dialog closed
    // without a response would.
    std::promise<DialogAnswer> dropped = std::move(sender);
  }
  return await_dialog_answer(std::move(receiver));
}

}  // namespace vesk::app
