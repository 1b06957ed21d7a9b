/*
 * Hands a task to GLib's default main context, boxing it on the heap so it runs once.
 */
#include "on_main_thread.hpp"

#include <glib.h>

namespace vesk::webview {

void on_main_thread(std::function<void()> task) {
  auto* held = new std::function<void()>(std::move(task));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Removing the source after one run makes GLib call the deleter below, freeing the boxed
        // task.
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace vesk::webview
