#include "vesk/cite/store/library.hpp"

#include "vesk/base/json.hpp"
#include "vesk/base/unicode.hpp"
#include "vesk/cite/store/folders.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/platform/clock.hpp"
#include "vesk/platform/files.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFormat = "veskcite-library";

CiteError io(const platform::Failure& failure) { return CiteError::io(*failure); }

bool exists_at(const fs::path& path) {
  // Not following a link: a dangling link is something there too.
  platform::FileFacts info;
  return !platform::file_system().link_facts(path, info);
}

// The device id a device-id file holds, else the sentence that it holds none.
Result<std::string> held_device_id(const fs::path& file, std::string_view text) {
  std::string_view id = unicode::is_valid_utf8(text) ? unicode::trim_white_space(text) : "";
  if (!is_device_id(id)) {
    return CiteError::message(path_text(file) +
                              " does not hold a device id. Removing it mints a new one and "
                              "orphans this device's log.");
  }
  return std::string(id);
}

Result<void> make_folders(const fs::path& path) {
  if (auto failure = platform::create_folders(path)) return io(failure);
  return {};
}

// Writes a new file whole into a folder that nobody else sees yet.
platform::Failure write_new_file(const fs::path& path, std::string_view bytes) {
  std::unique_ptr<platform::File> file;
  if (auto failure = platform::file_system().create_new(path, file)) return failure;
  if (auto failure = file->write(bytes)) return failure;
  return file->sync();
}

// Builds a library folder at `temporary`, which nothing else knows of yet.
Result<void> build_library(const fs::path& temporary) {
  platform::FileSystem& files = platform::file_system();
  for (const fs::path& folder : {temporary, log_folder(temporary), cache_folder(temporary)}) {
    if (auto failure = files.make_folder(folder, platform::FolderAccess::Shared))
      return io(failure);
  }
  auto id = mint_ulid(platform::unix_time_ms());
  if (!id) return std::move(id).error();
  auto text = marker_text(Marker{std::string(kFormat), std::move(id).value(), 1});
  if (!text) return std::move(text).error();
  if (auto failure = write_new_file(marker_path(temporary), *text)) return io(failure);
  if (auto failure = files.sync_folder(temporary)) return io(failure);
  return {};
}

CiteError already_there(const fs::path& path) {
  return CiteError::message(path_text(path) +
                            " is already there. Creating a library never writes over anything.");
}

}  // namespace

bool is_library_id(std::string_view text) {
  if (text.size() < 10 || text.size() > 40) return false;
  for (char c : text) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum) return false;
  }
  return true;
}

std::string quote_id(std::string_view id) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::string text = unicode::lossy_utf8(id);
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_char(text, pos);
    switch (c) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\n':
        out += "\\n";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
          out += "\\u{";
          if (c >= 0x10) out += kHex[c >> 4];
          out += kHex[c & 15];
          out += '}';
        } else {
          out.append(text, start, pos - start);
        }
    }
  }
  out += '"';
  return out;
}

Result<Marker> read_marker(std::string_view text) {
  Json value;
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && text[first] == '[') {
    auto read = read_json(text);
    if (!read) return std::move(read).error();
    value = std::move(read).value();
    if (value.size() != 3) {
      return CiteError::json("invalid length " + std::to_string(value.size()) +
                             ", expected an array of 3 elements");
    }
    value = Json{{"format", value[0]}, {"id", value[1]}, {"schema", value[2]}};
  } else {
    auto read = read_record(text, {"format", "id", "schema"});
    if (!read) return std::move(read).error();
    value = std::move(read).value();
  }
  Marker marker;
  const Json& format = value["format"];
  if (!format.is_string()) return json_type_error(format, "format", "a string");
  marker.format = format.get<std::string>();
  const Json& id = value["id"];
  if (!id.is_string()) return json_type_error(id, "id", "a string");
  marker.id = id.get<std::string>();
  auto schema = read_u32(value["schema"], "schema");
  if (!schema) return std::move(schema).error();
  marker.schema = *schema;
  return marker;
}

Result<std::string> marker_text(const Marker& marker) {
  std::string out = "{\n  \"format\": ";
  Result<void> r = append_json(out, marker.format);
  out += ",\n  \"id\": ";
  if (r) r = append_json(out, marker.id);
  if (!r) return std::move(r).error();
  out += ",\n  \"schema\": ";
  out += std::to_string(marker.schema);
  out += "\n}";
  return out;
}

Result<std::string> device_id_for_library(const std::string& library_id) {
  if (!is_library_id(library_id)) {
    return CiteError::message(quote_id(library_id) + " is not a library id");
  }
  auto state = state_dir();
  if (!state) return std::move(state).error();
  const fs::path devices = devices_folder(*state);
  const fs::path file = device_id_path(*state, library_id);
  platform::Failure lost;  // why the last publication lost, if it did
  for (;;) {
    std::string text;
    platform::Failure read = platform::read_file(file, text);
    if (!read) return held_device_id(file, text);
    if (!read.not_found()) return io(read);
    // Something is there that reads as nothing (a dangling link, say): minting
    // again would lose again for ever.
    if (lost) return io(lost);

    if (auto made = make_folders(devices); !made) return std::move(made).error();
    auto device = mint_device_id();
    if (!device) return device;
    // Published whole, so another process never reads the file empty; when that
    // process was first, its id is the one to read.
    platform::Failure published = platform::publish_file(file, *device);
    if (!published) return device;
    if (!published.already_there()) return io(published);
    lost = published;
  }
}

