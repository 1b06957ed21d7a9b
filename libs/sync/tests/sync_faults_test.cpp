#include <chrono>
#include <memory>

#include "sync_fixture.hpp"
#include "vesk/platform/clock.hpp"

// What a faulty server does to a sync: each fault the fake can script, and
// that the sync ends with its sentence, corrupts nothing and never loops.
namespace vesk::sync::testing {
namespace {

using fake::Fault;
using fake::Reply;
using Action = Fault::Action;

const std::string kUnreachable = "Could not reach " + kHost + "." + kSafe;

Fault Strike(std::string method, std::string part, Action action, int skip = 0, int times = 1) {
  Fault fault;
  fault.method = std::move(method);
  fault.path_part = std::move(part);
  fault.action = action;
  fault.skip = skip;
  fault.times = times;
  return fault;
}

Fault Answer(std::string method, std::string part, Reply reply, int times = 1) {
  Fault fault = Strike(std::move(method), std::move(part), Action::Answer, 0, times);
  fault.reply = std::move(reply);
  return fault;
}

Fault Change(std::string method, std::string part, std::function<void(Reply&)> change,
             int times = 1) {
  Fault fault = Strike(std::move(method), std::move(part), Action::Change, 0, times);
  fault.change = std::move(change);
  return fault;
}

void SetHeader(Reply& reply, const std::string& name, std::optional<std::string> value) {
  std::erase_if(reply.headers, [&](const auto& h) { return h.first == name; });
  if (value) reply.headers.emplace_back(name, *value);
}

class SyncFaultsTest : public SyncTest {};

TEST_F(SyncFaultsTest, LostConnectionBeforeStoringResendsFromTheSameOffset) {
  const std::string log = Lines(30, 10);
  WriteBytes(OwnLog(), log);
  // libcurl sends a request again, once, on a fresh connection when a kept-alive
  // one dies before any answer; the fault strikes both.
  server_->add_fault(Strike("POST", "/log/", Action::LoseRequest, 1, 2));
  EXPECT_EQ(SyncError(100), kUnreachable);
  EXPECT_EQ(ServerLog(library_.device), log.substr(0, 100));
  EXPECT_EQ(server_->count_matching("POST", "/log/"), 3);
  SyncOutcome next = SyncOk(100);
  EXPECT_EQ(next.sent, 20u);
  auto posts = Requests("POST", "/log/");
  ASSERT_EQ(posts.size(), 5u);
  EXPECT_EQ(posts[3].query, "offset=100");
  EXPECT_EQ(ServerLog(library_.device), log);
}

TEST_F(SyncFaultsTest, LostConnectionAfterStoringSendsOnlyTheRest) {
  const std::string log = Lines(30, 10);
  WriteBytes(OwnLog(), log);
  // The second strike is libcurl's resend, which the server takes as a new chunk.
  server_->add_fault(Strike("POST", "/log/", Action::StoreThenClose, 1, 2));
  EXPECT_EQ(SyncError(100), kUnreachable);
  EXPECT_EQ(ServerLog(library_.device), log.substr(0, 200));
  SyncOutcome next = SyncOk(100);
  EXPECT_EQ(next.sent, 10u);
  EXPECT_EQ(ServerLog(library_.device), log);
}

TEST_F(SyncFaultsTest, ADownloadCutShortOrMidLineWritesNothing) {
  PutServerLog(kOther, EntryLines(kOther, 5));
  const std::string mine = EntryLines(kOther, 1);
  WriteBytes(LogFile(kOther), mine);
  struct Case {
    Fault fault;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Change("GET", "/log/", [](Reply& r) { r.cut = true; }), kUnreachable},
      {Change("GET", "/log/", [](Reply& r) { r.body.pop_back(); }),
       "The server sent part of a line of " + kOther + "'s log."},
      {Change("GET", "/log/", [](Reply& r) { SetHeader(r, "X-Log-Size", std::nullopt); }),
       kHost + " left out X-Log-Size."},
      {Change("GET", "/log/", [](Reply& r) { SetHeader(r, "X-Log-Size", "-1"); }),
       kHost + " left out X-Log-Size."},
  };
  for (const Case& c : cases) {
    server_->clear_faults();
    server_->add_fault(c.fault);
    EXPECT_EQ(SyncError(), c.expected);
    EXPECT_EQ(ReadBytes(LogFile(kOther)), mine) << c.expected;
  }
  server_->clear_faults();
  EXPECT_EQ(SyncOk().received, 4u);
  EXPECT_EQ(ReadBytes(LogFile(kOther)), EntryLines(kOther, 5));
}

TEST_F(SyncFaultsTest, RefusedRequestsEndTheSyncWithTheirSentence) {
  WriteBytes(OwnLog(), Lines(3, 10));
  struct Case {
    Fault fault;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {Answer("GET", "/api/sync/", Reply::json(401, {{"error", "token revoked"}})),
       "Your sign-in has ended. Sign in again to sync."},
      {Answer("POST", "/log/", Reply::json(500, {{"error", "busy"}})),
       kHost + " refused a sync request (500 Internal Server Error, busy)."},
      {Answer("POST", "/log/", Reply::html(503, "")),
       kHost + " answered 503 Service Unavailable to a sync request."},
      {Answer("POST", "/log/", Reply::html(502, "<html>Bad gateway</html>")),
       kHost + " answered 502 Bad Gateway to a sync request."},
  };
  for (const Case& c : cases) {
    server_->clear_faults();
    server_->add_fault(c.fault);
    EXPECT_EQ(SyncError(), c.expected);
    EXPECT_EQ(ServerLog(library_.device), "<none>");
  }
}

TEST_F(SyncFaultsTest, AStalledAnswerTakesTooLong) {
  Fault stall = Strike("GET", "/api/sync/", Action::Delay);
  stall.delay = std::chrono::milliseconds(2500);
  server_->add_fault(stall);
  auto remote = Remote(std::chrono::milliseconds(1000));
  auto outcome = sync_library(library_, *remote);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().text, kHost + " took too long to answer." + kSafe);
}

