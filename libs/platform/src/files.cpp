// What files.hpp builds on top of the FileSystem, the same on every system.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "vesk/base/unicode.hpp"
#include "vesk/platform/files.hpp"
#include "vesk/platform/random.hpp"

namespace vesk::platform {
namespace {

// Writes a new temporary neighbour of `target` holding `bytes`, flushed to the
// disk. On failure nothing is left behind, and the failure names `target`: the
// temporary name means nothing to a person.
Failure write_temporary(const std::filesystem::path& target, std::string_view bytes,
                        std::filesystem::path& temporary) {
  FileSystem& fs = file_system();
  std::unique_ptr<File> file;
  Failure failure;
  // A clash of 48 random bits is next to impossible, but costs only another try.
  for (int attempt = 0; attempt < 3; ++attempt) {
    temporary = temporary_neighbour(target);
    failure = fs.create_new(temporary, file);
    if (!failure.already_there()) break;
  }
  if (failure) return failure.of(target);
  failure = file->write(bytes);
  if (!failure) failure = file->sync();
  file.reset();
  if (failure) (void)fs.remove(temporary);
  return failure.of(target);
}

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  return unicode::lossy_utf8(path.native());
}

Failure FileSystem::copy_permissions(const std::filesystem::path&,
                                     const std::filesystem::path& to) {
  return Failure(Failure::Kind::Unsupported, to, "This file system keeps no permissions");
}

Failure read_file(const std::filesystem::path& path, std::string& contents) {
  return file_system().read_file(path, contents);
}

Failure create_folders(const std::filesystem::path& folder, FolderAccess access) {
  FileSystem& fs = file_system();
  // "a/b/" names the folder "a/b", and an empty path the current folder.
  std::filesystem::path target = folder;
  while (!target.has_filename() && target.has_relative_path()) target = target.parent_path();
  if (target.empty() || target == target.root_path()) return {};
  FileFacts facts;
  if (!fs.facts(target, facts)) {
    if (facts.is_folder()) return {};
    return Failure(Failure::Kind::Other, target, std::strerror(ENOTDIR));
  }
  if (auto above = create_folders(target.parent_path(), access)) return above;
  Failure made = fs.make_folder(target, access);
  // Another process may have made it meanwhile, which is as good.
  if (made.already_there() && !fs.facts(target, facts) && facts.is_folder()) return {};
  return made;
}

Failure remove_tree(const std::filesystem::path& path) { return file_system().remove_tree(path); }

Failure read_file_part(const std::filesystem::path& path, std::uint64_t offset, std::size_t count,
                       std::string& contents) {
  return file_system().read_file_part(path, offset, count, contents);
}

Failure FileSystem::read_file_part(const std::filesystem::path& path, std::uint64_t offset,
                                   std::size_t count, std::string& contents) {
  std::unique_ptr<File> file;
  if (auto failure = open_to_read(path, file)) return failure;
  std::string part;
  if (auto failure = file->read_at(offset, count, part)) return failure;
  contents += part;
  return {};
}

Failure read_regular_file(const std::filesystem::path& path, std::string& contents) {
  std::unique_ptr<File> file;
  if (auto failure = file_system().open_regular_to_read(path, file)) return failure;
  std::string text;
  std::string chunk;
  do {
    if (auto failure = file->read_at(text.size(), 1 << 16, chunk)) return failure;
    text += chunk;
  } while (!chunk.empty());
  contents = std::move(text);
  return {};
}

Failure save_file(const std::filesystem::path& target, std::string_view bytes) {
  FileSystem& fs = file_system();
  // The file a link names is replaced, not the link; with nothing there (or a
  // dangling link) the new file goes at `target` itself.
  std::filesystem::path file = target;
  FileFacts facts;
  bool replacing = false;
  if (auto failure = fs.facts(target, facts)) {
    if (!failure.not_found()) return failure;
  } else {
    if (auto failure = fs.resolve(target, file)) return failure;
    replacing = true;
  }
  std::filesystem::path part = file;
  part += ".part";
  std::unique_ptr<File> out;
  Failure failure = fs.create_new(part, out);
  if (failure.already_there()) {
    // Left by a save that was cut short: ours to replace.
    if (auto removed = fs.remove(part)) return removed;
    failure = fs.create_new(part, out);
  }
  if (failure) return failure;
  failure = out->write(bytes);
  if (!failure) failure = out->sync();
  out.reset();
  if (!failure && replacing) failure = fs.copy_permissions(file, part);
  if (!failure) failure = fs.rename_over(part, file);
  if (failure) {
    (void)fs.remove(part);
    return failure;
  }
  return fs.sync_folder(file.parent_path());
}

std::filesystem::path temporary_neighbour(const std::filesystem::path& target) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint8_t random[6];
  if (fill_secure_random(random, sizeof random)) {
    // No secure randomness: any distinct bits will do for a name that is
    // created exclusively.
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t bits =
        counter.fetch_add(1) ^
        static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    for (auto& b : random) {
      b = static_cast<std::uint8_t>(bits);
      bits >>= 8;
    }
  }
  std::string name = ".";
  name += target.filename().string();
  name += '.';
  for (std::uint8_t b : random) {
    name += kHex[b >> 4];
    name += kHex[b & 15];
  }
  name += ".tmp";
  return target.parent_path() / name;
}

Failure replace_file(const std::filesystem::path& target, std::string_view bytes) {
  FileSystem& fs = file_system();
  std::filesystem::path temporary;
  if (auto failure = write_temporary(target, bytes, temporary)) return failure;
  if (auto failure = fs.rename_over(temporary, target)) {
    (void)fs.remove(temporary);
    return failure;
  }
  return fs.sync_folder(target.parent_path());
}

Failure publish_file(const std::filesystem::path& target, std::string_view bytes) {
  FileSystem& fs = file_system();
  std::filesystem::path temporary;
  if (auto failure = write_temporary(target, bytes, temporary)) return failure;
  Failure failure = fs.link_new(temporary, target);
  if (failure.kind() == Failure::Kind::Unsupported) {
    // Without hard links a rename that never replaces does the same, only
    // without leaving the temporary name to remove.
    failure = fs.rename_new(temporary, target);
    if (failure) (void)fs.remove(temporary);
    return failure ? failure : fs.sync_folder(target.parent_path());
  }
  // The file is in place (or another writer's is); the temporary name goes either way.
  (void)fs.remove(temporary);
  if (failure) return failure;
  return fs.sync_folder(target.parent_path());
}

}  // namespace vesk::platform