Result<Library> open_library(const fs::path& path) {
  platform::FileFacts info;
  if (platform::file_system().facts(path, info) || !info.is_folder()) {
    return CiteError::message(path_text(path) + " is not a folder, and a library is one");
  }
  const fs::path marker_file = marker_path(path);
  std::string text;
  if (platform::read_file(marker_file, text)) {
    return CiteError::message(path_text(path) +
                              " has no library.json, so it is a folder and not a library");
  }
  auto marker = read_marker(text);
  if (!marker) {
    return CiteError::message(path_text(marker_file) +
                              " is not readable as a library marker: " + marker.error().text);
  }
  if (marker->format != kFormat) {
    return CiteError::message(path_text(marker_file) + " says it is " + marker->format +
                              ", which is not a library");
  }
  // Checked before the id names a device-id file.
  if (!is_library_id(marker->id)) {
    return CiteError::message(path_text(marker_file) + " has an id that is not a library id (" +
                              quote_id(marker->id) + "), so it is not opened");
  }
  auto device = device_id_for_library(marker->id);
  if (!device) return std::move(device).error();
  return Library{path, std::move(marker->id), std::move(device).value()};
}

Result<Library> create_library(const fs::path& path) {
  if (exists_at(path)) return already_there(path);
  // "lib/" names the folder "lib", whose sibling the temporary folder must be.
  fs::path target = path;
  while (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
  if (auto made = make_folders(target.parent_path()); !made) return std::move(made).error();

  // Built aside and renamed into place, so a crash never leaves a folder
  // without its marker, and two processes creating at once never mix.
  const fs::path temporary = platform::temporary_neighbour(target);
  auto built = build_library(temporary);
  platform::Failure placed;
  if (built) placed = platform::file_system().rename_new(temporary, target);
  if (!built || placed) {
    // What is left of a failed build is hidden, so a failure to remove it loses nothing.
    (void)platform::file_system().remove_tree(temporary);
    if (!built) return std::move(built).error();
    if (placed.already_there()) return already_there(path);
    return io(placed);
  }
  if (auto failure = platform::file_system().sync_folder(target.parent_path())) return io(failure);
  return open_library(path);
}

Result<Library> open_or_create_default_library() {
  auto path = default_library_path();
  if (!path) return std::move(path).error();
  if (!exists_at(*path)) {
    auto created = create_library(*path);
    // Another process may have made it since we looked; then it is ours to open.
    if (created || !exists_at(*path)) return created;
  }
  return open_library(*path);
}

Result<void> adopt_library(Library& library, const std::string& new_id) {
  if (new_id == library.id) return {};
  if (!is_library_id(new_id)) {
    return CiteError::message(unicode::lossy_utf8(new_id) +
                              " is not a library id, so nothing adopts it");
  }
  auto state = state_dir();
  if (!state) return std::move(state).error();
  const fs::path devices = devices_folder(*state);
  const fs::path new_file = device_id_path(*state, new_id);

  std::string held;
  if (platform::Failure read = platform::read_file(new_file, held)) {
    // Only a missing file may be written over; one that cannot be read may
    // hold another device id.
    if (!read.not_found()) return io(read);
  } else if (unicode::trim_white_space(held) != library.device) {
    return CiteError::message("this computer has been in " + new_id +
                              " before, under another device id. Open that copy instead of "
                              "adopting it here.");
  }

  const fs::path marker_file = marker_path(library.path);
  std::string text;
  if (auto failure = platform::read_file(marker_file, text)) return io(failure);
  auto marker = read_marker(text);
  if (!marker) return std::move(marker).error();

  // Order matters: the new device file first, then the marker, and the old
  // device file last. A failure at any step leaves a library that opens with
  // its old id or its new one, with this device either way, and a retry
  // finishes the move.
  if (auto made = make_folders(devices); !made) return made;
  if (auto failure = platform::replace_file(new_file, library.device)) return io(failure);
  marker->id = new_id;
  auto bytes = marker_text(*marker);
  if (!bytes) return std::move(bytes).error();
  if (auto failure = platform::replace_file(marker_file, *bytes)) return io(failure);

  // Ids that differ only in case name one file on some file systems. The
  // handle's id is checked before it names a file: a caller may have built it.
  if (is_library_id(library.id)) {
    platform::FileSystem& files = platform::file_system();
    const fs::path old_file = device_id_path(*state, library.id);
    platform::FileFacts old_info, new_info;
    const bool same = !files.facts(old_file, old_info) && !files.facts(new_file, new_info) &&
                      old_info.same_file(new_info);
    if (!same) (void)files.remove(old_file);
  }
  library.id = new_id;
  return {};
}

Result<bool> log_is_empty(const Library& library) {
  platform::FileSystem& files = platform::file_system();
  const fs::path folder = log_folder(library.path);
  std::vector<fs::path> names;
  // Anything but a missing folder that stops the listing is a failure: a log
  // folder that cannot be read is not known to be empty.
  if (platform::Failure listed = files.list_folder(folder, names)) {
    if (listed.not_found()) return true;
    return io(listed);
  }
  for (const fs::path& name : names) {
    if (!is_device_log_name(name)) continue;
    platform::FileFacts info;
    if (platform::Failure failure = files.facts(folder / name, info)) {
      if (failure.not_found()) continue;  // a dangling link, or removed since the listing
      return io(failure);
    }
    // As for reading: a folder named like a log is not one.
    if (info.is_regular() && info.size != 0) return false;
  }
  return true;
}

}  // namespace vesk::cite
