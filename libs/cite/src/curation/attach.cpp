#include "vesk/cite/curation/attach.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

#include "vesk/base/hex.hpp"
#include "vesk/base/sha256.hpp"
#include "vesk/base/unicode.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/cite/store/batch.hpp"
#include "vesk/platform/files.hpp"
#include "vesk/platform/process.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kDigestLength = 64;
constexpr std::size_t kMaxExtension = 10;
// Files are hashed and copied through one buffer of this size, never read whole.
constexpr std::size_t kChunk = 65536;

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
bool is_extension_char(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_blob_name(std::string_view name) {
  if (name.size() <= kDigestLength + 1 || name.size() > kDigestLength + 1 + kMaxExtension) {
    return false;
  }
  if (name[kDigestLength] != '.') return false;
  for (std::size_t i = 0; i < kDigestLength; ++i) {
    if (!is_lower_hex(name[i])) return false;
  }
  for (std::size_t i = kDigestLength + 1; i < name.size(); ++i) {
    if (!is_extension_char(name[i])) return false;
  }
  return true;
}

CiteError io(const platform::Failure& failure) { return CiteError::io(*failure); }

// The SHA-256 and length of `file` from its start, read 64 KiB at a time; each
// piece is also written to `copy` when there is one.
Result<FileDigest> hash_open_file(platform::File& file, platform::File* copy = nullptr) {
  Sha256 hash;
  FileDigest digest;
  std::string chunk;
  for (;;) {
    if (auto failure = file.read_at(digest.size, kChunk, chunk)) return io(failure);
    if (chunk.empty()) break;
    hash.update(chunk);
    if (copy != nullptr) {
      if (auto failure = copy->write(chunk)) return io(failure);
    }
    digest.size += chunk.size();
  }
  auto bytes = hash.finish();
  if (!bytes) return std::move(bytes).error();
  digest.sha256 = to_lower_hex(*bytes);
  return digest;
}

// Copies `source` into a new file at `target`, flushed to the disk, and gives
// the digest of the bytes copied: a blob's name must never stand for a copy
// that a crash cut short or that the source changed under.
Result<FileDigest> copy_into(platform::File& source, const fs::path& target) {
  platform::FileSystem& files = platform::file_system();
  std::unique_ptr<platform::File> copy;
  platform::Failure failure = files.create_new(target, copy);
  if (failure.already_there()) {
    // Left by an earlier process that had this id and stopped mid-copy.
    (void)files.remove(target);
    failure = files.create_new(target, copy);
  }
  if (failure) return io(failure);
  auto copied = hash_open_file(source, copy.get());
  if (!copied) return copied;
  if (auto synced = copy->sync()) return io(synced);
  return copied;
}

// Puts the bytes of `source`, whose digest is `digest`, into `folder` as
// `blob`: copied to a temporary name of this process, checked, then renamed.
Result<void> publish_blob(platform::File& source, const FileDigest& digest, const fs::path& folder,
                          const std::string& blob) {
  platform::FileSystem& files = platform::file_system();
  const fs::path part =
      folder / ("." + blob + "." + std::to_string(platform::process_id()) + ".part");
  auto give_up = [&](CiteError error) -> Result<void> {
    (void)files.remove(part);
    return error;
  };
  // The digest of the bytes as they were written: reading the copy back would
  // cost a third read and, coming from the same memory, prove nothing more.
  auto copied = copy_into(source, part);
  if (!copied) return give_up(std::move(copied).error());
  if (copied->sha256 != digest.sha256) {
    return give_up(CiteError::message(std::string(kFileChangedWhileAttaching)));
  }
  // Another process may have put the same bytes there meanwhile; replacing
  // them with identical ones is harmless.
  if (auto failure = files.rename_over(part, folder / blob)) return give_up(io(failure));
  if (auto failure = files.sync_folder(folder)) return io(failure);
  return {};
}

struct StoredBlob {
  std::string name;
  std::uint64_t size = 0;  // the bytes hashed
};

// The blob of `source` in the blobs folder, copied there unless a blob of its
// name is there already.
Result<StoredBlob> store_blob(const Library& library, const fs::path& source) {
  // One open file serves the hash and the copy, so the path cannot be swapped
  // for something else between them.
  std::unique_ptr<platform::File> original;
  if (auto failure = platform::file_system().open_regular_to_read(source, original)) {
    return io(failure);
  }
  auto digest = hash_open_file(*original);
  if (!digest) return std::move(digest).error();
  const std::string blob = digest->sha256 + "." + blob_extension(source);

  platform::FileSystem& files = platform::file_system();
  const fs::path folder = blobs_folder(library.path);
  if (auto failure = platform::create_folders(folder)) return io(failure);
  // A blob's name proves its content, so one that is there is used as it is.
  platform::FileFacts there;
  if (files.facts(folder / blob, there)) {
    if (auto published = publish_blob(*original, *digest, folder, blob); !published) {
      return std::move(published).error();
    }
    // The blobs folder may be new: its own entry must outlive a crash too.
    if (auto failure = files.sync_folder(library.path)) return io(failure);
  }
  return StoredBlob{blob, digest->size};
}

// What a run of attaches knows of the library, taken from its state once, when
// first needed. The library is held for the whole run, so in this process only
// the run's own appends change it meanwhile; a file that another process
// attaches to the same work at the same time may be recorded twice, as two
// attaches racing always could.
struct AttachRun {
  // The live attachment of each (work, blob): the first in id order.
  std::optional<std::map<std::pair<std::string, std::string>, std::string>> live;
  Hlc clock;  // the stamp the next entry ticks from, once `live` is read
};

Result<void> read_live_attachments(HeldLibrary& library, AttachRun& run, std::uint64_t now) {
  if (run.live) return {};
  auto state = library.state();
  if (!state) return std::move(state).error();
  auto clock = library.clock(now);
  if (!clock) return std::move(clock).error();
  run.clock = std::move(*clock);
  run.live.emplace();
  for (const auto& [id, attachment] : (*state)->attachments) {
    auto of = entity_text(attachment, "work");
    auto blob = entity_text(attachment, "blob");
    if (!attachment.deleted && of && blob) {
      run.live->emplace(std::pair{*of, *blob}, id);
    }
  }
  return {};
}

Result<std::string> attach_one(HeldLibrary& library, AttachRun& run, const FileToAttach& file,
                               std::uint64_t now) {
  auto blob = store_blob(library.library(), file.source);
  if (!blob) return std::move(blob).error();
  if (auto read = read_live_attachments(library, run, now); !read) {
    return std::move(read).error();
  }
  std::pair<std::string, std::string> work_and_blob{file.work, blob->name};
  if (auto it = run.live->find(work_and_blob); it != run.live->end()) return it->second;

  std::string name = file.source.filename().string();
  name = name.empty() || name == "." || name == ".." ? blob->name : unicode::lossy_utf8(name);
  auto id = mint_ulid(now);
  if (!id) return std::move(id).error();
  Batch batch = Batch::after(run.clock, now);
  batch.add(kAttachment, *id, "work", file.work);
  batch.add(kAttachment, *id, "blob", blob->name);
  batch.add(kAttachment, *id, "name", name);
  batch.add(kAttachment, *id, "media-type", std::string(media_type_of(name)));
  batch.add(kAttachment, *id, "size", blob->size);
  // Later files tick on from these stamps even if the append fails, so no
  // stamp is ever made twice.
  run.clock = batch.clock;
  if (auto appended = batch.append(library); !appended) return std::move(appended).error();
  run.live->emplace(std::move(work_and_blob), *id);
  return std::move(*id);
}

}  // namespace

