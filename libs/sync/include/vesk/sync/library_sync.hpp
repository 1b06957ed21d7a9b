#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/replay.hpp"
#include "vesk/sync/sync_remote.hpp"

// One sync of a library folder with its copy on the server: this computer's log
// goes up in whole lines, other devices' logs come down and are appended under
// the log file's lock, and blobs move both ways. Nothing the server sends is
// used as a path unless the core's form checks pass it, and a blob is put in
// place only when its SHA-256 matches its name.
namespace vesk::sync {

// The most one upload request carries.
inline constexpr std::size_t kSyncChunk = 1048576;
// Answers in a row that take an upload no further than it already got before
// the upload gives up (a server could otherwise keep it going for ever).
inline constexpr int kMaxStalledAnswers = 3;

// What a sync that did not fail gives back, also when it stopped short.
struct SyncOutcome {
  std::uint64_t sent = 0;            // lines of this computer's log the server stored
  std::uint64_t received = 0;        // lines appended to other devices' logs here
  std::uint64_t files_sent = 0;      // blobs the server holds now (those it had count)
  std::uint64_t files_received = 0;  // blobs fetched and put in place
  // Blobs an attachment names that neither side has, that arrived damaged, or
  // whose file here no longer matches its name; in the order met.
  std::vector<std::string> blobs_missing;
  std::uint64_t quota_used = 0;  // from the server's status at the start
  std::optional<std::uint64_t> quota_limit;
  // Set when the sync stopped short or left files behind.
  std::optional<std::string> message;

  friend bool operator==(const SyncOutcome&, const SyncOutcome&) = default;
};

// sync_library_in_chunks with kSyncChunk.
Result<SyncOutcome> sync_library(const cite::Library& library, SyncRemote& remote);
// Brings `library` and the server level. A failure carries no counts; what was
// sent, appended or put in place before it stays done. `library` is only read.
// Safe against another process syncing the same folder at once.
Result<SyncOutcome> sync_library_in_chunks(const cite::Library& library, SyncRemote& remote,
                                           std::size_t chunk);

// Sends what this computer's log gained after the sync that gave `outcome`
// (the merges settled after it), so other devices get those decisions before
// they settle the same pairs themselves; the lines stored are added to
// outcome.sent. A failure or a refusal changes nothing else: the lines go up
// with the next sync.
Result<void> send_later_lines(const cite::Library& library, SyncRemote& remote,
                              SyncOutcome& outcome);

// The size of `device`'s log file in `folder`'s log folder; 0 on any failure.
std::uint64_t local_log_size(const std::filesystem::path& folder, const std::string& device);

struct BlobUpload {
  enum class Kind {
    Sent,       // the server holds the whole blob
    QuotaFull,  // the account's storage is full: `used` of `limit`
    Damaged,    // the file does not match its name; nothing was sent
  };
  Kind kind = Kind::Sent;
  std::uint64_t used = 0;
  std::uint64_t limit = 0;
};

// Uploads the blob file at `path` under `name` in chunks of at most `chunk`
// bytes, resuming where the server says its copy ends.
Result<BlobUpload> upload_blob_file(SyncRemote& remote, const std::string& name,
                                    const std::filesystem::path& path, std::size_t chunk);

// The well-formed blob names the state's live attachments name, in byte order,
// each once.
std::vector<std::string> sync_blob_list(const cite::LibraryState& state);

}  // namespace vesk::sync
