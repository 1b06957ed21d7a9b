#include "vesk/settings/settings_file.hpp"

#include <atomic>
#include <mutex>
#include <string>

#include "vesk/platform/app_data.hpp"
#include "vesk/platform/files.hpp"
#include "vesk/platform/process.hpp"

namespace vesk::settings {
namespace {

namespace fs = std::filesystem;

// Serialises the rewrites of this process. A plain mutex has no poisoned state:
// a holder that fails releases it on the way out, and the next one takes it.
std::mutex SETTINGS_LOCK;
// Makes the temporary names of this process distinct; taken once per rewrite.
std::atomic<std::uint64_t> SETTINGS_TEMP_COUNTER{0};

constexpr std::string_view kAccountKeys[] = {"accountToken", "accountState", "accountCache",
                                             "accountName"};

struct SettingsRead {
  Json object = Json::object();
  // The file is there but reads as no object: a rewrite would lose its text.
  bool unreadable = false;
};

SettingsRead read_file(const fs::path& path) {
  SettingsRead read;
  std::string text;
  if (auto failure = platform::read_file(path, text)) {
    read.unreadable = !failure.not_found();
    return read;
  }
  // The JSON reader would skip a byte-order mark; this file may not have one.
  read.unreadable = true;
  if (text.starts_with("\xEF\xBB\xBF")) return read;
  auto object = read_json(text);
  if (!object || !object->is_object()) return read;
  read.object = std::move(*object);
  read.unreadable = false;
  return read;
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += suffix;
  return out;
}

Result<void> rewrite(const fs::path& path, const std::function<void(Json&)>& change) {
  std::lock_guard hold(SETTINGS_LOCK);
  SettingsRead read = read_file(path);
  change(read.object);
  auto text = write_pretty_json(read.object);
  if (!text) return std::move(text).error();

  platform::FileSystem& files = platform::file_system();
  const fs::path temporary =
      with_suffix(path, "." + std::to_string(platform::process_id()) + "-" +
                            std::to_string(SETTINGS_TEMP_COUNTER.fetch_add(1)) + ".part");
  std::unique_ptr<platform::File> file;
  if (auto failure = files.create_new_private(temporary, file)) {
    // A leftover of a process that ended mid-rewrite goes, so the next name is free.
    (void)files.remove(temporary);
    return CiteError::io(std::string(failure.reason()));
  }
  platform::Failure failure = file->write(*text);
  if (!failure) failure = file->sync();
  file.reset();
  if (!failure && read.unreadable) {
    // Kept aside, not overwritten: a hand edit that broke the JSON still holds
    // the token and every other key.
    failure = files.rename_over(path, with_suffix(path, ".unreadable"));
  }
  if (!failure) failure = files.rename_over(temporary, path);
  if (failure) {
    (void)files.remove(temporary);
    return CiteError::io(std::string(failure.reason()));
  }
  // The rename is done; a folder that cannot be flushed only risks it at a crash.
  (void)files.sync_folder(path.parent_path());
  return {};
}

}  // namespace

Result<fs::path> settings_path() {
  auto config = platform::user_config_folder();
  if (!config) {
    return CiteError::message(
        "Failed to resolve app config dir: neither XDG_CONFIG_HOME nor HOME names a folder");
  }
  const fs::path folder = *config / kAppIdentifier;
  if (auto failure = platform::create_folders(folder, platform::FolderAccess::OwnerOnly)) {
    return CiteError::io("Failed to create app config dir: " + std::string(failure.reason()));
  }
  return folder / "settings.json";
}

Json read_settings_file(const fs::path& path) { return read_file(path).object; }

Json load_settings() {
  auto path = settings_path();
  return path ? read_settings_file(*path) : Json::object();
}

Json read_setting(std::string_view key) {
  Json settings = load_settings();
  auto found = settings.find(key);
  return found == settings.end() ? Json() : std::move(*found);
}

Result<void> update_settings(const fs::path& path, std::string_view key, const Json& value) {
  return detail::change_setting(path, key, [&value](const Json&) { return value; });
}

Result<void> write_setting(std::string_view key, const Json& value) {
  return detail::change_setting(key, [&value](const Json&) { return value; });
}

namespace detail {

Result<void> change_setting(const fs::path& path, std::string_view key,
                            const SettingChange& change) {
  return rewrite(path, [&](Json& settings) {
    auto found = settings.find(key);
    Json next = change(found == settings.end() ? Json() : *found);
    if (!next.is_null()) {
      settings[std::string(key)] = std::move(next);
    } else if (found != settings.end()) {
      settings.erase(found);
    }
  });
}

Result<void> change_setting(std::string_view key, const SettingChange& change) {
  auto path = settings_path();
  if (!path) return std::move(path).error();
  return change_setting(*path, key, change);
}

}  // namespace detail

Result<void> forget_account(const fs::path& path) {
  return rewrite(path, [](Json& settings) {
    for (std::string_view key : kAccountKeys) {
      if (auto found = settings.find(key); found != settings.end()) settings.erase(found);
    }
  });
}

std::uint64_t peek_settings_temp_counter() { return SETTINGS_TEMP_COUNTER.load(); }

}  // namespace vesk::settings