Result<FileDigest> hash_file(const fs::path& path) {
  std::unique_ptr<platform::File> file;
  if (auto failure = platform::file_system().open_regular_to_read(path, file)) return io(failure);
  return hash_open_file(*file);
}

std::optional<fs::path> blob_path(const Library& library, std::string_view name) {
  // Neither "/" nor ".." can pass, so the path stays inside the blobs folder.
  if (!is_blob_name(name)) return std::nullopt;
  return blobs_folder(library.path) / std::string(name);
}

std::string blob_extension(const fs::path& source) {
  const std::string name = source.filename().string();
  const std::size_t dot = name.rfind('.');
  // A name that only starts with a dot (".profile") and ".." have no extension.
  if (name == ".." || dot == std::string::npos || dot == 0) return "bin";
  std::string extension = name.substr(dot + 1);
  std::transform(extension.begin(), extension.end(), extension.begin(), ascii_lower);
  if (extension.empty() || extension.size() > kMaxExtension ||
      !std::all_of(extension.begin(), extension.end(), is_extension_char)) {
    return "bin";
  }
  return extension;
}

std::string_view media_type_of(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"pdf", "application/pdf"},
      {"epub", "application/epub+zip"},
      {"html", "text/html"},
      {"htm", "text/html"},
      {"txt", "text/plain"},
      {"md", "text/markdown"},
      {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"odt", "application/vnd.oasis.opendocument.text"},
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
  };
  const std::size_t dot = name.rfind('.');
  const std::string_view key = dot == std::string_view::npos ? name : name.substr(dot + 1);
  // Case is ignored so that "Paper.PDF" counts as a PDF like "paper.pdf".
  auto same = [](std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
  };
  for (const auto& [extension, type] : kTypes) {
    if (same(key, extension)) return type;
  }
  return "application/octet-stream";
}

