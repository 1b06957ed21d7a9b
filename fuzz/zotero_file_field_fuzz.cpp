// A Zotero export's `file` field, as an export from anywhere writes it: read as
// files whose paths are never empty nor padded with white space, no more of
// them than the field has ";"-separated pieces, text when the field was text;
// and a relative path never points outside the export's folder.
#include <algorithm>

#include "promise.hpp"
#include "vesk/cite/curation/zotero_import.hpp"

using namespace vesk;

namespace {

bool is_trimmed(std::string_view text) { return vesk::unicode::trim_white_space(text) == text; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view field = fuzz::input_text(data, size);
  const bool is_text = vesk::unicode::is_valid_utf8(field);
  const auto files = cite::parse_zotero_file_field(field);
  fuzz::require(
      files.size() <= static_cast<std::size_t>(std::count(field.begin(), field.end(), ';')) + 1,
      "no more files than pieces");
  const std::filesystem::path base = "/export";
  for (const cite::ZoteroFile& file : files) {
    fuzz::require(!file.path.empty(), "every file has a path");
    fuzz::require(
        is_trimmed(file.path) && is_trimmed(file.description) && is_trimmed(file.media_type),
        "every part is trimmed");
    if (is_text) {
      fuzz::require(vesk::unicode::is_valid_utf8(file.path) &&
                        vesk::unicode::is_valid_utf8(file.description) &&
                        vesk::unicode::is_valid_utf8(file.media_type),
                    "the parts of text are text");
    }
    auto path = cite::resolve_export_path(base, file.path);
    if (!path) continue;
    const std::string text = path->string();
    fuzz::require(!(text.size() >= 2 && (text[0] == '/' || text[0] == '\\') &&
                    (text[1] == '/' || text[1] == '\\')),
                  "no path reaches a network share or a device");
    if (std::filesystem::path(file.path).is_relative()) {
      const auto inside = path->lexically_normal().lexically_relative(base);
      fuzz::require(!inside.empty() && *inside.begin() != "..",
                    "a relative path stays inside the export's folder");
    }
  }
  return 0;
}
