#include "vesk/app/commands/sync_commands.hpp"

#include <exception>
#include <utility>

#include "vesk/account/account_site.hpp"
#include "vesk/app/commands/settings_commands.hpp"
#include "vesk/base/unicode.hpp"
#include "vesk/settings/settings_file.hpp"
#include "vesk/sync/sync_command.hpp"

namespace vesk::app {
namespace {

constexpr std::string_view kNotSignedIn =
    "Sign in to keep this library in your VeskOffice account.";
constexpr std::string_view kSyncRunning = "A sync is already running.";

Result<OrderedJson> report_reply(const sync::SyncReport& report) {
  return sync::sync_report_json(report);
}

// Holds the Syncing flag from the moment it was set until clear() (or the
// end of the scope, for an exception), so no path leaves it set by mistake.
// A broken Syncing leaves it set: every later sync is refused anyway.
class SyncingFlag {
 public:
  explicit SyncingFlag(Syncing& syncing) : syncing_(syncing) {}
  SyncingFlag(const SyncingFlag&) = delete;
  SyncingFlag& operator=(const SyncingFlag&) = delete;
  ~SyncingFlag() {
    if (!cleared_) (void)clear();
  }

  Result<bool> clear() {
    cleared_ = true;
    auto guard = syncing_.lock();
    if (!guard) return std::move(guard).error();
    **guard = false;
    return true;
  }

 private:
  Syncing& syncing_;
  bool cleared_ = false;
};

// Puts a fresh handle of `path` in Open, but only while Open still holds that
// folder: a library the person opened meanwhile stays theirs.
Result<bool> reopen_after_adoption(App& app, const std::filesystem::path& path) {
  auto library = cite::open_library(path);
  if (!library) return false;
  auto guard = app.open.lock();
  if (!guard) return std::move(guard).error();
  OpenHandle& open = **guard;
  if (!open || open->library().path != path) return false;
  open.emplace(*library);
  return true;
}

Result<OrderedJson> sync_now(App& app, const Json&) {
  std::optional<std::string> token = account_token();
  if (!token) {
    sync::SyncReport report;
    report.message = std::string(kNotSignedIn);
    return report_reply(report);
  }
  auto site = account::account_site(settings::read_setting("accountSite"));
  if (!site) return std::move(site).error();

  std::filesystem::path path;
  {
    auto guard = app.open.lock();
    if (!guard) return std::move(guard).error();
    const OpenHandle& open = **guard;
    if (!open) return CiteError::message(std::string(kNoLibraryOpen));
    path = open->library().path;
  }
  {
    auto guard = app.syncing.lock();
    if (!guard) return std::move(guard).error();
    if (**guard) return CiteError::message(std::string(kSyncRunning));
    **guard = true;
  }
  SyncingFlag flag(app.syncing);

  if (std::optional<std::string> notice = local_only_notice(path)) {
    if (auto cleared = flag.clear(); !cleared) return std::move(cleared).error();
    return report_reply(sync::stopped_report(app.now(), std::move(*notice)));
  }

  sync::SyncJob job;
  std::optional<std::string> crashed;
  try {
    job = sync::sync_now_blocking(path, *site, *token, [&app] { return app.now(); });
  } catch (const std::exception& e) {
    crashed = std::string("the sync task failed: ") + e.what();
  } catch (...) {
    crashed = "the sync task failed: an unknown error";
  }

  sync::SyncReport report;
  if (crashed || job.failure) {
    report = sync::stopped_report(app.now(), crashed ? *crashed : *job.failure);
  } else {
    const sync::SyncOutcome& outcome = job.outcome;
    report.ok = !outcome.message.has_value();
    report.signed_in = true;
    report.at = app.now();
    report.sent = outcome.sent;
    report.received = outcome.received;
    report.files_sent = outcome.files_sent;
    report.files_received = outcome.files_received;
    report.files_missing = outcome.blobs_missing.size();
    report.quota_used = outcome.quota_used;
    report.quota_limit = outcome.quota_limit;
    report.message = outcome.message.value_or("");
    report.merged = std::move(job.merged);
    report.adopted = std::move(job.adopted);
    report.choices = std::move(job.choices);
  }
  if (auto cleared = flag.clear(); !cleared) return std::move(cleared).error();
  // Also after a sync that failed: the folder already carries the account
  // library's id, and Open must not go on under the old one.
  if (job.folder_adopted) {
    if (auto reopened = reopen_after_adoption(app, path); !reopened) {
      return std::move(reopened).error();
    }
  }
  return report_reply(report);
}

}  // namespace

std::optional<std::string> account_token() {
  const Json value = settings::read_setting("accountToken");
  if (!value.is_string()) return std::nullopt;
  const std::string_view trimmed = unicode::trim_white_space(value.get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::string> local_only_notice(const std::filesystem::path& path) {
  auto library = cite::open_library(path);
  if (!library || !library_is_local_only(library->id)) return std::nullopt;
  return std::string(kLocalOnlyNotice);
}

void add_sync_commands(CommandTable& table) {
  table.add({"sync_now", "", {}, &sync_now, Mode::Async});
}

}  // namespace vesk::app
