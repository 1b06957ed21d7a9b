#include "vesk/sync/library_sync.hpp"

#include <algorithm>
#include <charconv>
#include <memory>
#include <utility>

#include "vesk/account/account_site.hpp"
#include "vesk/base/sha256.hpp"
#include "vesk/cite/curation/attach.hpp"
#include "vesk/cite/store/folders.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/platform/clock.hpp"
#include "vesk/platform/files.hpp"
#include "vesk/platform/process.hpp"

namespace vesk::sync {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPartSuffix = ".sync.part";

CiteError sentence(std::string text) { return CiteError::message(std::move(text)); }

// An I/O error that names its file.
CiteError io(const fs::path& path, const platform::Failure& failure) {
  return CiteError::io(cite::path_text(path) + ": " + std::string(failure.reason()));
}

std::uint64_t count_lines(std::string_view bytes) {
  return static_cast<std::uint64_t>(std::count(bytes.begin(), bytes.end(), '\n'));
}

// Adds a sentence to what the outcome says; a sync can stop short in more than one way.
void add_message(SyncOutcome& outcome, const std::string& sentence) {
  outcome.message = outcome.message ? *outcome.message + " " + sentence : sentence;
}

fs::path log_file(const fs::path& folder, const std::string& device) {
  return cite::log_folder(folder) / cite::device_log_name(device);
}

CiteError no_progress() {
  return sentence(std::string(account::default_account_host()) +
                  " answered a sync request in a way that makes no progress. Your library is "
                  "safe on this computer; sync tries again shortly.");
}

// Counts answers that take an upload no further than the furthest offset it
// has reached. A server that answers Mismatch or Stored without moving on would
// otherwise keep the upload going for ever.
class ProgressCheck {
 public:
  explicit ProgressCheck(std::uint64_t start) : furthest_(start) {}
  // False once kMaxStalledAnswers answers in a row reached nothing new.
  bool advance(std::uint64_t offset) {
    if (offset > furthest_) {
      furthest_ = offset;
      stalled_ = 0;
      return true;
    }
    return ++stalled_ < kMaxStalledAnswers;
  }

