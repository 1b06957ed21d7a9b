#include "vesk/suite/prefs.hpp"

#include <string>

#include "vesk/base/json.hpp"
#include "vesk/platform/app_data.hpp"
#include "vesk/platform/files.hpp"

namespace vesk::suite {

std::optional<std::filesystem::path> suite_prefs_path() {
  auto folder = platform::local_app_data_folder();
  if (!folder) return std::nullopt;
  return *folder / "VeskOffice" / "prefs.json";
}

bool read_name_in_documents(const std::filesystem::path& path) {
  std::string text;
  if (platform::read_file(path, text)) return true;
  // The JSON reader would skip a byte-order mark; the suite's other readers refuse it.
  if (text.starts_with("\xEF\xBB\xBF")) return true;
  auto prefs = read_json(text);
  if (!prefs || !prefs->is_object()) return true;
  auto member = prefs->find("nameInDocuments");
  if (member == prefs->end() || !member->is_boolean()) return true;
  return member->get<bool>();
}

bool name_in_documents() {
  auto path = suite_prefs_path();
  return !path || read_name_in_documents(*path);
}

}  // namespace vesk::suite
