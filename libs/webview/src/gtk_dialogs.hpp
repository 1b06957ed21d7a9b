#pragma once

#include <gtk/gtk.h>

#include <string_view>

#include "vesk/app/dispatch/dialogs.hpp"
#include "vesk/app/dispatch/dispatcher.hpp"
#include "vesk/base/json.hpp"

namespace vesk::webview {

// Native file and message dialogs over the main window, shown with `show` on
// the main loop (never a nested loop), from whichever thread asks.
class GtkDialogs : public app::DialogFacility {
 public:
  explicit GtkDialogs(GtkWindow* parent) : parent_(parent) {}

  void show(app::DialogRequest request, std::promise<app::DialogAnswer> sender) override;

  // The framework's dialog commands for the page: "plugin:dialog|open", "|save"
  // and "|message". On the main thread.
  void plugin_dialog(std::string_view key, const Json& args, app::Reply reply);

 private:
  GtkWindow* parent_;
};

}  // namespace vesk::webview
