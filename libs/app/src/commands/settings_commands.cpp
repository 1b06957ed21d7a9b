#include "vesk/app/commands/settings_commands.hpp"

#include <optional>
#include <string>

#include "vesk/app/commands/work_commands.hpp"
#include "vesk/app/dispatch/app.hpp"
#include "vesk/base/version.hpp"
#include "vesk/settings/browser.hpp"
#include "vesk/settings/settings_file.hpp"
#include "vesk/settings/window_settings.hpp"
#include "vesk/signin/person_name.hpp"
#include "vesk/suite/about.hpp"

namespace vesk::app {
namespace {

Result<OrderedJson> get_setting(App&, const Json& args) {
  auto value = settings::get_setting_for_window(text_arg(args, "key"));
  if (!value) return std::move(value).error();
  return reply_value(*value);
}

Result<OrderedJson> set_setting(App&, const Json& args) {
  auto written = settings::set_setting_for_window(text_arg(args, "key"), any_arg(args, "value"));
  if (!written) return std::move(written).error();
  return OrderedJson(nullptr);
}

Result<OrderedJson> open_in_browser(App&, const Json& args) {
  auto opened = settings::open_url_in_browser(text_arg(args, "url"));
  if (!opened) return std::move(opened).error();
  return OrderedJson(nullptr);
}

// The settings file is read while Open is held, so the answer is about the
// library that is open when it is given.
Result<OrderedJson> library_syncs(App& app, const Json&) {
  return with_open_library(app, [](cite::Session& session) -> Result<OrderedJson> {
    return OrderedJson(!library_is_local_only(session.library().id));
  });
}

// Open is held only to copy the id. The list is changed in one locked rewrite
// of the settings file, so a rewrite of another key from another thread (the
// account's) can neither lose this change nor be lost by it.
Result<OrderedJson> set_library_syncs(App& app, const Json& args) {
  const bool on = bool_arg(args, "on");
  std::string id;
  {
    auto guard = app.open.lock();
    if (!guard) return std::move(guard).error();
    const auto& open = **guard;
    if (!open) return CiteError::message(std::string(kNoLibraryOpen));
    id = open->library().id;
  }
  auto written = settings::write_setting(kLocalOnlyKey, [&id, on](const Json& current) {
    Json list = Json::array();
    for (std::string& kept : keep_text_ids(current)) {
      if (kept != id) list.push_back(std::move(kept));
    }
    if (!on) list.push_back(id);
    return list;
  });
  if (!written) return std::move(written).error();
  return OrderedJson(on);
}

Result<OrderedJson> name_in_documents_get(App&, const Json&) {
  return OrderedJson(signin::forward_name_in_documents());
}

Result<OrderedJson> name_in_documents_set(App&, const Json& args) {
  auto written = signin::forward_set_name_in_documents(bool_arg(args, "on"));
  if (!written) return std::move(written).error();
  return OrderedJson(nullptr);
}

Result<OrderedJson> name_in_documents_preview(App&, const Json&) {
  std::optional<std::string> name = signin::name_for_documents();
  if (!name) return OrderedJson(nullptr);
  return OrderedJson(std::move(*name));
}

Result<OrderedJson> about_info(App& app, const Json&) {
  return suite::about_to_json(suite::suite_build_info("Zavo", kVersion, app.framework_version));
}

// Dropping the listener closes its socket. A wait already under way took the
// listener out of the state and is not reached.
Result<OrderedJson> cancel_sign_in(App& app, const Json&) {
  auto guard = app.pending_sign_in.lock();
  if (!guard) return std::move(guard).error();
  (**guard).reset();
  return OrderedJson(nullptr);
}

// The page draws its own caption unless the setting "titlebar" asks for the system's.
Result<OrderedJson> titlebar_default(App&, const Json&) { return OrderedJson(true); }

}  // namespace

std::vector<std::string> keep_text_ids(const Json& value) {
  std::vector<std::string> ids;
  if (!value.is_array()) return ids;
  for (const Json& item : value) {
    if (item.is_string()) ids.push_back(item.get<std::string>());
  }
  return ids;
}

bool library_is_local_only(std::string_view library_id) {
  for (const std::string& listed : keep_text_ids(settings::read_setting(kLocalOnlyKey))) {
    if (listed == library_id) return true;
  }
  return false;
}

void add_settings_commands(CommandTable& table) {
  table.add({"get_setting", "", {text("key")}, &get_setting});
  table.add({"set_setting", "", {text("key"), any("value")}, &set_setting});
  table.add({"open_in_browser", "", {text("url")}, &open_in_browser});
  table.add({"library_syncs", "", {}, &library_syncs});
  table.add({"set_library_syncs", "", {boolean("on")}, &set_library_syncs});
  table.add({"name_in_documents_get", "", {}, &name_in_documents_get});
  table.add({"name_in_documents_set", "", {boolean("on")}, &name_in_documents_set});
  table.add({"name_in_documents_preview", "", {}, &name_in_documents_preview});
  table.add({"about_info", "", {}, &about_info});
  table.add({"cancel_sign_in", "", {}, &cancel_sign_in});
  table.add({"titlebar_default", "", {}, &titlebar_default});
}

}  // namespace vesk::app
