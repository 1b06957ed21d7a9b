/*
 * Picks a per-user folder from the environment. Each rule names a variable, path steps to append
 * to its value, and a test that the value or the resulting folder must pass. Rules are tried in
 * order, and the first one whose variable is set and whose test holds gives the folder.
 * local_app_data_folder and user_config_folder are two such rule lists.
 */
#include "vesk/platform/app_data.hpp"

#include "vesk/platform/environment.hpp"
#include "vesk/platform/files.hpp"

namespace vesk::platform {
namespace {

// Exists is the only test that looks at the disk. It asks the file system for the folder's facts,
// and a failure to get them means the rule is passed over.
bool applies(FolderRule::When when, const EnvironmentValue& value,
             const std::filesystem::path& folder) {
  switch (when) {
    case FolderRule::When::Unicode:
      return value.is_unicode;
    case FolderRule::When::Set:
      return true;
    case FolderRule::When::Absolute:
      // Absolute and NotEmpty test the variable's raw value, not the folder with the steps
      // appended.
      return std::filesystem::path(value.bytes).is_absolute();
    case FolderRule::When::NotEmpty:
      return !value.bytes.empty();
    case FolderRule::When::Exists: {
      FileFacts facts;
      return !file_system().facts(folder, facts);
    }
  }
  // Reached only for a When value outside the listed cases.
  return false;
}

}  // namespace

std::optional<std::filesystem::path> find_folder(std::span<const FolderRule> rules) {
  for (const FolderRule& rule : rules) {
    auto value = environment_value(rule.variable);
    if (!value) continue;
    std::filesystem::path folder = value->bytes;
    // Empty steps are skipped, so a rule with none yields the value itself; HOME=/home/a with
    // ".local/share" gives /home/a/.local/share.
    for (std::string_view step : rule.steps) {
      if (!step.empty()) folder /= step;
    }
    if (applies(rule.when, *value, folder)) return folder;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> local_app_data_folder() {
  using When = FolderRule::When;
  // Windows always sets LOCALAPPDATA; a Linux account only when someone chose
  // to. The XDG rule: an empty or relative XDG_DATA_HOME is ignored.
  static constexpr FolderRule kRules[] = {
      {"LOCALAPPDATA", When::Set},
      {"XDG_DATA_HOME", When::Absolute},
      {"HOME", When::NotEmpty, {".local/share"}},
  };
  return find_folder(kRules);
}

std::optional<std::filesystem::path> user_config_folder() {
  using When = FolderRule::When;
  static constexpr FolderRule kRules[] = {
      {"XDG_CONFIG_HOME", When::Absolute},
      {"HOME", When::NotEmpty, {".config"}},
  };
  return find_folder(kRules);
}

}  // namespace vesk::platform
