#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/dispatch/command.hpp"

// The window's "sync now": the checks in their order (signed in, the account
// site, an open library, one sync at a time, not kept on this computer), one
// sync on a library handle of its own, and one report.
namespace vesk::app {

// The notice of a library kept on this computer; its reply to sync_now.
inline constexpr std::string_view kLocalOnlyNotice =
    "This library stays on this computer. Turn sync on for it to keep it in your account.";

// Adds sync_now, a task.
void add_sync_commands(CommandTable& table);

// accountToken trimmed of white space; none when absent, not a text, or blank.
std::optional<std::string> account_token();

// kLocalOnlyNotice when the library at `path` (its id read from the folder
// itself) is in citeLocalOnly; none when it is not, or does not open.
std::optional<std::string> local_only_notice(const std::filesystem::path& path);

}  // namespace vesk::app
