/*
 * Turns a sync's results into JSON and runs one whole sync of a library folder, blocking until it
 * ends. sync_now_blocking opens the library, lets match_account_library compare its id with the
 * account's listed libraries, connects to that library's remote and syncs. It then settles merges
 * and, if there were any, sends the lines they wrote. A failure in opening, connecting or syncing
 * ends the job with the printed error and leaves adopted and choices empty, though folder_adopted
 * is already set by then.
 */
#include "vesk/sync/sync_command.hpp"

#include <utility>

#include "vesk/base/json.hpp"

namespace vesk::sync {
namespace {

OrderedJson merge_json(const cite::SyncMerge& merge) {
  return {{"kept", merge.kept},
          {"folded", merge.folded},
          {"title", merge.title},
          {"evidence", merge.evidence}};
}

}  // namespace

OrderedJson sync_report_json(const SyncReport& report) {
  OrderedJson merged = OrderedJson::array();
  for (const cite::SyncMerge& merge : report.merged) merged.push_back(merge_json(merge));
  OrderedJson choices = OrderedJson::array();
  for (const LibraryListing& listing : report.choices)
    choices.push_back(library_listing_json(listing));
  // quota_limit and adopted become JSON null when absent, so each report carries all fourteen keys
  // in this order.
  return {{"ok", report.ok},
          {"signed_in", report.signed_in},
          {"at", report.at},
          {"sent", report.sent},
          {"received", report.received},
          {"files_sent", report.files_sent},
          {"files_received", report.files_received},
          {"files_missing", report.files_missing},
          {"quota_used", report.quota_used},
          {"quota_limit", report.quota_limit ? OrderedJson(*report.quota_limit) : OrderedJson()},
          {"message", report.message},
          {"merged", std::move(merged)},
          {"adopted", report.adopted ? library_listing_json(*report.adopted) : OrderedJson()},
          {"choices", std::move(choices)}};
}

// Only signed_in, at and message are set; every count and flag keeps the SyncReport default.
SyncReport stopped_report(std::uint64_t at, std::string message) {
  SyncReport report;
  report.signed_in = true;
  report.at = at;
  report.message = std::move(message);
  return report;
}

AccountMatch match_account_library(cite::Library& library, std::string_view site,
                                   const std::string& token, const account::HttpLimits& limits) {
  AccountMatch match;
  // A listing that fails is not reported: the sync that follows meets the
  // same trouble and says so.
  auto listings = list_account_libraries(site, token, limits);
  // A failed or empty listing gives neither an adoption nor choices.
  if (!listings || listings->empty()) return match;
  for (const LibraryListing& listing : *listings) {
    // The library is already one of the account's, so there is nothing to match.
    if (listing.id == library.id) return match;
  }
  auto unwritten = cite::log_is_empty(library);
  // Adoption needs a log known to be empty and exactly one listing; with two listings, or a log
  // that could not be checked, all listings become choices instead.
  if (!unwritten || !*unwritten || listings->size() != 1) {
    match.choices = std::move(*listings);
    return match;
  }
  if (cite::adopt_library(library, listings->front().id)) {
    match.adopted = std::move(listings->front());
  } else {
    match.choices = std::move(*listings);
  }
  return match;
}

SyncJob sync_now_blocking(const std::filesystem::path& path, const std::string& site,
                          const std::string& token, const std::function<std::uint64_t()>& now,
                          const account::HttpLimits& limits) {
  SyncJob job;
  auto library = cite::open_library(path);
  if (!library) {
    job.failure = print_cite_error(library.error());
    return job;
  }
  AccountMatch match = match_account_library(*library, site, token, limits);
  job.folder_adopted = match.adopted.has_value();
  auto remote = connect_sync_remote(site, library->id, token, limits);
  if (!remote) {
    job.failure = print_cite_error(remote.error());
    return job;
  }
  // The remote was built from the library's id as it stands after the match above.
  auto outcome = sync_library(*library, **remote);
  if (!outcome) {
    job.failure = print_cite_error(outcome.error());
    return job;
  }
  job.outcome = std::move(*outcome);
  // Settling is a tidy-up: the sync itself has succeeded whatever it says.
  if (auto merged = cite::settle_after_sync(*library, now())) job.merged = std::move(*merged);
  // The merges leave now: a device syncing before this one's next sync would
  // otherwise merge the same pairs again, over edits made here meanwhile.
  if (!job.merged.empty()) (void)send_later_lines(*library, **remote, job.outcome);
  job.adopted = std::move(match.adopted);
  job.choices = std::move(match.choices);
  return job;
}

}  // namespace vesk::sync
