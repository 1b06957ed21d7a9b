#pragma once

#include <functional>

namespace vesk::webview {

// Runs `task` on the main loop's thread: at once when called there, else as
// soon as the loop gets to it. Safe from any thread.
void on_main_thread(std::function<void()> task);

}  // namespace vesk::webview
