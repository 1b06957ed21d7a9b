#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "vesk/base/error.hpp"

// Where this computer keeps libraries and device ids, and the names inside a
// library folder. Every folder and file name of the layout is made here:
//
//   <library>/library.json     the marker
//   <library>/log/<device>.jsonl   one append-only log per device
//   <library>/cache/           made with the library, used for nothing else
//   <library>/blobs/           attached files
//   <state>/devices/<library id>   this computer's device id for a library
namespace vesk::cite {

inline constexpr std::string_view kDeviceLogExtension = ".jsonl";

std::filesystem::path marker_path(const std::filesystem::path& library);
std::filesystem::path log_folder(const std::filesystem::path& library);
std::filesystem::path cache_folder(const std::filesystem::path& library);
std::filesystem::path blobs_folder(const std::filesystem::path& library);
// The name of `device`'s log in the log folder. The caller checks the device id
// first: it names a file.
std::string device_log_name(std::string_view device);

// The folder that holds the device-id files, in the state folder.
std::filesystem::path devices_folder(const std::filesystem::path& state);
// The device-id file of a library. The caller checks the library id first: it
// names a file.
std::filesystem::path device_id_path(const std::filesystem::path& state,
                                     std::string_view library_id);

// The default library's folder (Default.vkct in the data folder), else the
// sentence that says there is no place for it. Creates nothing.
Result<std::filesystem::path> default_library_path();
// The folder that holds this account's device ids (in `devices`), else the
// sentence that says there is none. Creates nothing.
Result<std::filesystem::path> state_dir();

}  // namespace vesk::cite