Result<std::string> attach_file(LibraryInHand library, std::string_view work,
                                const fs::path& source, std::uint64_t now) {
  AttachRun run;
  return attach_one(library, run, {std::string(work), source}, now);
}

std::vector<Result<std::string>> attach_files(LibraryInHand library,
                                              const std::vector<FileToAttach>& files,
                                              std::uint64_t now) {
  AttachRun run;
  std::vector<Result<std::string>> results;
  results.reserve(files.size());
  for (const FileToAttach& file : files) results.push_back(attach_one(library, run, file, now));
  return results;
}

std::vector<AttachmentRow> list_attachments(const Library& library, const LibraryState& state,
                                            std::string_view work) {
  const std::string target = resolve_work_id(state, work);
  // Each row with its sort key, the lower-cased name.
  std::vector<std::pair<std::string, AttachmentRow>> keyed;
  for (const auto& [id, attachment] : state.attachments) {
    if (attachment.deleted) continue;
    auto of = entity_text(attachment, "work");
    if (!of || resolve_work_id(state, *of) != target) continue;
    AttachmentRow row;
    row.id = id;
    row.work = std::string(work);
    for (auto [field, out] : {std::pair{"blob", &row.blob}, std::pair{"name", &row.name},
                              std::pair{"media-type", &row.media_type}}) {
      if (auto text = entity_text(attachment, field)) *out = *text;
    }
    if (auto path = blob_path(library, row.blob)) {
      platform::FileFacts info;
      row.available = !platform::file_system().facts(*path, info) && info.is_regular();
    }
    const auto size = entity_field(attachment, "size");
    if (size && size->is_number_integer() &&
        (size->is_number_unsigned() || size->get<std::int64_t>() >= 0)) {
      row.size = size->get<std::uint64_t>();
    }
    keyed.emplace_back(unicode::to_lower(row.name), std::move(row));
  }
  // Byte order of the keys, then of the ids.
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return std::tie(a.first, a.second.id) < std::tie(b.first, b.second.id);
  });
  std::vector<AttachmentRow> rows;
  for (auto& [key, row] : keyed) rows.push_back(std::move(row));
  return rows;
}

Result<void> detach_attachment(LibraryInHand library, std::string_view attachment,
                               std::uint64_t now) {
  auto batch = Batch::start(library, now);
  if (!batch) return std::move(batch).error();
  batch->add(kAttachment, std::string(attachment), "deleted", true);
  return batch->append(library);
}

IdSet collect_blob_names(const LibraryState& state) {
  IdSet names;
  for (const auto& [id, attachment] : state.attachments) {
    if (attachment.deleted) continue;
    auto blob = entity_text(attachment, "blob");
    if (blob && is_blob_name(*blob)) names.emplace(*blob);
  }
  return names;
}

std::vector<std::string> remove_unused_blobs(const Library& library, const LibraryState& state) {
  platform::FileSystem& files = platform::file_system();
  IdSet in_use;
  for (const auto& [id, attachment] : state.attachments) {
    if (auto blob = entity_text(attachment, "blob")) in_use.emplace(*blob);
  }
  std::vector<std::string> deleted;
  for (const std::string& name : state.purged_blobs) {
    if (in_use.contains(name)) continue;
    auto path = blob_path(library, name);
    if (!path) continue;
    // The name's own metadata, not a link's target: only a blob file is deleted.
    platform::FileFacts info;
    if (files.link_facts(*path, info) || !info.is_regular()) continue;
    if (!files.remove(*path)) deleted.push_back(name);
  }
  return deleted;
}

}  // namespace vesk::cite
