#pragma once

// The program's start: the local service alone with "--service", else the
// window on the default library.
namespace vesk::webview {

// Returns the exit status; the window's run ends the process itself once its
// loop is over (worker threads may still wait in a dialog or a call).
int run_app(int argc, char** argv);

}  // namespace vesk::webview
