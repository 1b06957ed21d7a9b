#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/cite/curation/merge.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/sync/library_sync.hpp"
#include "vesk/sync/sync_remote.hpp"

// The work of one "sync now" of the window on a library handle of its own:
// matching the folder with the account's libraries (taking on the account's
// only library when this copy has written nothing, else offering them), one
// sync, and the merging of the duplicates that came in; and the report the
// window gets.
namespace vesk::sync {

// What the window gets back. Written with exactly the members ok, signed_in,
// at, sent, received, files_sent, files_received, files_missing, quota_used,
// quota_limit, message, merged, adopted, choices, in that order.
struct SyncReport {
  bool ok = false;
  bool signed_in = false;
  std::uint64_t at = 0;
  std::uint64_t sent = 0;
  std::uint64_t received = 0;
  std::uint64_t files_sent = 0;
  std::uint64_t files_received = 0;
  std::uint64_t files_missing = 0;
  std::uint64_t quota_used = 0;
  std::optional<std::uint64_t> quota_limit;
  std::string message;
  std::vector<cite::SyncMerge> merged;
  std::optional<LibraryListing> adopted;
  std::vector<LibraryListing> choices;
};

// The report, members in order; a SyncMerge as {kept, folded, title, evidence}.
OrderedJson sync_report_json(const SyncReport& report);

// The report of a sync that did not run: ok false, signed in, `message`, every
// count 0 and nothing listed.
SyncReport stopped_report(std::uint64_t at, std::string message);

// The account's library this copy is to sync with.
struct AccountMatch {
  std::optional<LibraryListing> adopted;  // taken on now; `library.id` is its id
  std::vector<LibraryListing> choices;    // offered to the person, in the server's order
};

// Matches `library` with the account's libraries. Nothing when the listing
// fails, is empty or holds the library's id. A copy that has written nothing
// takes on an only library (adopt_library, which changes `library.id`);
// otherwise every listing is a choice. Never fails.
AccountMatch match_account_library(cite::Library& library, std::string_view site,
                                   const std::string& token,
                                   const account::HttpLimits& limits = sync_http_limits());

// How the job of one sync ended.
struct SyncJob {
  // The sentence when the job stopped before its sync's end; everything below
  // but `folder_adopted` is then empty.
  std::optional<std::string> failure;
  SyncOutcome outcome;
  std::vector<cite::SyncMerge> merged;
  std::optional<LibraryListing> adopted;
  std::vector<LibraryListing> choices;
  // The folder took on an account library's id, also when the sync then
  // failed: any handle opened before now carries a stale id.
  bool folder_adopted = false;
};

// Opens the library at `path`, matches it, syncs it under the id it carries
// then, and settles the duplicates that arrived at `now()`. Blocks on the
// network and the folder; holds nothing of the caller's.
SyncJob sync_now_blocking(const std::filesystem::path& path, const std::string& site,
                          const std::string& token, const std::function<std::uint64_t()>& now,
                          const account::HttpLimits& limits = sync_http_limits());

}  // namespace vesk::sync
