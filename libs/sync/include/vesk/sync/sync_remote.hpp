#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/account/http_client.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"

// The conversation with the sync server under the account site. A library sync
// talks to a SyncRemote and never sees HTTP; SyncHttpRemote is the one real
// remote. Every failure is one sentence for the person (CiteError::message).
// No operation retries: each makes exactly one request.
namespace vesk::sync {

// What the server holds for one library. Both maps are in byte order of keys.
struct RemoteStatus {
  std::uint64_t quota_used = 0;                // 0 when the server did not say
  std::optional<std::uint64_t> quota_limit;    // none when the server did not say
  std::map<std::string, std::uint64_t> logs;   // device id (unchecked) -> bytes
  std::map<std::string, std::uint64_t> blobs;  // blob name (unchecked) -> bytes

  friend bool operator==(const RemoteStatus&, const RemoteStatus&) = default;
};

// The answer to upload_log.
struct LogAppend {
  enum class Kind {
    Stored,    // appended; the server now holds `size` bytes of the log
    Mismatch,  // the offset was not the end of the server's copy, which is `size` long
  };
  Kind kind = Kind::Stored;
  std::uint64_t size = 0;

  friend bool operator==(const LogAppend&, const LogAppend&) = default;
};

// The answer to upload_blob.
struct BlobAppend {
  enum class Kind {
    Exists,     // the server already holds the whole blob
    Stored,     // kept; the server now holds `size` bytes of it
    Mismatch,   // the offset was not where the server's copy ends, which is `size`
    QuotaFull,  // the account's storage is full: `used` of `limit` (0 when not said)
  };
  Kind kind = Kind::Exists;
  std::uint64_t size = 0;
  std::uint64_t used = 0;
  std::uint64_t limit = 0;

  friend bool operator==(const BlobAppend&, const BlobAppend&) = default;
};

// A piece of a log or blob from the offset asked for, and its full size on the
// server. Nothing checks one against the other: the caller must.
struct SizedBody {
  std::string bytes;
  std::uint64_t total = 0;
};

// One library that the account keeps. Written as JSON with exactly the members
// "id", "name", "bytes", in that order (library_listing_json).
struct LibraryListing {
  std::string id;
  std::string name;         // "" when the server gave none
  std::uint64_t bytes = 0;  // 0 when the server gave none

  friend bool operator==(const LibraryListing&, const LibraryListing&) = default;
};

// The remote of one sync. Used by one thread, one call at a time; dropped after
// the sync.
class SyncRemote {
 public:
  SyncRemote() = default;
  SyncRemote(const SyncRemote&) = delete;
  SyncRemote& operator=(const SyncRemote&) = delete;
  virtual ~SyncRemote() = default;

  virtual Result<RemoteStatus> remote_status() = 0;
  virtual Result<LogAppend> upload_log(const std::string& device, std::uint64_t offset,
                                       std::string_view bytes) = 0;
  virtual Result<SizedBody> download_log(const std::string& device, std::uint64_t offset) = 0;
  // `last` marks the final chunk of the blob, whose whole length is `total`.
  virtual Result<BlobAppend> upload_blob(const std::string& name, std::uint64_t offset,
                                         std::uint64_t total, bool last,
                                         std::string_view bytes) = 0;
  virtual Result<SizedBody> download_blob(const std::string& name, std::uint64_t offset) = 0;
};

inline constexpr std::string_view kSyncUserAgent = "VeskCite/0.8.0";
inline constexpr std::chrono::milliseconds kSyncRequestLimit{120000};

// The sync's limits: user agent VeskCite/0.8.0, connect 15 s, 120 s for each
// whole request, and no answer body above 64 MiB kept. Tests shorten them.
account::HttpLimits sync_http_limits();

// A client for the sync server, or "Could not start a connection: {}".
Result<account::HttpClient> sync_http_client(
    const account::HttpLimits& limits = sync_http_limits());

// The SyncRemote over HTTP(S): every operation's address is `prefix` followed by
// its rest, and every request goes through the one client, so its connection
// is reused.
class SyncHttpRemote final : public SyncRemote {
 public:
  SyncHttpRemote(std::string prefix, std::string token, account::HttpClient client);

  const std::string& prefix() const { return prefix_; }

  Result<RemoteStatus> remote_status() override;
  Result<LogAppend> upload_log(const std::string& device, std::uint64_t offset,
                               std::string_view bytes) override;
  Result<SizedBody> download_log(const std::string& device, std::uint64_t offset) override;
  Result<BlobAppend> upload_blob(const std::string& name, std::uint64_t offset, std::uint64_t total,
                                 bool last, std::string_view bytes) override;
  Result<SizedBody> download_blob(const std::string& name, std::uint64_t offset) override;

  // One request of prefix + rest; the answer, or the connection sentence when
  // none came whole (a body cut short included).
  Result<account::HttpAnswer> sync_get(std::string_view rest);
  Result<account::HttpAnswer> sync_post(std::string_view rest, std::string_view bytes);

 private:
  std::string prefix_;
  std::string token_;
  account::HttpClient client_;
};

// The remote of library `library_id` under `site` (an account site already
// resolved and checked): prefix "{site}/api/sync/{id}/", the site trimmed of
// white space and every trailing "/". An id that is not 10 to 40 ASCII letters
// or digits is refused before anything is built or sent: "{id} is not a
// library id, so nothing was sent."
Result<std::unique_ptr<SyncHttpRemote>> connect_sync_remote(
    std::string_view site, std::string_view library_id, std::string token,
    const account::HttpLimits& limits = sync_http_limits());

// The account's libraries in the server's order, with a client of its own.
Result<std::vector<LibraryListing>> list_account_libraries(
    std::string_view site, const std::string& token,
    const account::HttpLimits& limits = sync_http_limits());

// The pieces the operations are made of, for tests and the sync command.

// The body and size header of a 2xx answer to a download; a status outside 2xx
// gives sync_status_error, a missing or unreadable header "{host} left out
// {header}.", a body cut short the connection sentence.
Result<SizedBody> read_sized_body(const account::HttpAnswer& answer, std::string_view header);
// One or more ASCII digits after an optional single "+", nothing else, no overflow.
std::optional<std::uint64_t> parse_size_header(std::string_view value);
// The sentence for a status the operation does not accept; `body` is the
// answer read as JSON (null when it is not).
CiteError sync_status_error(std::uint16_t status, const Json& body);
// The account's sentence for a request that got no answer, and that the
// library is safe.
CiteError sync_connection_error(account::HttpFailure failure);
// A listing from one item of "libraries"; none unless "id" is a text.
std::optional<LibraryListing> parse_library_listing(const Json& item);
// {"id":…,"name":…,"bytes":…}, members in that order.
OrderedJson library_listing_json(const LibraryListing& listing);

}  // namespace vesk::sync