 private:
  std::uint64_t furthest_;
  int stalled_ = 0;
};

// Whether a blob's name stands for `digest`: it begins with the digest and ".".
bool names_digest(std::string_view name, std::string_view digest) {
  return name.size() > digest.size() && name.starts_with(digest) && name[digest.size()] == '.';
}

// This computer's log goes up, from where the server's copy ends. Fills
// outcome.message and gives false when the sync must end there.
Result<bool> send_own_log(const cite::Library& library, SyncRemote& remote,
                          const RemoteStatus& status, std::size_t chunk, SyncOutcome& outcome) {
  const std::uint64_t local = local_log_size(library.path, library.device);
  auto listed = status.logs.find(library.device);
  const std::uint64_t server = listed == status.logs.end() ? 0 : listed->second;
  if (server > local) {
    outcome.message = "The server holds more of this computer's log (" + std::to_string(server) +
                      " bytes) than this computer does (" + std::to_string(local) +
                      "). Only this computer writes that log, so nothing was sent or changed. "
                      "Tell whoever looks after VeskOffice before syncing again.";
    return false;
  }
  if (server == local) return true;

  // Read without the lock: the core appends whole lines only, and only up to
  // the last line end seen is sent.
  const fs::path path = log_file(library.path, library.device);
  std::string log;
  if (auto failure = platform::read_file(path, log)) return io(path, failure);
  const std::uint64_t length = log.size();
  std::uint64_t offset = server;
  ProgressCheck progress(offset);
  while (offset < length) {
    std::uint64_t end = std::min<std::uint64_t>(offset + chunk, length);
    std::string_view window = std::string_view(log).substr(offset, end - offset);
    std::size_t line_end = window.rfind('\n');
    if (line_end == std::string_view::npos) {
      // An unfinished last line waits for a later sync.
      if (offset + chunk >= length) break;
      return sentence("A line in this computer's log is longer than " + std::to_string(chunk) +
                      " bytes, so it cannot be sent.");
    }
    std::string_view piece = window.substr(0, line_end + 1);
    auto answer = remote.upload_log(library.device, offset, piece);
    if (!answer) return std::move(answer).error();
    if (answer->kind == LogAppend::Kind::Mismatch && answer->size > length) {
      outcome.message = "The server holds more of this computer's log (" +
                        std::to_string(answer->size) +
                        " bytes) than this computer does. Nothing more was sent.";
      return false;
    }
    if (answer->kind == LogAppend::Kind::Stored) outcome.sent += count_lines(piece);
    offset = answer->size;
    if (!progress.advance(offset)) return no_progress();
  }
  return true;
}

// Appends what `bytes` (the server's copy from `position`, whole lines) has
// beyond the file's end, under the file's lock. Gives the new position. A line
// that is no entry, or that would carry this computer's clock far into the
// future, stops the append before it, and `refused` names it: nothing from it
// on ever reaches a replay here, and a later sync stops at the same line.
Result<std::uint64_t> append_piece(const cite::Library& library, const std::string& device,
                                   std::uint64_t position, std::string_view bytes,
                                   SyncOutcome& outcome, std::optional<std::string>& refused) {
  auto log = cite::device_log_path(cite::log_folder(library.path), device);
  if (!log) return std::move(log).error();
  auto writer = cite::LogWriter::open(*log);
  if (!writer) return std::move(writer).error();
  auto work = [&]() -> Result<std::uint64_t> {
    const std::uint64_t length = writer->size();
    if (length < position) return length;
    const std::uint64_t n = bytes.size();
    const std::uint64_t overlap = std::min(n, length - position);
    if (length != position && bytes[overlap - 1] != '\n') {
      return sentence(device +
                      "'s log on this computer changed while it was being downloaded, "
                      "and no longer ends where a line of the server's copy ends. Nothing was "
                      "added to it.");
    }
    if (n > length - position) {
      std::string_view tail = bytes.substr(overlap);
      const cite::LogIntake intake = cite::take_received_lines(tail, platform::unix_time_ms());
      refused = intake.refusal;
      tail = tail.substr(0, intake.bytes);
      // A part written is taken back, so the file still ends on a line end.
      if (auto appended = writer->append_copy(tail); !appended) return appended.error();
      outcome.received += count_lines(tail);
      if (refused) return length + tail.size();
    }
    return std::max(length, position + n);
  };
  Result<std::uint64_t> moved = work();
  Result<void> unlocked = writer->close();
  if (moved && !unlocked) return unlocked.error();
  return moved;
}

// Other devices' logs come down. Only keys that are device ids name a file.
Result<void> fetch_other_logs(const cite::Library& library, SyncRemote& remote,
                              const RemoteStatus& status, SyncOutcome& outcome) {
  for (const auto& [device, server] : status.logs) {
    if (device == library.device || !cite::is_device_id(device)) continue;
    std::uint64_t position = local_log_size(library.path, device);
    while (position < server) {
      auto piece = remote.download_log(device, position);
      if (!piece) return std::move(piece).error();
      if (piece->bytes.empty()) break;
      // No more than the status listed is taken: a server naming ever larger
      // sizes would otherwise fill the disk. Lines added since come next time.
      std::string_view bytes = piece->bytes;
      bytes = bytes.substr(
          0, static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), server - position)));
      if (bytes.back() != '\n') {
        return sentence("The server sent part of a line of " + device + "'s log.");
      }
      std::optional<std::string> refused;
      auto moved = append_piece(library, device, position, bytes, outcome, refused);
      if (!moved) return std::move(moved).error();
      if (refused) {
        add_message(outcome, "The log of the computer " + device + " was taken only up to " +
                                 *refused + ".");
        break;
      }
      position = *moved;
      if (position >= piece->total) break;
    }
  }
  return {};
}

// Removes the temporary file unless it was put in place.
class PartFile {
 public:
  explicit PartFile(fs::path path) : path_(std::move(path)) {}
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;
  ~PartFile() {
    file_.reset();
    if (!kept_) (void)platform::file_system().remove(path_);
  }
  const fs::path& path() const { return path_; }
  std::unique_ptr<platform::File>& file() { return file_; }
  void keep() { kept_ = true; }

 private:
  fs::path path_;
  std::unique_ptr<platform::File> file_;
  bool kept_ = false;
};

