#include "vesk/cite/store/folders.hpp"

#include "vesk/platform/app_data.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;
using When = platform::FolderRule::When;

// The data folder and the state folder are found by the same rows; only the
// names differ. HOME counts before LOCALAPPDATA only where its folder is there
// already; an account that has HOME and nothing else gets its folders there,
// made when they are needed.
constexpr platform::FolderRule kData[] = {
    {"VESKCITE_DATA", When::Unicode},
    {"XDG_DATA_HOME", When::Set, {"veskcite"}},
    {"HOME", When::Exists, {".local/share", "veskcite"}},
    {"LOCALAPPDATA", When::Set, {"VeskCite", "Libraries"}},
    {"USERPROFILE", When::Set, {"AppData", "Local", "VeskCite", "Libraries"}},
    {"HOME", When::Set, {".local/share", "veskcite"}},
};
constexpr platform::FolderRule kState[] = {
    {"VESKCITE_STORE", When::Unicode},
    {"XDG_STATE_HOME", When::Set, {"veskcite"}},
    {"HOME", When::Exists, {".local/state", "veskcite"}},
    {"LOCALAPPDATA", When::Set, {"VeskCite", "State"}},
    {"USERPROFILE", When::Set, {"AppData", "Local", "VeskCite", "State"}},
    {"HOME", When::Set, {".local/state", "veskcite"}},
};

}  // namespace

fs::path marker_path(const fs::path& library) { return library / "library.json"; }
fs::path log_folder(const fs::path& library) { return library / "log"; }
fs::path cache_folder(const fs::path& library) { return library / "cache"; }
fs::path blobs_folder(const fs::path& library) { return library / "blobs"; }

std::string device_log_name(std::string_view device) {
  std::string name(device);
  name += kDeviceLogExtension;
  return name;
}

fs::path devices_folder(const fs::path& state) { return state / "devices"; }

fs::path device_id_path(const fs::path& state, std::string_view library_id) {
  return devices_folder(state) / library_id;
}

Result<fs::path> default_library_path() {
  auto data = platform::find_folder(kData);
  if (!data) {
    return CiteError::message(
        "no HOME, XDG_DATA_HOME or LOCALAPPDATA, so there is nowhere to keep a library");
  }
  return *data / "Default.vkct";
}

Result<fs::path> state_dir() {
  auto state = platform::find_folder(kState);
  if (!state) {
    return CiteError::message(
        "no HOME, XDG_STATE_HOME or LOCALAPPDATA, so this account has nowhere to keep its "
        "device id");
  }
  return *state;
}

}  // namespace vesk::cite
