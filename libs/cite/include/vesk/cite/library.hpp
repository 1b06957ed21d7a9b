#pragma once

#include <filesystem>
#include <string>

#include "vesk/cite/error.hpp"

// Library folders: the marker library.json, this computer's device id for each
// library, opening, creating and adopting.
namespace vesk::cite {

// The handle of an open library: a plain value that holds nothing open.
struct Library {
  std::filesystem::path path;  // as the caller gave it, never made absolute
  std::string id;
  std::string device;  // this computer's device id in the library
};

// The contents of library.json, in declared order.
struct Marker {
  std::string format;
  std::string id;
  std::uint32_t schema = 1;
};

Result<Library> open_library(const std::filesystem::path& path);
Result<Library> create_library(const std::filesystem::path& path);
Result<Library> open_or_create_default_library();
// Gives the folder a new library id and moves this computer's device id to it.
Result<void> adopt_library(Library& library, const std::string& new_id);
// True while no device has written to this copy of the library.
Result<bool> log_is_empty(const Library& library);

// The default library's folder, else the sentence that says there is no place.
Result<std::filesystem::path> default_library_path();
Result<std::filesystem::path> state_dir();
Result<std::string> device_id_for_library(const std::string& library_id);

}  // namespace vesk::cite