// The temporary name of a blob this computer (`device`) is fetching in
// process `process`.
std::string part_name(std::string_view name, std::string_view device, std::uint64_t process) {
  return "." + std::string(name) + "." + std::string(device) + "." + std::to_string(process) +
         std::string(kPartSuffix);
}

// Removes what downloads of this computer that were cut off (a killed
// process) left in `folder`. A part whose process still runs is being
// written; another computer's parts are its own business.
void sweep_leftover_parts(const fs::path& folder, const std::string& device) {
  std::vector<fs::path> names;
  if (platform::file_system().list_folder(folder, names)) return;
  const std::string mark = "." + device + ".";
  for (const fs::path& entry : names) {
    const std::string name = entry.filename().string();
    if (!name.starts_with('.') || !name.ends_with(kPartSuffix)) continue;
    const std::string_view rest =
        std::string_view(name).substr(0, name.size() - std::string_view(kPartSuffix).size());
    const std::size_t at = rest.rfind(mark);
    if (at == std::string_view::npos) continue;
    const std::string_view digits = rest.substr(at + mark.size());
    std::uint64_t process = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), process);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) continue;
    if (process == platform::process_id() || platform::process_is_running(process)) continue;
    (void)platform::file_system().remove(folder / name);
  }
}

// Fetches the blob, at most `listed` bytes as the status listed it, into a
// temporary file, and renames it into place when its digest matches its name.
// Gives whether it was put in place.
Result<bool> fetch_blob(SyncRemote& remote, const std::string& name, std::uint64_t listed,
                        const fs::path& path, const std::string& device) {
  platform::FileSystem& files = platform::file_system();
  const fs::path folder = path.parent_path();
  if (folder.empty()) return sentence("an attachment has no folder");
  if (auto failure = platform::create_folders(folder, platform::FolderAccess::Shared)) {
    return io(folder, failure);
  }
  // The process id keeps two processes fetching one blob apart, the device id
  // two computers sharing the folder.
  PartFile part(folder / part_name(name, device, platform::process_id()));
  if (auto failure = files.remove(part.path()); failure && !failure.not_found()) {
    return io(part.path(), failure);
  }
  if (auto failure = files.create_new(part.path(), part.file())) return io(part.path(), failure);

  std::uint64_t offset = 0;
  while (true) {
    auto piece = remote.download_blob(name, offset);
    if (!piece) return std::move(piece).error();
    // The status listed the blob's size, and a blob never changes: more is no
    // download of it, whatever size the answers name, and nothing is kept.
    if (piece->bytes.size() > listed - offset) {
      return sync_connection_error(account::HttpFailure::kUnreachable);
    }
    if (auto failure = part.file()->write(piece->bytes)) return io(part.path(), failure);
    if (piece->bytes.empty()) break;
    offset += piece->bytes.size();
    // Short of the listed size, the digest decides about what came.
    if (offset >= listed || offset >= piece->total) break;
  }
  if (auto failure = part.file()->sync()) return io(part.path(), failure);
  part.file().reset();

  auto digest = cite::hash_file(part.path());
  if (!digest) return std::move(digest).error();
  if (!names_digest(name, digest->sha256)) return false;
  if (auto failure = files.rename_over(part.path(), path)) return io(path, failure);
  part.keep();
  return true;
}

}  // namespace

std::uint64_t local_log_size(const std::filesystem::path& folder, const std::string& device) {
  std::unique_ptr<platform::File> file;
  if (platform::file_system().open_regular_to_read(log_file(folder, device), file)) return 0;
  std::uint64_t size = 0;
  if (file->size(size)) return 0;
  return size;
}

std::vector<std::string> sync_blob_list(const cite::LibraryState& state) {
  // collect_blob_names gives a set: byte order, each once.
  cite::IdSet names = cite::collect_blob_names(state);
  return {names.begin(), names.end()};
}