TEST_F(SyncFaultsTest, AnswersThatMakeNoProgressEndTheUpload) {
  const std::string no_progress =
      kHost +
      " answered a sync request in a way that makes no progress. "
      "Your library is safe on this computer; sync tries again shortly.";
  const std::string blob = "attached bytes";
  WriteBytes(BlobFile(BlobName(blob)), blob);
  struct Case {
    Fault fault;
    int requests;  // of the path the fault strikes
    std::size_t chunk;
  };
  // This computer's log first, then, with only a blob to send, the blob.
  WriteBytes(OwnLog(), Lines(3, 10));
  const std::vector<Case> cases = {
      {Answer("POST", "/log/", Reply::json(409, {{"size", 0}}), -1), 3, kSyncChunk},
      {Answer("POST", "/log/", Reply::json(200, {{"size", 0}}), -1), 3, kSyncChunk},
      {Answer("POST", "/log/", Reply::json(200, {{"size", 10}}), -1), 4, 10},
      {Answer("POST", "/blob/", Reply::json(409, {{"size", 4}}), -1), 4, 8},
      {Answer("POST", "/blob/", Reply::json(200, {{"size", 0}}), -1), 3, 8},
  };
  for (const Case& c : cases) {
    if (c.fault.path_part == "/blob/" && fs::exists(OwnLog())) {
      fs::remove(OwnLog());
      PutServerLog(kOther, AttachmentLine(kOther, 5, "att", BlobName(blob)));
    }
    server_->clear_faults();
    server_->add_fault(c.fault);
    int before = server_->count_matching("POST", c.fault.path_part);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SyncError(c.chunk), no_progress);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(server_->count_matching("POST", c.fault.path_part) - before, c.requests);
  }
}

TEST_F(SyncFaultsTest, ABlobThatDoesNotMatchItsNameIsNeverPutInPlace) {
  const std::string blob = "the real bytes of the file";
  const std::string name = BlobName(blob);
  AttachHere(name);
  struct Case {
    std::string served;
    Fault fault;
  };
  const std::vector<Case> cases = {
      // Wrong bytes of the same length.
      {std::string(blob.size(), 'x'), {}},
      // Short: the header names more than is served.
      {blob.substr(0, 10),
       Change(
           "GET", "/blob/", [](Reply& r) { SetHeader(r, "X-Blob-Size", "26"); }, -1)},
      // Longer than its name says.
      {blob + "more", {}},
  };
  for (const Case& c : cases) {
    server_->clear_faults();
    if (!c.fault.path_part.empty()) server_->add_fault(c.fault);
    PutServerBlob(name, c.served);
    SyncOutcome outcome = SyncOk();
    EXPECT_EQ(outcome.files_received, 0u);
    EXPECT_EQ(outcome.blobs_missing, (std::vector<std::string>{name}));
    EXPECT_EQ(BlobFolder(), std::vector<std::string>{}) << c.served;
  }
  server_->clear_faults();
  PutServerBlob(name, blob);
  EXPECT_EQ(SyncOk().files_received, 1u);
  EXPECT_EQ(BlobFolder(), (std::vector<std::string>{name}));
  EXPECT_EQ(ReadBytes(BlobFile(name)), blob);
}

