// A blob name from a synced log: taken as a path only when it is 64 lower-case
// hex digits, a "." and 1 to 10 lower-case ASCII letters or digits, and then
// the path names a file directly inside the library's blobs folder.
#include <regex>

#include "promise.hpp"
#include "vesk/cite/curation/attach.hpp"

using namespace vesk;

namespace {

// The rule written out again in another form, to hold the check to it both ways.
bool is_blob_name(std::string_view name) {
  static const std::regex kBlobName("[0-9a-f]{64}\\.[0-9a-z]{1,10}");
  return std::regex_match(name.begin(), name.end(), kBlobName);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view name = fuzz::input_text(data, size);
  // Both forms a library's path takes: relative as the caller gave it, and absolute.
  for (const char* root : {"lib", "/data/lib"}) {
    const cite::Library library{root, "01HR0000000000000000000000", "aaaaaaaaaaaa"};
    auto path = cite::blob_path(library, name);
    fuzz::require(path.has_value() == is_blob_name(name),
                  "a name is taken exactly when well-formed");
    if (!path) continue;
    const std::filesystem::path folder = library.path / "blobs";
    fuzz::require(path->parent_path() == folder, "a blob lies directly in the blobs folder");
    fuzz::require(path->filename() == name, "a blob's file is named by the name itself");
    fuzz::require(path->lexically_normal() == *path, "a blob's path has no . or .. parts");
    fuzz::require(path->lexically_relative(folder) == path->filename(),
                  "a blob's path does not leave the blobs folder");
  }
  return 0;
}
