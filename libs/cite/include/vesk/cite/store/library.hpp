#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "vesk/base/error.hpp"
#include "vesk/cite/store/folders.hpp"
#include "vesk/platform/files.hpp"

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

// Opens the library folder at `path`; writes nothing except, the first time
// this computer meets the library, its device-id file.
Result<Library> open_library(const std::filesystem::path& path);
// Makes a new library at `path`, where nothing may be yet, then opens it. The
// folder appears whole or not at all: it is built under a hidden sibling name and
// renamed into place, never over anything. Reads the system clock for the id.
Result<Library> create_library(const std::filesystem::path& path);
// Opens the default library, creating it (and the folders above it) when there
// is nothing at its path; opens what another process created meanwhile.
Result<Library> open_or_create_default_library();
// Gives the folder a new library id and moves this computer's device id to it;
// on success `library.id` is `new_id`. Whatever step fails, the library still
// opens with its old device id, and calling this again finishes the move.
Result<void> adopt_library(Library& library, const std::string& new_id);
// True while no device has written to this copy of the library: its log folder
// is missing or holds no device log with content. Failure: Io.
Result<bool> log_is_empty(const Library& library);

// This computer's device id for the library, minted and stored when there is
// none yet. The stored file is never changed here.
Result<std::string> device_id_for_library(const std::string& library_id);

// 10 to 40 ASCII letters and digits: safe as a file name.
bool is_library_id(std::string_view text);
// `id` in double quotes for a message: `"` and `\` get a backslash, line
// feed, tab and carriage return are \n \t \r, other control characters
// \u{hex}; bytes that are not UTF-8 become U+FFFD.
std::string quote_id(std::string_view id);
// A path as messages show it.
using platform::path_text;

// library.json's text read as a marker: one object with each of the three keys
// exactly once (other keys are ignored), or an array of the three values in
// order. Failure: Json, the reader's text.
Result<Marker> read_marker(std::string_view text);
// The marker as library.json holds it: five lines, two-space indent, no line
// feed after the closing brace.
Result<std::string> marker_text(const Marker& marker);

}  // namespace vesk::cite