TEST_F(SyncFaultsTest, ATotalThatKeepsGrowingStopsTheDownloadAtTheListedSize) {
  const std::string blob = "0123456789";
  const std::string name = BlobName(blob);
  AttachHere(name);
  PutServerBlob(name, blob);
  auto calls = std::make_shared<int>(0);
  server_->add_fault(Change(
      "GET", "/blob/",
      [calls](Reply& r) {
        ++*calls;
        r.body = "abcd";
        SetHeader(r, "X-Blob-Size", std::to_string(20 * *calls));
      },
      -1));
  // The status listed 10 bytes: the third piece would reach past them.
  EXPECT_EQ(SyncError(), kUnreachable);
  EXPECT_EQ(server_->count_matching("GET", "/blob/"), 3);
  EXPECT_EQ(BlobFolder(), std::vector<std::string>{});
}

// A server that names a blob of 10^15 bytes in its answers, and sends a MiB
// with each, fills no disk: the status listed the blob's real size, and the
// first answer already goes past it. Nothing is written.
TEST_F(SyncFaultsTest, ABlobLargerThanTheStatusListedIsAFailedDownloadThatWritesNothing) {
  const std::string blob = "the real bytes";
  const std::string name = BlobName(blob);
  AttachHere(name);
  PutServerBlob(name, blob);
  auto written = std::make_shared<std::uint64_t>(0);
  server_->add_fault(Change(
      "GET", "/blob/",
      [written](Reply& r) {
        r.body = std::string(1 << 20, 'x');
        *written += r.body.size();
        SetHeader(r, "X-Blob-Size", "1000000000000000");
      },
      50));
  EXPECT_EQ(SyncError(), kUnreachable);
  EXPECT_EQ(server_->count_matching("GET", "/blob/"), 1);
  EXPECT_EQ(*written, 1u << 20);                        // what the server sent
  EXPECT_EQ(BlobFolder(), std::vector<std::string>{});  // and what the disk holds of it
  server_->clear_faults();
  EXPECT_EQ(SyncOk().files_received, 1u);
  EXPECT_EQ(ReadBytes(BlobFile(name)), blob);
}

// A download killed with its process leaves its temporary file; the next sync
// of this computer takes it away, and leaves those of a download still
// running and those of other computers sharing the folder.
TEST_F(SyncFaultsTest, LeftoverPartsOfThisComputerAreSweptWhenASyncStarts) {
  const std::string name = BlobName("bytes");
  const std::string dead = "999999999";  // beyond any process id Linux gives
  const std::vector<std::string> kept = {
      "." + name + "." + library_.device + ".1.sync.part",  // process 1 runs
      "." + name + "." + kOther + "." + dead + ".sync.part",
      "." + name + "." + dead + ".sync.part",
      name + ".sync.part",
  };
  for (const std::string& part : kept) WriteBytes(BlobFile(part), "partial");
  WriteBytes(BlobFile("." + name + "." + library_.device + "." + dead + ".sync.part"), "partial");
  SyncOk();
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(BlobFolder(), expected);
}

TEST_F(SyncFaultsTest, AFileChangedOnItsWayIsTheSyncsFailure) {
  const std::string blob = "bytes";
  WriteBytes(BlobFile(BlobName(blob)), blob);
  AttachHere(BlobName(blob));
  server_->add_fault(Answer("POST", "/blob/", Reply::json(422, {{"error", "digest"}})));
  EXPECT_EQ(SyncError(),
            "A file changed on its way to the server and was not kept. Sync tries it again next "
            "time.");
  EXPECT_TRUE(fs::exists(BlobFile(BlobName(blob))));
  EXPECT_EQ(SyncOk().files_sent, 1u);
}

TEST_F(SyncFaultsTest, AFullStorageKeepsLaterBlobsHereAndDownloadsGoOn) {
  const std::string a = "first file", b = "second file", c = "from the server";
  for (const auto& bytes : {a, b}) WriteBytes(BlobFile(BlobName(bytes)), bytes);
  for (const auto& bytes : {a, b, c}) AttachHere(BlobName(bytes));
  PutServerBlob(BlobName(c), c);
  SyncOutcome first = SyncOk();  // the log goes up; a and b fit
  EXPECT_EQ(first.files_sent, 2u);
  // A new blob once the storage is full.
  const std::string d = "third file", e = "fourth file";
  for (const auto& bytes : {d, e}) {
    WriteBytes(BlobFile(BlobName(bytes)), bytes);
    AttachHere(BlobName(bytes));
  }
  fs::remove(BlobFile(BlobName(c)));
  // The limit is what is in use once the new log lines are up.
  std::uint64_t lines = ReadBytes(OwnLog()).size();
  server_->set_sync_quota_limit(lines + a.size() + b.size() + c.size());
  int posts_before = server_->count_matching("POST", "/blob/");
  SyncOutcome full = SyncOk();
  EXPECT_EQ(full.files_received, 1u);
  EXPECT_EQ(full.files_sent, 0u);
  ASSERT_TRUE(full.message.has_value());
  std::uint64_t limit = lines + a.size() + b.size() + c.size();
  EXPECT_EQ(*full.message, "Your cloud storage is full (" + std::to_string(limit) + " of " +
                               std::to_string(limit) +
                               " bytes), so some attachments stay on this computer only. "
                               "Everything else synced.");
  // Only the first of d and e was offered.
  EXPECT_EQ(server_->count_matching("POST", "/blob/") - posts_before, 1);
  EXPECT_EQ(ReadBytes(BlobFile(BlobName(c))), c);
}

