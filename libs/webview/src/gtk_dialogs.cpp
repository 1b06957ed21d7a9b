/*
 * Shows GTK file and message dialogs over the main window without a nested loop. Each dialog is
 * shown and the function returns, and its response signal delivers the answer later. show serves
 * application requests from any thread: it moves onto the main loop and fills a promise.
 * plugin_dialog turns the page's dialog calls into the same file dialog, or into a message box,
 * and resolves the page's Reply. The state that a pending dialog needs is owned by the dialog and
 * freed with it.
 */
#include "gtk_dialogs.hpp"

#include <filesystem>
#include <memory>

#include "on_main_thread.hpp"
#include "vesk/base/unicode.hpp"

namespace vesk::webview {
namespace {

// Carries the answer callback for one pending file dialog; the dialog owns it through its object
// data.
struct FileChoice {
  std::function<void(app::DialogAnswer)> done;
  bool answered = false;
};

void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* choice = static_cast<FileChoice*>(data);
  // Stays empty when the dialog is cancelled or closed, or when it is accepted without a local
  // file name.
  app::DialogAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    // The native path, bytes as the file system has them.
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      answer = std::filesystem::path(name);
      g_free(name);
    }
  }
  choice->answered = true;
  choice->done(std::move(answer));
  // Drops the reference from gtk_file_chooser_native_new. Once the dialog goes, its data is freed
  // and `choice` is deleted, so nothing may use it after this line.
  g_object_unref(dialog);
}

void show_file_dialog(GtkWindow* parent, const app::DialogRequest& request,
                      std::function<void(app::DialogAnswer)> done) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  if (request.kind == app::DialogRequest::Kind::Folder)
    action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  if (request.kind == app::DialogRequest::Kind::Save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(request.title.c_str(), parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  if (request.kind == app::DialogRequest::Kind::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (request.default_name)
      gtk_file_chooser_set_current_name(chooser, request.default_name->c_str());
  }
  // Each filter's extensions become glob patterns: {"bib", "ris"} gives "*.bib" and "*.ris".
  for (const auto& [label, extensions] : request.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, label.c_str());
    for (const std::string& extension : extensions) {
      const std::string pattern = "*." + extension;
      gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  auto* choice = new FileChoice{std::move(done)};
  // A dialog that goes without answering drops its answer: the waiter sees a
  // broken channel instead of waiting for ever.
  g_object_set_data_full(G_OBJECT(dialog), "vesk-choice", choice,
                         [](gpointer data) { delete static_cast<FileChoice*>(data); });
  g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), choice);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Returns the member's text, or the fallback when `object` is not an object or the member is
// missing or is not a string.
std::string text_member(const Json& object, const char* name, std::string fallback = "") {
  if (!object.is_object()) return fallback;
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

}  // namespace

void GtkDialogs::show(app::DialogRequest request, std::promise<app::DialogAnswer> sender) {
  // A std::function must be copyable but a promise can only be moved, so the promise travels in a
  // shared_ptr that every copy of the callback shares.
  auto held = std::make_shared<std::promise<app::DialogAnswer>>(std::move(sender));
  GtkWindow* parent = parent_;
  on_main_thread([parent, request = std::move(request), held]() mutable {
    show_file_dialog(parent, request,
                     [held](app::DialogAnswer answer) { held->set_value(std::move(answer)); });
  });
}

void GtkDialogs::plugin_dialog(std::string_view key, const Json& args, app::Reply reply) {
  auto held = std::make_shared<app::Reply>(std::move(reply));
  if (key == "plugin:dialog|message") {
    const std::string title = text_member(args, "title", "Zavo");
    const std::string message = text_member(args, "message");
    // Only the exact text "OkCancel" asks a question; anything else shows a plain notice with a
    // single OK.
    const bool ask = text_member(args, "buttons") == "OkCancel";
    // The message goes in through "%s", so percent signs in the page's text are not read as
    // formatting.
    GtkWidget* dialog = gtk_message_dialog_new(
        parent_, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
        ask ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO, ask ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK,
        "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
    // The closure gets its own heap copy of the shared Reply, which the destroy notify deletes
    // when the handler goes with the dialog.
    auto* slot = new std::shared_ptr<app::Reply>(held);
    // The page hears true only for OK; Cancel or closing the box answers false.
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
          (*static_cast<std::shared_ptr<app::Reply>*>(data))->resolve(response == GTK_RESPONSE_OK);
          gtk_widget_destroy(GTK_WIDGET(d));
        }),
        slot,
        [](gpointer data, GClosure*) { delete static_cast<std::shared_ptr<app::Reply>*>(data); },
        GConnectFlags{});
    // The box is shown, not run, so the response arrives from the main loop after this function
    // has returned.
    gtk_widget_show(dialog);
    return;
  }
  const Json options =
      args.is_object() && args.contains("options") ? args["options"] : Json::object();
  app::DialogRequest request;
  request.title = text_member(options, "title");
  if (key == "plugin:dialog|save") {
    request.kind = app::DialogRequest::Kind::Save;
    // defaultPath is passed whole as the proposed file name, and an empty one proposes none.
    if (auto name = text_member(options, "defaultPath"); !name.empty()) request.default_name = name;
  } else {
    const bool folder = options.is_object() && options.value("directory", false);
    request.kind = folder ? app::DialogRequest::Kind::Folder : app::DialogRequest::Kind::Open;
  }
  if (options.is_object() && options.contains("filters") && options["filters"].is_array()) {
    for (const Json& filter : options["filters"]) {
      std::vector<std::string> extensions;
      if (filter.is_object() && filter.contains("extensions") && filter["extensions"].is_array()) {
        for (const Json& e : filter["extensions"]) {
          // Extensions that are not strings are dropped, and a filter without a name gets an empty
          // label.
          if (e.is_string()) extensions.push_back(e.get<std::string>());
        }
      }
      request.filters.emplace_back(text_member(filter, "name"), std::move(extensions));
    }
  }
  show_file_dialog(parent_, request, [held](app::DialogAnswer answer) {
    if (answer) {
      // The page gets text; what is not UTF-8 shows as U+FFFD.
      held->resolve(app::OrderedJson(unicode::lossy_utf8(answer->native())));
    } else {
      // Cancelling resolves with null rather than a rejection.
      held->resolve(app::OrderedJson(nullptr));
    }
  });
}

}  // namespace vesk::webview
