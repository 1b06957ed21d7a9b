#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "vesk/app/dispatch/command.hpp"
#include "vesk/base/json.hpp"

// The window's commands over what lives outside the library: its settings,
// the browser, whether the open library syncs, the suite's name-in-documents
// preference, About's facts, a sign-in's cancelling and the title bar's
// default. Each is a thin call of the settings, suite or sign-in layer; only
// the sync switch keeps logic of its own.
namespace vesk::app {

// The settings key of the libraries kept on this computer: a JSON array of
// library ids, never readable or writable by the window's get/set_setting.
inline constexpr std::string_view kLocalOnlyKey = "citeLocalOnly";

// Adds get_setting, set_setting, open_in_browser, library_syncs,
// set_library_syncs, name_in_documents_get, name_in_documents_set,
// name_in_documents_preview, about_info, cancel_sign_in and titlebar_default.
void add_settings_commands(CommandTable& table);

// The text items of `value`, in order, repeats kept, when it is an array;
// nothing for any other value.
std::vector<std::string> keep_text_ids(const Json& value);

// True when `library_id` is exactly one of citeLocalOnly's ids.
bool library_is_local_only(std::string_view library_id);

}  // namespace vesk::app
