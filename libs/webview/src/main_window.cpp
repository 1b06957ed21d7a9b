/*
 * Builds and drives the desktop window. open makes a WebKit context that stores data under
 * data_dir and serves the front end for the custom scheme from the asset set. It then injects the
 * API scripts, registers the "vesk" reply handler, creates the view and window, and loads the
 * first page. Each page call enters on_message: malformed calls and foreign pages are refused,
 * "plugin:" names pass the access list to the table here, and every other name goes to the command
 * sink. Answers return through PageReply on the main thread as {"ok":…} or {"err":…} text. Window
 * events reach the page by evaluated script once it listens.
 */
#include "vesk/webview/main_window.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <iostream>
#include <optional>
#include <span>
#include <utility>

#include "acceleration.hpp"
#include "api_scripts.hpp"
#include "gtk_dialogs.hpp"
#include "on_main_thread.hpp"
#include "vesk/app/window/access_list.hpp"
#include "vesk/app/window/window_icon.hpp"
#include "vesk/platform/environment.hpp"

namespace vesk::webview {
namespace {

// Accepts kOrigin itself or anything under kOrigin + "/". A longer host such as kOrigin + "x/page"
// is refused, and a null address never counts as ours.
bool is_own_address(const char* uri) {
  if (!uri) return false;
  std::string_view text(uri);
  return text.starts_with(std::string(kOrigin) + "/") || text == kOrigin;
}

// The JSON text of the page's envelope, around the reply's text as it was
// written: a list of works runs to megabytes, so it is copied once.
std::string envelope(const Result<std::string>& outcome) {
  // On failure the sentence is quoted as a JSON string. On success the reply text is taken as JSON
  // already and wrapped without parsing, so "[1,2]" becomes {"ok":[1,2]}. The reserve covers the
  // prefix, the body and the closing brace.
  if (!outcome) return "{\"err\":" + json_quote(outcome.error().text) + "}";
  constexpr std::string_view kOpen = "{\"ok\":";
  std::string text;
  text.reserve(kOpen.size() + outcome->size() + 1);
  text += kOpen;
  text += *outcome;
  text += '}';
  return text;
}

// Answers one script message on the main thread, whichever thread completes it.
class PageReply {
 public:
  // Takes its own references on the reply and its JavaScript context, so the answer can come long
  // after the signal handler has returned; the destructor gives them back.
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~PageReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  // On the main thread.
  void send(const std::string& text) {
    // The envelope goes back as a JavaScript string, which the page's invoke then parses.
    JSCValue* value = jsc_value_new_string(context_, text.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The envelope is built on whichever thread completes the call, and only the hand-off to WebKit
// waits for the main loop. The shared PageReply lives until that posted job has run.
app::Reply::Done answer_page(std::shared_ptr<PageReply> page) {
  return [page = std::move(page)](Result<std::string> outcome) {
    on_main_thread([page, text = envelope(outcome)] { page->send(text); });
  };
}

// Maps the page's direction names, matched exactly, to GTK edges. An unknown name sets `known` to
// false and returns north only as a filler that the caller must not use.
GdkWindowEdge edge_named(std::string_view direction, bool& known) {
  struct Edge {
    std::string_view name;
    GdkWindowEdge edge;
  };
  static constexpr Edge kEdges[] = {{"North", GDK_WINDOW_EDGE_NORTH},
                                    {"South", GDK_WINDOW_EDGE_SOUTH},
                                    {"East", GDK_WINDOW_EDGE_EAST},
                                    {"West", GDK_WINDOW_EDGE_WEST},
                                    {"NorthEast", GDK_WINDOW_EDGE_NORTH_EAST},
                                    {"NorthWest", GDK_WINDOW_EDGE_NORTH_WEST},
                                    {"SouthEast", GDK_WINDOW_EDGE_SOUTH_EAST},
                                    {"SouthWest", GDK_WINDOW_EDGE_SOUTH_WEST}};
  for (const Edge& e : kEdges) {
    if (e.name == direction) {
      known = true;
      return e.edge;
    }
  }
  known = false;
  return GDK_WINDOW_EDGE_NORTH;
}

// The page draws the caption: the window manager's frame goes, and with it its
// resize borders, so the page's own strips resize the window. There is no
// non-client area here, so the pointer over the page's Maximise button is the
// page's to see and the hover flag stays false.
class GtkCaption : public app::WindowCaption {
 public:
  explicit GtkCaption(GtkWindow* window) : window_(window) {}

  // Reads GTK's decoration-layout setting, such as "menu:minimize,maximize,close", and leaves its
  // parsing to app::caption_layout. An unset setting is passed as empty text.
  app::TitlebarAppearance appearance() const override {
    app::TitlebarAppearance look;
    gchar* layout = nullptr;
    g_object_get(gtk_widget_get_settings(GTK_WIDGET(window_)), "gtk-decoration-layout", &layout,
                 nullptr);
    look.layout = app::caption_layout(layout ? layout : "");
    g_free(layout);
    return look;
  }

  // Decorations can go from a window already shown. An empty title bar of the
  // toolkit's own cannot: on a shown window it rebuilds the native window,
  // which the window manager then places anew, and a strip of the title bar's
  // style is left standing; before the window is shown the page has not yet
  // said that it draws a caption.
  Result<void> install() override {
    gtk_window_set_decorated(window_, FALSE);
    return {};
  }

  std::uint32_t dpi() const override {
    // GTK scales by whole factors, and a factor below 1 is taken as 1; for example, scale 2 gives
    // 192.
    const int scale = std::max(gtk_widget_get_scale_factor(GTK_WIDGET(window_)), 1);
    return static_cast<std::uint32_t>(scale) * 96;
  }

  void set_max_button(const app::CaptionRect& rect) override { max_button_ = rect; }
  bool max_button_hovered() const override { return false; }

 private:
  GtkWindow* window_;
  app::CaptionRect max_button_;  // kept as the Windows caption keeps it; nothing reads it here
};

}  // namespace

std::string framework_version() {
  return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." +
         std::to_string(webkit_get_minor_version()) + "." +
         std::to_string(webkit_get_micro_version()) + ", GTK " +
         std::to_string(gtk_get_major_version()) + "." + std::to_string(gtk_get_minor_version()) +
         "." + std::to_string(gtk_get_micro_version());
}

// Holds everything the window's callbacks share, and each signal gets a pointer to it. It lives on
// the heap and keeps its address when the unique_ptr moves into MainWindow, so those pointers stay
// valid.
struct MainWindow::Impl {
  WindowOptions options;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Made with no parent here and replaced in open once the GTK window exists.
  GtkDialogs dialogs{nullptr};
  GtkCaption caption{nullptr};
  bool mapped = false;
  // False until the page's first listen call, and false again after a page process ends, so no
  // event script runs before the page has asked for events.
  bool listening = false;
  std::string page;  // the address loaded at start, and again when the page's process ends
  // Said once to the page that listens for "notice": why it was loaded again.
  std::optional<std::string> notice;
  int restarts_before_load = 0;  // page processes ended since a page last loaded
  // The view's last single button press, in root coordinates. Button 0 means there has been none
  // yet, and both drag commands refuse in that case.
  struct Press {
    guint button = 0;
    gint root_x = 0, root_y = 0;
    guint32 time = 0;
  } last_press;

  // `keep`: the page holds the event for its first listener, if none has it yet.
  void emit_event(const std::string& name, const Json& payload, bool keep = false) {
    // Builds, for example, `window.__VESK__ && window.__VESK__.__deliver("resized",
    // {"width":1600,"height":1200});` and runs it without waiting for a result.
    if (!listening) return;
    std::string script = "window.__VESK__ && window.__VESK__.__deliver(" + json_quote(name) + ", " +
                         write_lossy_json(payload) + (keep ? ", true" : "") + ");";
    webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // After the answer to the page's listen; the page keeps the event until its
  // handler is in place, which the answer may reach only later.
  void deliver_notice_later() {
    // Deferred to an idle callback. The notice is dropped when the callback runs, so a later
    // listen for "notice" hears nothing more.
    g_idle_add(
        [](gpointer data) -> gboolean {
          auto* impl = static_cast<Impl*>(data);
          if (impl->notice) impl->emit_event("notice", Json(*impl->notice), true);
          impl->notice.reset();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  GtkWindow* gtk_window() const { return GTK_WINDOW(window); }

  void on_message(JSCValue* value, WebKitScriptMessageReply* reply);
  // A framework command ("plugin:<group>|<command>") from our own page.
  void plugin_call(const std::string& key, const Json& args, app::Reply answer);
};

namespace {

// The framework's commands for the page, in a table of the same shape as the
// application's: a name and a body. A body runs on the main thread once the
// access list has let the call through.
struct PluginCommand {
  std::string_view name;
  // Each table entry sets exactly one of body and answer_later, and plugin_call tries answer_later
  // first.
  Result<Json> (*body)(MainWindow::Impl& window, const Json& args) = nullptr;
  // In place of `body`, for a command that answers only when the person has: a dialog.
  void (*answer_later)(MainWindow::Impl& window, std::string_view name, const Json& args,
                       app::Reply answer) = nullptr;
};

// Gives nothing when args is not an object, or when the member is missing or is not a string.
std::optional<std::string> text_member(const Json& args, const char* name) {
  if (!args.is_object()) return std::nullopt;
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

Result<Json> minimize(MainWindow::Impl& window, const Json&) {
  gtk_window_iconify(window.gtk_window());
  return Json(nullptr);
}

Result<Json> toggle_maximize(MainWindow::Impl& window, const Json&) {
  GtkWindow* w = window.gtk_window();
  if (gtk_window_is_maximized(w)) {
    gtk_window_unmaximize(w);
  } else {
    gtk_window_maximize(w);
  }
  return Json(nullptr);
}

Result<Json> close_window(MainWindow::Impl& window, const Json&) {
  gtk_window_close(window.gtk_window());
  return Json(nullptr);
}

Result<Json> is_maximized(MainWindow::Impl& window, const Json&) {
  return Json(static_cast<bool>(gtk_window_is_maximized(window.gtk_window())));
}

Result<Json> set_title(MainWindow::Impl& window, const Json& args) {
  auto title = text_member(args, "title");
  // A missing or non-string title is refused, and the window keeps its old one.
  if (!title) return CiteError::message("invalid args `title` for command `set_title`");
  gtk_window_set_title(window.gtk_window(), title->c_str());
  return Json(nullptr);
}

Result<Json> window_title(MainWindow::Impl& window, const Json&) {
  const char* title = gtk_window_get_title(window.gtk_window());
  // A window with no title answers empty text.
  return Json(title ? title : "");
}

Result<Json> scale_factor(MainWindow::Impl& window, const Json&) {
  return Json(gtk_widget_get_scale_factor(window.window));
}

Result<Json> is_focused(MainWindow::Impl& window, const Json&) {
  return Json(static_cast<bool>(gtk_window_is_active(window.gtk_window())));
}

Result<Json> set_background_color(MainWindow::Impl& window, const Json& args) {
  // Channels come as numbers from 0 to 255 and are scaled to 0..1, so [255, 0, 0] gives opaque red
  // and a fourth value of 128 gives about half alpha. With fewer than three channels the colour
  // stays white, and a channel that is not a number counts as 0.
  GdkRGBA color{1, 1, 1, 1};
  if (args.is_object() && args.contains("color") && args["color"].is_array() &&
      args["color"].size() >= 3) {
    const Json& c = args["color"];
    auto channel = [&](std::size_t i) {
      return c[i].is_number() ? c[i].get<double>() / 255.0 : 0.0;
    };
    color = {channel(0), channel(1), channel(2), c.size() > 3 ? channel(3) : 1.0};
  }
  webkit_web_view_set_background_color(window.view, &color);
  return Json(nullptr);
}

Result<Json> start_dragging(MainWindow::Impl& window, const Json&) {
  const auto& press = window.last_press;
  // Uses the press that record_press saved, because the page's call carries no event of its own.
  if (press.button == 0) return CiteError::message("No mouse button is pressed");
  gtk_window_begin_move_drag(window.gtk_window(), static_cast<gint>(press.button), press.root_x,
                             press.root_y, press.time);
  return Json(nullptr);
}

Result<Json> start_resize_dragging(MainWindow::Impl& window, const Json& args) {
  bool known = false;
  // A missing direction looks up empty text and so is refused as unknown.
  GdkWindowEdge edge = edge_named(text_member(args, "direction").value_or(""), known);
  if (!known)
    return CiteError::message("invalid args `direction` for command `start_resize_dragging`");
  const auto& press = window.last_press;
  if (press.button == 0) return CiteError::message("No mouse button is pressed");
  gtk_window_begin_resize_drag(window.gtk_window(), edge, static_cast<gint>(press.button),
                               press.root_x, press.root_y, press.time);
  return Json(nullptr);
}

// Inner and outer alike: the page draws the frame, so the window has no other.
Result<Json> window_size(MainWindow::Impl& window, const Json&) {
  int width = 0, height = 0;
  gtk_window_get_size(window.gtk_window(), &width, &height);
  const int scale = gtk_widget_get_scale_factor(window.window);
  // GTK reports logical pixels, and multiplying by the scale gives physical ones: 800 × 600 at
  // scale 2 answers 1600 × 1200.
  return Json{{"width", width * scale}, {"height", height * scale}};
}

Result<Json> listen(MainWindow::Impl& window, const Json& args) {
  // Any listen turns event delivery on, whatever its event name, but only a listen for "notice"
  // sends a pending notice.
  window.listening = true;
  if (window.notice && text_member(args, "event") == "notice") window.deliver_notice_later();
  return Json(nullptr);
}

// Accepted and ignored; the page removes its own handlers.
Result<Json> unlisten(MainWindow::Impl&, const Json&) { return Json(nullptr); }

Result<Json> app_name(MainWindow::Impl& window, const Json&) {
  return Json(window.options.context->product.name);
}

Result<Json> app_version(MainWindow::Impl& window, const Json&) {
  return Json(window.options.context->product.version);
}

Result<Json> app_identifier(MainWindow::Impl& window, const Json&) {
  return Json(window.options.context->product.identifier);
}

Result<Json> app_framework_version(MainWindow::Impl&, const Json&) {
  return Json(framework_version());
}

// Every updater command fails with this sentence, which reaches the page as a rejection.
Result<Json> no_updates(MainWindow::Impl&, const Json&) {
  return CiteError::message("Updates are not available in this build.");
}

void dialog(MainWindow::Impl& window, std::string_view name, const Json& args, app::Reply answer) {
  window.dialogs.plugin_dialog(name, args, std::move(answer));
}

// The access list lets through more than these (the process group, say): those
// are refused as not in this build.
constexpr PluginCommand kPluginCommands[] = {
    {"plugin:window|minimize", minimize},
    {"plugin:window|toggle_maximize", toggle_maximize},
    {"plugin:window|internal_toggle_maximize", toggle_maximize},
    {"plugin:window|close", close_window},
    {"plugin:window|is_maximized", is_maximized},
    {"plugin:window|set_title", set_title},
    {"plugin:window|title", window_title},
    {"plugin:window|scale_factor", scale_factor},
    {"plugin:window|is_focused", is_focused},
    {"plugin:window|set_background_color", set_background_color},
    {"plugin:window|start_dragging", start_dragging},
    {"plugin:window|start_resize_dragging", start_resize_dragging},
    {"plugin:window|inner_size", window_size},
    {"plugin:window|outer_size", window_size},
    {"plugin:event|listen", listen},
    {"plugin:event|unlisten", unlisten},
    {"plugin:app|name", app_name},
    {"plugin:app|version", app_version},
    {"plugin:app|identifier", app_identifier},
    {"plugin:app|framework_version", app_framework_version},
    {"plugin:updater|check", no_updates},
    {"plugin:updater|download", no_updates},
    {"plugin:updater|install", no_updates},
    {"plugin:updater|download_and_install", no_updates},
    {"plugin:dialog|open", nullptr, dialog},
    {"plugin:dialog|save", nullptr, dialog},
    {"plugin:dialog|message", nullptr, dialog},
};

// Searches the table in order for an exact name match, and returns nullptr when the name is
// absent.
const PluginCommand* find_plugin_command(std::string_view name) {
  for (const PluginCommand& command : kPluginCommands) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

}  // namespace

void MainWindow::Impl::plugin_call(const std::string& key, const Json& args, app::Reply answer) {
  // The access list is asked first, for the main window's own page, so a name it refuses is
  // refused even when the table has it. Only after that does the table decide whether this build
  // offers the command.
  if (auto refused = app::check_call(options.context->access, key, {true, "main"})) {
    answer.reject(*refused);
    return;
  }
  const PluginCommand* command = find_plugin_command(key);
  if (!command) {
    answer.reject(key + " is not available in this build.");
    return;
  }
  if (command->answer_later) {
    command->answer_later(*this, key, args, std::move(answer));
    return;
  }
  // A body answers at once. Its JSON is written lossily into text and sent as the reply's raw
  // text; an error is sent as its sentence.
  auto outcome = command->body(*this, args);
  if (outcome) {
    std::string text;
    append_lossy_json(text, *outcome);
    answer.resolve_text(std::move(text));
  } else {
    answer.reject(outcome.error().text);
  }
}

void MainWindow::Impl::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  // The PageReply is made first so that every path below, refusals included, settles the page's
  // promise.
  auto page = std::make_shared<PageReply>(reply, jsc_value_get_context(value));
  app::Reply answer(answer_page(page));
  // Only our own pages reach the backend; a page elsewhere gets nothing but refusals.
  const bool own = is_own_address(webkit_web_view_get_uri(view));
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  // Parsed without exceptions, so text that is not JSON becomes a discarded value, which is not an
  // object and is refused next.
  Json message = text ? Json::parse(text, nullptr, false) : Json();
  g_free(text);
  // Checked before the origin, so every page, ours or not, gets this answer for a malformed call.
  if (!message.is_object() || !message.contains("cmd") || !message["cmd"].is_string()) {
    answer.reject("The page sent a call that is not a command");
    return;
  }
  std::string name = message["cmd"].get<std::string>();
  // Missing args become an empty object, just as the page's invoke sends when it is given none.
  Json args = message.contains("args") ? message["args"] : Json::object();
  if (!own) {
    // A foreign page gets the access list's refusal for a call made with the own-page flag false.
    answer.reject(*app::check_call(options.context->access, name, {false, "main"}));
    return;
  }
  if (name.starts_with("plugin:")) {
    plugin_call(name, args, std::move(answer));
    return;
  }
  // Any other name is an application command and is handed over with its Reply; the sink may
  // answer from any thread.
  options.commands(app::Call{std::move(name), std::move(args), std::move(answer)});
}

namespace {

void serve_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* impl = static_cast<MainWindow::Impl*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // Requests under the scheme but outside kOrigin get the same "Not found" as a missing asset.
  if (!is_own_address(uri)) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  // A request without a path is served as "/".
  auto served = app::serve_asset(*impl->options.assets, path ? path : "/");
  if (!served) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "Not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  const gsize size = served->body.size();
  // g_bytes_new copies the body, so the stream no longer depends on `served` once this function
  // returns.
  GBytes* bytes = g_bytes_new(served->body.data(), size);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  // Headers set here replace the engine's own, so the media type goes in too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", served->content_type.c_str());
  // nosniff holds the engine to the stated media type.
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  if (served->content_security_policy) {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                       WebKitPolicyDecisionType type, gpointer) {
  // Requests for a new window are always dropped, because the program shows only this one.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    // Frames too: nothing but our own pages is ever shown, so no other page
    // gets near the bridge.
    if (!is_own_address(uri) && !(uri && std::string_view(uri) == "about:blank")) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // FALSE leaves every other decision, responses included, to WebKit's default handling.
  return FALSE;
}

#ifdef VESK_WEBVIEW_AUTOMATION
// WebDriver drives the one window the program has: it never opens another.
WebKitWebView* hand_over_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<MainWindow::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  g_signal_connect(session, "create-web-view", G_CALLBACK(hand_over_view), data);
}
constexpr gboolean kControlledByAutomation = TRUE;
#else
constexpr gboolean kControlledByAutomation = FALSE;
#endif

// Returning no view turns down every request from the page to open one.
GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean suppress_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                               gpointer) {
  // TRUE stops the engine's own context menu.
  return TRUE;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  static_cast<MainWindow::Impl*>(data)->on_message(value, reply);
  // TRUE tells WebKit that the reply will be sent, later if need be, through the PageReply.
  return TRUE;
}

gboolean record_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* impl = static_cast<MainWindow::Impl*>(data);
  // Only single presses are recorded; double and triple presses keep the earlier record.
  if (event->type == GDK_BUTTON_PRESS) {
    impl->last_press = {event->button, static_cast<gint>(event->x_root),
                        static_cast<gint>(event->y_root), event->time};
  }
  // FALSE lets the page still receive the press.
  return FALSE;
}

constexpr const char* kRestartedNotice =
    "The window's page stopped unexpectedly and was loaded again.";

// The page's process ended (a crash in the GL driver, the system short of
// memory): the window would keep its last frame and nothing on it would
// answer. The page is loaded again, its state coming from the backend, and
// told why. A page that cannot even load is not reloaded for ever.
void on_web_process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                          gpointer data) {
  auto* impl = static_cast<MainWindow::Impl*>(data);
  // The log names the reason: the memory limit, an end requested through the API, or otherwise a
  // crash.
  const char* why = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory"
                    : reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API   ? "was ended"
                                                                       : "crashed";
  // Counted until a load finishes. The first three ends each reload the page; the fourth in a row
  // is only logged, and the dead page stays.
  if (++impl->restarts_before_load > 3) {
    std::cerr << "veskcite: the page's process " << why << " again before the page loaded\n";
    return;
  }
  std::cerr << "veskcite: the page's process " << why << "; loading the page again\n";
  // The new page must listen again before events flow, and it hears the notice once it listens for
  // "notice".
  impl->listening = false;
  impl->notice = kRestartedNotice;
  // Compositing is where a GL driver brings the process down: the page
  // draws without it from now on.
  webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(view),
                                                   WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_web_view_load_uri(view, impl->page.c_str());
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A finished load resets the count, so later crashes each get three reloads again.
  if (event == WEBKIT_LOAD_FINISHED) static_cast<MainWindow::Impl*>(data)->restarts_before_load = 0;
}

// The program's mark for every window that sets no icon of its own: the main
// window and each dialog.
void set_default_icon(std::span<const std::uint8_t> rgba) {
  constexpr int kSide = app::kWindowIconSide;
  // Only an RGBA image of exactly kSide × kSide pixels, four bytes each, is used; any other size
  // sets no default icon.
  if (rgba.size() != static_cast<std::size_t>(kSide * kSide * 4)) return;
  // The bytes are wrapped without a copy, so `rgba` must stay valid for as long as the icon is in
  // use.
  GBytes* bytes = g_bytes_new_static(rgba.data(), rgba.size());
  GdkPixbuf* icon =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kSide, kSide, kSide * 4);
  gtk_window_set_default_icon(icon);
  g_object_unref(icon);
  g_bytes_unref(bytes);
}

// WebKit composites unless the machine draws GL in software alone, or the
// person says otherwise.
bool should_composite() {
  auto word = [](const char* name) -> std::optional<std::string> {
    // An unset variable gives nothing, while a set one, even if empty, passes its bytes on.
    auto value = platform::environment_value(name);
    if (!value) return std::nullopt;
    return value->bytes;
  };
  const std::optional<std::string> chosen = word(kAccelerationVariable);
  const std::optional<std::string> webkit_off = word("WEBKIT_DISABLE_COMPOSITING_MODE");
  // The function itself is passed in, so EGL is queried only when neither variable settles the
  // question.
  return composite(chosen, webkit_off, renders_in_software_only);
}

gboolean on_map(GtkWidget*, GdkEvent*, gpointer data) {
  auto* impl = static_cast<MainWindow::Impl*>(data);
  // map-event can come again after the window is hidden and shown, but only the first one counts.
  if (impl->mapped) return FALSE;
  impl->mapped = true;
  if (impl->options.on_first_map) {
    // After the window manager has framed the window.
    g_idle_add(
        [](gpointer d) -> gboolean {
          static_cast<MainWindow::Impl*>(d)->options.on_first_map();
          return G_SOURCE_REMOVE;
        },
        impl);
  }
  return FALSE;
}

gboolean on_configure(GtkWidget* widget, GdkEventConfigure*, gpointer data) {
  auto* impl = static_cast<MainWindow::Impl*>(data);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(widget), &width, &height);
  const int scale = gtk_widget_get_scale_factor(widget);
  // Sent on every configure, moves included, in physical pixels, just as window_size answers.
  impl->emit_event("resized", Json{{"width", width * scale}, {"height", height * scale}});
  return FALSE;
}

gboolean on_focus(GtkWidget*, GdkEventFocus* event, gpointer data) {
  // True for focus in and false for focus out; both signals share this handler.
  static_cast<MainWindow::Impl*>(data)->emit_event("focus-changed", Json(event->in != 0));
  return FALSE;
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState*, gpointer data) {
  // Maximising and restoring report the new size the same way a resize does.
  return on_configure(widget, nullptr, data);
}

}  // namespace

Result<void> init_toolkit(int& argc, char**& argv) {
  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    // The sentence names the value of DISPLAY, or ends after the colon when DISPLAY is unset.
    return CiteError::message(std::string("cannot open display: ") + (display ? display : ""));
  }
  return {};
}

MainWindow::MainWindow(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MainWindow::~MainWindow() = default;

Result<std::unique_ptr<MainWindow>> MainWindow::open(WindowOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  const app::WindowConfig& config = impl->options.context->window;

  // The web view's stored data and its cache go into two folders under data_dir.
  const std::string data = (impl->options.data_dir / "data").string();
  const std::string cache = (impl->options.data_dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  impl->context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  const std::string scheme(kScheme);
  // Every request for the scheme goes to serve_request, with the Impl as its data.
  webkit_web_context_register_uri_scheme(impl->context, scheme.c_str(), serve_request, impl.get(),
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl->context);
  // With the scheme marked secure and CORS-enabled, its pages count as a secure context and may
  // fetch from one another.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

#ifdef VESK_WEBVIEW_AUTOMATION
  webkit_web_context_set_automation_allowed(impl->context, TRUE);
  g_signal_connect(impl->context, "automation-started", G_CALLBACK(on_automation_started),
                   impl.get());
#endif

  impl->content = webkit_user_content_manager_new();
  // Added in api_scripts order, to the top frame only, before any of the page's own script runs;
  // frames get no API.
  for (std::string_view script : api_scripts()) {
    std::string source(script);
    WebKitUserScript* user_script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl->content, user_script);
    webkit_user_script_unref(user_script);
  }
  // The signal's detail "vesk" matches both the handler registered next and the messageHandlers
  // name that the core script looks for.
  g_signal_connect(impl->content, "script-message-with-reply-received::vesk",
                   G_CALLBACK(on_script_message), impl.get());
  webkit_user_content_manager_register_script_message_handler_with_reply(impl->content, "vesk",
                                                                         nullptr);

  impl->view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", impl->context, "user-content-manager",
                   impl->content, "is-controlled-by-automation", kControlledByAutomation, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(impl->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // When should_composite says no, the page draws without GL from the start, not only after a
  // crash.
  if (!should_composite()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(impl->view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(impl->view, "create", G_CALLBACK(refuse_new_view), nullptr);
  g_signal_connect(impl->view, "context-menu", G_CALLBACK(suppress_context_menu), nullptr);
  // Presses on the view are recorded for the page's later drag commands.
  g_signal_connect(impl->view, "button-press-event", G_CALLBACK(record_press), impl.get());
  g_signal_connect(impl->view, "web-process-terminated", G_CALLBACK(on_web_process_ended),
                   impl.get());
  g_signal_connect(impl->view, "load-changed", G_CALLBACK(on_load_changed), impl.get());

  set_default_icon(impl->options.context->window_icon);

  impl->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* w = GTK_WINDOW(impl->window);
  gtk_window_set_title(w, config.title.c_str());
  gtk_window_set_default_size(w, static_cast<gint>(config.width), static_cast<gint>(config.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<gint>(config.min_width);
  hints.min_height = static_cast<gint>(config.min_height);
  gtk_window_set_geometry_hints(w, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_role(w, config.label.c_str());
  gtk_container_add(GTK_CONTAINER(impl->window), GTK_WIDGET(impl->view));
  // Destroying the window quits gtk_main, which makes run return.
  g_signal_connect(impl->window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_signal_connect(impl->window, "map-event", G_CALLBACK(on_map), impl.get());
  g_signal_connect(impl->window, "configure-event", G_CALLBACK(on_configure), impl.get());
  g_signal_connect(impl->window, "window-state-event", G_CALLBACK(on_window_state), impl.get());
  g_signal_connect(impl->window, "focus-in-event", G_CALLBACK(on_focus), impl.get());
  g_signal_connect(impl->window, "focus-out-event", G_CALLBACK(on_focus), impl.get());
  // Now that the GTK window exists, the dialogs and the caption are rebuilt around it.
  impl->dialogs = GtkDialogs(w);
  impl->caption = GtkCaption(w);

  // config.page is joined to kOrigin with a slash, so "index.html" gives kOrigin + "/index.html";
  // the same address is loaded again after a crash.
  impl->page = std::string(kOrigin) + "/" + config.page;
  webkit_web_view_load_uri(impl->view, impl->page.c_str());
  // The page starts loading before the window is shown; present then raises the window and asks
  // for focus.
  gtk_widget_show_all(impl->window);
  gtk_window_present(w);
  return std::unique_ptr<MainWindow>(new MainWindow(std::move(impl)));
}

void MainWindow::run() { gtk_main(); }

std::optional<WindowGeometry> MainWindow::geometry() const {
  // A widget that has not been realised has no GdkWindow, and that case answers nothing.
  GdkWindow* gdk = gtk_widget_get_window(impl_->window);
  if (!gdk) return std::nullopt;
  GdkDisplay* display = gdk_window_get_display(gdk);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, gdk);
  // A window on no monitor falls back to the primary one.
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) return std::nullopt;
  GdkRectangle work;
  gdk_monitor_get_workarea(monitor, &work);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(impl_->window), &width, &height);
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  WindowGeometry g;
  // The monitor and the window report logical pixels, and each value is multiplied by the
  // monitor's scale, so a 1920 × 1080 work area at scale 2 becomes 3840 × 2160. Negative sizes are
  // clamped to 0.
  g.work_x = work.x * scale;
  g.work_y = work.y * scale;
  g.work_width = static_cast<unsigned>(std::max(work.width, 0) * scale);
  g.work_height = static_cast<unsigned>(std::max(work.height, 0) * scale);
  g.scale = scale;
  g.inner_width = static_cast<unsigned>(std::max(width, 0) * scale);
  g.inner_height = static_cast<unsigned>(std::max(height, 0) * scale);
  // The outer size comes from the frame extents, which include any frame the window manager draws.
  g.outer_width = static_cast<unsigned>(std::max(frame.width, 0) * scale);
  g.outer_height = static_cast<unsigned>(std::max(frame.height, 0) * scale);
  return g;
}

void MainWindow::set_inner_size(unsigned width, unsigned height) {
  const int scale = std::max(gtk_widget_get_scale_factor(impl_->window), 1);
  // Physical pixels go back to logical ones by integer division, so 1601 at scale 2 asks for 800.
  gtk_window_resize(GTK_WINDOW(impl_->window), static_cast<gint>(width) / scale,
                    static_cast<gint>(height) / scale);
}

void MainWindow::move_outer(int x, int y) {
  const int scale = std::max(gtk_widget_get_scale_factor(impl_->window), 1);
  // Coordinates are divided by the scale the same way, rounding toward zero.
  gtk_window_move(GTK_WINDOW(impl_->window), x / scale, y / scale);
}

void MainWindow::maximize() { gtk_window_maximize(GTK_WINDOW(impl_->window)); }

app::DialogFacility& MainWindow::dialogs() { return impl_->dialogs; }

app::WindowCaption& MainWindow::caption() { return impl_->caption; }

}  // namespace vesk::webview
