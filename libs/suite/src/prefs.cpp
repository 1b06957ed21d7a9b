/*
 * Finds, reads and writes the suite's shared prefs.json; the only member handled here is
 * nameInDocuments. Every read goes through read_prefs. It turns an unreadable file, a byte-order
 * mark or a non-object into an empty object, so the member then reads as true and a write starts
 * from nothing else. A write reads the current object, sets the member, writes a temporary file
 * beside prefs.json and renames it over.
 */
#include "vesk/suite/prefs.hpp"

#include <string>

#include "vesk/base/json.hpp"
#include "vesk/platform/app_data.hpp"
#include "vesk/platform/files.hpp"
#include "vesk/platform/process.hpp"

namespace vesk::suite {
namespace {

namespace fs = std::filesystem;

// The file's object, or an empty one when it does not read as an object.
Json read_prefs(const fs::path& path) {
  std::string text;
  // read_file returns a failure value, so a missing file reads as an empty object.
  if (platform::read_file(path, text)) return Json::object();
  // The JSON reader would skip a byte-order mark; the suite's other readers refuse it.
  if (text.starts_with("\xEF\xBB\xBF")) return Json::object();
  auto prefs = read_json(text);
  if (!prefs || !prefs->is_object()) return Json::object();
  return std::move(*prefs);
}

}  // namespace

Result<fs::path> suite_prefs_path() {
  auto folder = platform::local_app_data_folder();
  if (!folder) return CiteError::message(std::string(kNoPrefsFolder));
  return *folder / "VeskOffice" / "prefs.json";
}

bool read_name_in_documents(const fs::path& path) {
  const Json prefs = read_prefs(path);
  auto member = prefs.find("nameInDocuments");
  if (member == prefs.end() || !member->is_boolean()) return true;
  return member->get<bool>();
}

bool name_in_documents() {
  auto path = suite_prefs_path();
  // No path counts as allowed, just like a missing member.
  return !path || read_name_in_documents(*path);
}

Result<void> write_name_in_documents(const fs::path& path, bool on) {
  Json prefs = read_prefs(path);
  prefs["nameInDocuments"] = on;
  auto text = write_pretty_json(prefs);
  if (!text) return std::move(text).error();

  platform::FileSystem& files = platform::file_system();
  // The folder is created first because the temporary file is written in it, beside prefs.json.
  if (auto failure = platform::create_folders(path.parent_path(), platform::FolderAccess::Shared)) {
    return CiteError::io(std::string(failure.reason()));
  }
  fs::path temporary = path;
  // The process id in the name, as in prefs.json.4321.tmp, keeps two applications that write at
  // once from sharing one temporary file.
  temporary += "." + std::to_string(platform::process_id()) + ".tmp";
  std::unique_ptr<platform::File> file;
  if (auto failure = files.open_to_overwrite(temporary, file))
    return CiteError::io(std::string(failure.reason()));
  // Flushed before the rename, so a crash cannot leave an empty prefs.json.
  platform::Failure failure = file->write(*text);
  if (!failure) failure = file->sync();
  // The file is closed before its failure is reported and before the rename.
  file.reset();
  if (failure) return CiteError::io(std::string(failure.reason()));
  if (auto renamed = files.rename_over(temporary, path)) {
    (void)files.remove(temporary);
    return CiteError::io(std::string(renamed.reason()));
  }
  return {};
}

Result<void> set_name_in_documents(bool on) {
  auto path = suite_prefs_path();
  if (!path) return std::move(path).error();
  return write_name_in_documents(*path, on);
}

}  // namespace vesk::suite
