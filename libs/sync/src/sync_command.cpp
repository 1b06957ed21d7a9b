#include "vesk/sync/sync_command.hpp"

#include <utility>

#include "vesk/base/json.hpp"

namespace vesk::sync {
namespace {

void append_merge(std::string& out, const cite::SyncMerge& merge) {
  out += "{\"kept\":" + json_quote(merge.kept) + ",\"folded\":" + json_quote(merge.folded) +
         ",\"title\":" + json_quote(merge.title) + ",\"evidence\":[";
  for (std::size_t i = 0; i < merge.evidence.size(); ++i) {
    if (i) out += ',';
    out += json_quote(merge.evidence[i]);
  }
  out += "]}";
}

}  // namespace

std::string sync_report_json(const SyncReport& report) {
  auto flag = [](bool value) { return value ? std::string("true") : std::string("false"); };
  std::string out =
      "{\"ok\":" + flag(report.ok) + ",\"signed_in\":" + flag(report.signed_in) +
      ",\"at\":" + std::to_string(report.at) + ",\"sent\":" + std::to_string(report.sent) +
      ",\"received\":" + std::to_string(report.received) +
      ",\"files_sent\":" + std::to_string(report.files_sent) +
      ",\"files_received\":" + std::to_string(report.files_received) +
      ",\"files_missing\":" + std::to_string(report.files_missing) +
      ",\"quota_used\":" + std::to_string(report.quota_used) +
      ",\"quota_limit\":" + (report.quota_limit ? std::to_string(*report.quota_limit) : "null") +
      ",\"message\":" + json_quote(report.message) + ",\"merged\":[";
  for (std::size_t i = 0; i < report.merged.size(); ++i) {
    if (i) out += ',';
    append_merge(out, report.merged[i]);
  }
  out += "],\"adopted\":";
  out += report.adopted ? library_listing_json(*report.adopted) : "null";
  out += ",\"choices\":[";
  for (std::size_t i = 0; i < report.choices.size(); ++i) {
    if (i) out += ',';
    out += library_listing_json(report.choices[i]);
  }
  out += "]}";
  return out;
}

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
  if (!listings || listings->empty()) return match;
  for (const LibraryListing& listing : *listings) {
    if (listing.id == library.id) return match;
  }
  auto unwritten = cite::log_is_empty(library);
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