// The line of a work's title in `device`'s log, stamped `ms`.
std::string TitleLine(const std::string& device, std::uint64_t ms, const std::string& title) {
  std::string out;
  EXPECT_TRUE(cite::append_entry_line(
      out, cite::new_entry(cite::Hlc{device, ms, 0}, cite::kWork, "W1", "title", Json(title))));
  return out;
}

std::uint64_t Now() { return platform::unix_time_ms(); }

// A server whose answers name ever larger logs, and bring lines past the
// size its status listed: only the listed bytes come down.
TEST_F(SyncFaultsTest, AnotherComputersLogIsTakenOnlyToTheSizeTheStatusListed) {
  const std::string listed = TitleLine(kOther, 1000, "a") + TitleLine(kOther, 1001, "b");
  PutServerLog(kOther, listed);
  server_->add_fault(Change(
      "GET", "/log/",
      [](Reply& r) {
        for (int i = 0; i < 1000; ++i) r.body += TitleLine(kOther, 2000 + i, "more");
        SetHeader(r, "X-Log-Size", "1000000000000000");
      },
      20));
  SyncOutcome outcome = SyncOk();
  EXPECT_EQ(outcome.received, 2u);
  EXPECT_EQ(ReadBytes(LogFile(kOther)), listed);
  EXPECT_EQ(server_->count_matching("GET", "/log/"), 1);
}

// A line that is no entry, or that would carry this computer's clock to the
// end of time, stops that computer's log before it: the lines before it are
// taken, every later sync stops at the same place, and other logs come on.
TEST_F(SyncFaultsTest, ALineThatCannotBeTakenStopsThatLogBeforeIt) {
  const std::string third = "abcdef012345";
  struct Case {
    std::string line;
    std::string message;  // empty: the line is taken
  };
  const std::vector<Case> cases = {
      {"line 3 is no entry\n", "a line that is not a log entry"},
      {R"({"hlc":"9999-12-31T23:59:59.999Z-ffff-ffffffffffff","entity":"work","id":"W1",)"
       R"("field":"title","value":"pinned","schema":1})"
       "\n",
       "a line stamped 9999-12-31T23:59:59.999Z-ffff-ffffffffffff, more than a day ahead of this "
       "computer's clock"},
      {TitleLine(kOther, Now() + 25 * 3600 * 1000, "tomorrow"), "stamped"},
      // An hour ahead is a clock a little off, and is taken.
      {TitleLine(kOther, Now() + 3600 * 1000, "soon"), ""},
  };
  for (const Case& c : cases) {
    fs::remove_all(library_.path / "log");
    const std::string before = TitleLine(kOther, 1000, "a") + TitleLine(kOther, 1001, "b");
    const std::string after = TitleLine(kOther, 1002, "c");
    PutServerLog(kOther, before + c.line + after);
    PutServerLog(third, TitleLine(third, 1000, "x"));
    for (int sync = 0; sync < 2; ++sync) {
      SyncOutcome outcome = SyncOk();
      EXPECT_EQ(ReadBytes(LogFile(third)), TitleLine(third, 1000, "x"));
      if (c.message.empty()) {
        EXPECT_EQ(outcome.message, std::nullopt);
        EXPECT_EQ(ReadBytes(LogFile(kOther)), before + c.line + after);
        continue;
      }
      EXPECT_EQ(outcome.received, sync == 0 ? 3u : 0u) << c.line;
      EXPECT_EQ(ReadBytes(LogFile(kOther)), before) << c.line;
      ASSERT_TRUE(outcome.message) << c.line;
      EXPECT_TRUE(outcome.message->starts_with("The log of the computer " + kOther +
                                               " was taken only up to "))
          << *outcome.message;
      EXPECT_NE(outcome.message->find(c.message), std::string::npos) << *outcome.message;
    }
  }
}

}  // namespace
}  // namespace vesk::sync::testing