Result<BlobUpload> upload_blob_file(SyncRemote& remote, const std::string& name,
                                    const std::filesystem::path& path, std::size_t chunk) {
  std::string bytes;
  if (auto failure = platform::read_file(path, bytes)) return io(path, failure);
  // A damaged file would be refused by the server (422) on every sync and keep
  // the blobs after it from moving; it is left as it is and counted missing.
  auto digest = sha256_hex(bytes);
  if (!digest) return std::move(digest).error();
  if (!names_digest(name, *digest)) return BlobUpload{BlobUpload::Kind::Damaged};

  const std::uint64_t length = bytes.size();
  std::uint64_t offset = 0;
  ProgressCheck progress(0);
  while (true) {
    const bool last = offset + chunk >= length;
    std::uint64_t end = std::min<std::uint64_t>(offset + chunk, length);
    auto answer = remote.upload_blob(name, offset, length, last,
                                     std::string_view(bytes).substr(offset, end - offset));
    if (!answer) return std::move(answer).error();
    std::uint64_t next = 0;
    switch (answer->kind) {
      case BlobAppend::Kind::Exists:
        return BlobUpload{BlobUpload::Kind::Sent};
      case BlobAppend::Kind::QuotaFull:
        return BlobUpload{BlobUpload::Kind::QuotaFull, answer->used, answer->limit};
      case BlobAppend::Kind::Stored:
        if (last) return BlobUpload{BlobUpload::Kind::Sent};
        next = std::min(answer->size, length);
        break;
      case BlobAppend::Kind::Mismatch:
        // At `length` this sends one empty last chunk, which the server answers
        // as it holds the whole blob.
        next = std::min(answer->size, length);
        break;
    }
    if (!progress.advance(next)) return no_progress();
    offset = next;
  }
}

Result<void> send_later_lines(const cite::Library& library, SyncRemote& remote,
                              SyncOutcome& outcome) {
  auto status = remote.remote_status();
  if (!status) return std::move(status).error();
  // A refusal here (the server holding more) is for the next sync to report.
  SyncOutcome later;
  auto sent = send_own_log(library, remote, *status, kSyncChunk, later);
  outcome.sent += later.sent;
  if (!sent) return std::move(sent).error();
  return {};
}

Result<SyncOutcome> sync_library(const cite::Library& library, SyncRemote& remote) {
  return sync_library_in_chunks(library, remote, kSyncChunk);
}

Result<SyncOutcome> sync_library_in_chunks(const cite::Library& library, SyncRemote& remote,
                                           std::size_t chunk) {
  auto status = remote.remote_status();
  if (!status) return std::move(status).error();
  SyncOutcome outcome;
  outcome.quota_used = status->quota_used;
  outcome.quota_limit = status->quota_limit;

  sweep_leftover_parts(cite::blobs_folder(library.path), library.device);

  auto go_on = send_own_log(library, remote, *status, chunk, outcome);
  if (!go_on) return std::move(go_on).error();
  if (!*go_on) return outcome;

  if (auto fetched = fetch_other_logs(library, remote, *status, outcome); !fetched) {
    return fetched.error();
  }

  // Attachments that just arrived in the logs take part.
  auto state = cite::load_library_state(library);
  if (!state) return std::move(state).error();

  bool quota_full = false;
  for (const std::string& name : sync_blob_list(*state)) {
    auto path = cite::blob_path(library, name);
    if (!path) continue;
    platform::FileFacts facts;
    bool here = !platform::file_system().facts(*path, facts) && !facts.is_folder();
    auto listed = status->blobs.find(name);
    bool there = listed != status->blobs.end();
    if (here && there) continue;
    if (there) {
      auto placed = fetch_blob(remote, name, listed->second, *path, library.device);
      if (!placed) return std::move(placed).error();
      if (*placed) {
        ++outcome.files_received;
      } else {
        outcome.blobs_missing.push_back(name);
      }
      continue;
    }
    if (!here) {
      outcome.blobs_missing.push_back(name);
      continue;
    }
    if (quota_full) continue;
    auto sent = upload_blob_file(remote, name, *path, chunk);
    if (!sent) return std::move(sent).error();
    switch (sent->kind) {
      case BlobUpload::Kind::Sent:
        ++outcome.files_sent;
        break;
      case BlobUpload::Kind::Damaged:
        outcome.blobs_missing.push_back(name);
        break;
      case BlobUpload::Kind::QuotaFull:
        quota_full = true;
        add_message(outcome, "Your cloud storage is full (" + std::to_string(sent->used) + " of " +
                                 std::to_string(sent->limit) +
                                 " bytes), so some attachments stay on this computer only. "
                                 "Everything else synced.");
        break;
    }
  }
  return outcome;
}

}  // namespace vesk::sync
