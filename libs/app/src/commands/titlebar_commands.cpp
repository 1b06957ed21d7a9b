/*
 * Registers four window-caption commands that forward to the app's caption object, when there is
 * one, and turn its state into JSON replies. Install and set-max-button fail with the no-caption
 * message when there is no window. The appearance and hover queries still answer without one: the
 * default appearance and false. titlebar_appearance_json builds its reply with members in a fixed
 * order.
 */
#include "vesk/app/commands/titlebar_commands.hpp"

#include <string>

#include "vesk/app/dispatch/app.hpp"

namespace vesk::app {
namespace {

// Without a window the page still gets an appearance, so it can fall back to
// the system caption on install alone.
Result<OrderedJson> titlebar_appearance(App& app, const Json&) {
  return titlebar_appearance_json(app.caption ? app.caption->appearance() : TitlebarAppearance{});
}

Result<OrderedJson> titlebar_install(App& app, const Json&) {
  if (!app.caption) return CiteError::message(std::string(kNoCaptionWindow));
  auto installed = app.caption->install();
  if (!installed) return std::move(installed).error();
  return OrderedJson(nullptr);
}

Result<OrderedJson> titlebar_set_max_button(App& app, const Json& args) {
  if (!app.caption) return CiteError::message(std::string(kNoCaptionWindow));
  // The four page numbers go to max_button_rect together with the caption's own dpi, and the
  // rectangle it returns is what the caption keeps.
  app.caption->set_max_button(max_button_rect(number_arg(args, "x"), number_arg(args, "y"),
                                              number_arg(args, "width"), number_arg(args, "height"),
                                              app.caption->dpi()));
  return OrderedJson(nullptr);
}

Result<OrderedJson> titlebar_max_hovered(App& app, const Json&) {
  // Short-circuit: with no caption this answers false without calling into it.
  return OrderedJson(app.caption && app.caption->max_button_hovered());
}

}  // namespace

OrderedJson titlebar_appearance_json(const TitlebarAppearance& appearance) {
  OrderedJson icons = OrderedJson::object();
  // Each icon entry becomes one member, named by its button, holding its url.
  for (const auto& [button, url] : appearance.icons) icons[button] = url;
  OrderedJson reply = OrderedJson::object();
  reply["platform"] = appearance.platform;
  reply["style"] = appearance.style;
  reply["layout"] = appearance.layout;
  reply["icons"] = std::move(icons);
  reply["cornerRadius"] = appearance.corner_radius;
  return reply;
}

void add_titlebar_commands(CommandTable& table) {
  table.add({"titlebar_appearance", "", {}, &titlebar_appearance});
  table.add({"titlebar_install", "", {}, &titlebar_install});
  // This is the only titlebar command that declares arguments, so check_arguments has made sure
  // all four are numbers before number_arg reads them.
  table.add({"titlebar_set_max_button",
             "",
             {number("x"), number("y"), number("width"), number("height")},
             &titlebar_set_max_button});
  table.add({"titlebar_max_hovered", "", {}, &titlebar_max_hovered});
}

}  // namespace vesk::app
