#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>
#include <type_traits>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"

// The application's own settings.json: one JSON object in the per-user
// configuration folder. Nothing is held in memory; every read reads the file
// again. Every rewrite of this process holds one lock (SETTINGS_LOCK) across
// its whole read, change, write and rename, so rewrites of different keys from
// different threads all take effect; another process is not excluded, and
// between processes the last rename wins. Readers take no lock: a rewrite
// renames a complete file into place, so a reader sees the old object or the
// new one.
//
// The file is written as write_pretty_json writes it. It holds the account's
// bearer token, so it is created readable by its owner alone, in a folder that
// is the owner's alone when this creates it. A file that exists but does not
// read as an object is kept as settings.json.unreadable when a rewrite
// replaces it.
namespace vesk::settings {

// The configuration folder's name under the per-user configuration folder.
inline constexpr std::string_view kAppIdentifier = "org.veskoffice.cite";

// settings.json in the configuration folder, which it creates (with any missing
// parents) when it is missing, on every call. Fails with "Failed to resolve app
// config dir: ..." or "Failed to create app config dir: " and the system's text.
Result<std::filesystem::path> settings_path();

// The object in the file at `path`; an empty object when the file is missing
// or unreadable, is not UTF-8, has a byte-order mark, is not one JSON object, or
// has anything but space, tab, CR or LF after the object. Never fails, takes no
// lock, changes nothing.
Json read_settings_file(const std::filesystem::path& path);

// read_settings_file of settings_path; an empty object when there is no path.
Json load_settings();

// A copy of the value under `key`, or null when it is absent or there is no file.
Json read_setting(std::string_view key);

// What a locked rewrite does to one key: given the key's current value (null
// when absent), answers the new one; null removes the key. It runs with
// SETTINGS_LOCK held, so it must not call any function of this module (the lock
// is not recursive) nor wait for another lock, and should be quick. It must not
// throw; if it does, the exception leaves after the lock is released and the
// file is unchanged.
using SettingChange = std::function<Json(const Json& current)>;

template <class Change>
concept SettingChanger = std::is_invocable_r_v<Json, Change&, const Json&>;

namespace detail {
Result<void> change_setting(const std::filesystem::path& path, std::string_view key,
                            const SettingChange& change);
Result<void> change_setting(std::string_view key, const SettingChange& change);
}  // namespace detail

// Sets `key` to `value` in the file at `path`, or removes it when `value` is
// null, through a locked rewrite. The rewrite runs even when nothing changes
// (a missing file becomes "{}"). A failure is the system's text alone, and
// leaves the file as it was.
Result<void> update_settings(const std::filesystem::path& path, std::string_view key,
                             const Json& value);

// The read-modify-write form: `change` (a SettingChange) turns the key's
// current value into the new one, with SETTINGS_LOCK held from the read to the
// rename, so no other rewrite of this process comes between. Use it whenever
// the new value depends on the old one (a list that gains or loses an item).
template <SettingChanger Change>
Result<void> update_settings(const std::filesystem::path& path, std::string_view key,
                             Change&& change) {
  return detail::change_setting(path, key, SettingChange(std::forward<Change>(change)));
}

// settings_path (its failure is returned unchanged), then update_settings.
Result<void> write_setting(std::string_view key, const Json& value);
template <SettingChanger Change>
Result<void> write_setting(std::string_view key, Change&& change) {
  return detail::change_setting(key, SettingChange(std::forward<Change>(change)));
}

// Removes accountToken, accountState, accountCache and accountName from the file
// at `path` in one locked rewrite, keeping every other key. Fails as
// update_settings does.
Result<void> forget_account(const std::filesystem::path& path);

// The counter that the next rewrite of this process puts in its temporary file's
// name, settings.json.<process id>-<counter>.part. For tests.
std::uint64_t peek_settings_temp_counter();

}  // namespace vesk::settings
