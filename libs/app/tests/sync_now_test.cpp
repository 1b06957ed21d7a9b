/*
 * Drives the sync_now command against a fake account server started fresh for each test. The
 * setting file points at the fake's site and holds a token the fake accepts, and the app's clock
 * is fixed so reports carry a known time. Tests check the order of the refusals, the JSON report,
 * which requests reach the fake, what Open holds afterwards, and whether the syncing flag is
 * cleared. Faults delay or refuse requests, and AwaitRequests polls the fake so a test can act
 * while a sync is under way.
 */
#include "vesk/app/commands/sync_commands.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "async_fixture.hpp"
#include "fake_account_server.hpp"
#include "vesk/cite/curation/adding.hpp"
#include "vesk/settings/settings_file.hpp"

namespace vesk::app {
namespace {

namespace fs = std::filesystem;

const std::string kToken = "token-of-the-sync";
const std::string kAccount = "person@example.org";
const std::string kShared = "ACCOUNTLIB0001";  // the account's library

class SyncNowTest : public testing::AsyncCommandFixture {
 protected:
  void SetUp() override {
    auto server = fake::FakeAccountServer::start();
    ASSERT_TRUE(server);
    server_ = std::move(*server);
    server_->add_token(kToken, {{"username", kAccount}, {"name", "Person"}});
    SetSetting("accountSite", server_->site());
    SetSetting("accountToken", kToken);
    // Every report's "at" comes from this fixed clock, so the tests below can expect 1700000000000
    // exactly.
    app_.fix_clock(1700000000000);
  }

  void SetSetting(const std::string& key, const Json& value) {
    ASSERT_TRUE(settings::write_setting(key, value));
  }
  // Writes a work in the open library's folder, so the copy is no longer unwritten.
  void AddWork(const Json::object_t& fields) {
    ASSERT_TRUE(cite::create_work(library_, fields, 1600000000000));
  }
  std::string OpenId() {
    auto guard = app_.open.lock();
    EXPECT_TRUE(guard);
    return guard && (*guard)->has_value() ? (**guard)->library().id : "<none>";
  }
  // A broken lock reads as false here, not as a failure.
  bool SyncingSet() {
    auto guard = app_.syncing.lock();
    return guard && **guard;
  }
  // Strips the "ok " prefix and parses the rest. Any other answer yields a null Json, so the
  // caller's field checks then fail.
  Json Report() {
    const std::string answer = Wait("sync_now");
    EXPECT_TRUE(answer.starts_with("ok ")) << answer;
    return answer.starts_with("ok ") ? Json::parse(answer.substr(3)) : Json();
  }
  // Until the fake has seen `count` requests whose path holds `part`.
  void AwaitRequests(std::string_view part, int count = 1) {
    // Polls every 5 ms with no time limit. It returns only once the fake has logged the request,
    // which is then held by the fault.
    while (server_->count_matching("", part) < count) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The status request of `library` is held for a while before it is answered.
  void HoldStatus(const std::string& library) {
    fake::Fault hold;
    hold.method = "GET";
    hold.path_part = "/api/sync/" + library + "/";
    hold.action = fake::Fault::Action::Delay;
    // 1500 ms gives the test time to send a second command while the first sync waits on this
    // reply.
    hold.delay = std::chrono::milliseconds(1500);
    server_->add_fault(hold);
  }

  std::unique_ptr<fake::FakeAccountServer> server_;
};

// Builds the exact text of a report in which nothing moved. All counts are zero, quota_limit is
// null and the lists are empty, in the key order the command writes.
std::string ReportOf(bool ok, bool signed_in, std::uint64_t at, const std::string& message) {
  return std::string("{\"ok\":") + (ok ? "true" : "false") +
         ",\"signed_in\":" + (signed_in ? "true" : "false") + ",\"at\":" + std::to_string(at) +
         ",\"sent\":0,\"received\":0,\"files_sent\":0,\"files_received\":0,\"files_missing\":0,"
         "\"quota_used\":0,\"quota_limit\":null,\"message\":" +
         json_quote(message) + ",\"merged\":[],\"adopted\":null,\"choices\":[]}";
}

TEST_F(SyncNowTest, NoUsableTokenGivesTheNotSignedInReportAndTouchesNothing) {
  const std::string expected =
      "ok " + ReportOf(false, false, 0, "Sign in to keep this library in your VeskOffice account.");
  OpenLibrary();
  // A null, an empty string, a string of white space and a number each count as no usable token.
  for (const Json& token : {Json(nullptr), Json(""), Json(" \t\xE2\x80\x83\n"), Json(7)}) {
    SetSetting("accountToken", token);
    EXPECT_EQ(Wait("sync_now"), expected) << token.dump();
    EXPECT_FALSE(SyncingSet());
  }
  // Not even Open's lock is taken.
  try {
    auto guard = app_.open.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Wait("sync_now"), expected);
  // The fake saw no request at all, not even one to check the token.
  EXPECT_EQ(server_->total(), 0);
}

// Each check stands in front of the next: mending one shows the next.
TEST_F(SyncNowTest, TheChecksComeInTheirOrder) {
  // The syncing flag is set too, yet the insecure site is reported first.
  SetSetting("accountSite", "http://elsewhere.example");
  {
    auto guard = app_.syncing.lock();
    **guard = true;
  }
  EXPECT_EQ(Wait("sync_now"), "The account site is not a secure address, so nothing was sent.");
  SetSetting("accountSite", server_->site());
  EXPECT_EQ(Wait("sync_now"), "No library is open");
  OpenLibrary();
  EXPECT_EQ(Wait("sync_now"), "A sync is already running.");
  EXPECT_TRUE(SyncingSet());  // the refusal leaves the running sync's flag alone
  {
    auto guard = app_.syncing.lock();
    **guard = false;
  }
  // Listing the open library as local only gives a report with ok false and signed_in true,
  // stamped with the fixed clock. No request is sent and the flag is not left set.
  SetSetting("citeLocalOnly", Json::array({library_.id}));
  EXPECT_EQ(Wait("sync_now"),
            "ok " + ReportOf(false, true, 1700000000000, std::string(kLocalOnlyNotice)));
  EXPECT_FALSE(SyncingSet());
  EXPECT_EQ(server_->total(), 0);
  // A list that names only some other library lets the sync through.
  SetSetting("citeLocalOnly", Json::array({"ANOTHERLIB01"}));
  EXPECT_EQ(Report()["ok"], true);
}

TEST_F(SyncNowTest, ABrokenSyncingStateRefuses) {
  OpenLibrary();
  try {
    auto guard = app_.syncing.lock();
    throw std::runtime_error("failed inside");
  } catch (const std::runtime_error&) {
  }
  // The refusal text is the lock's own error, passed on unchanged.
  EXPECT_EQ(Wait("sync_now"), "poisoned lock: another task failed inside");
}

TEST_F(SyncNowTest, AnAccountWithoutLibrariesGetsThisOneUnderItsOwnId) {
  OpenLibrary();
  AddWork({{"title", "One"}});
  const Json report = Report();
  EXPECT_EQ(report["ok"], true);
  EXPECT_EQ(report["message"], "");
  EXPECT_EQ(report["at"], 1700000000000u);
  EXPECT_TRUE(report["adopted"].is_null());
  EXPECT_EQ(report["choices"], Json::array());
  const std::string uploaded =
      server_->sync_log(kAccount, library_.id, library_.device).value_or("");
  EXPECT_GT(report["sent"], 0);
  // Each sent change is one line of the uploaded log, so the newline count must match "sent".
  EXPECT_EQ(report["sent"], std::count(uploaded.begin(), uploaded.end(), '\n'));
  EXPECT_EQ(OpenId(), library_.id);
  EXPECT_FALSE(SyncingSet());
}

// With no works written and exactly one library in the account, the copy adopts it. The report
// names it, and status requests go only to the account's id.
TEST_F(SyncNowTest, AnUnwrittenCopyTakesOnTheAccountsOnlyLibrary) {
  server_->seed_library(kAccount, kShared, "Shared");
  OpenLibrary();
  const std::string answer = Wait("sync_now");
  EXPECT_TRUE(answer.starts_with(R"(ok {"ok":true,)")) << answer;
  EXPECT_TRUE(answer.ends_with(
      R"("adopted":{"id":"ACCOUNTLIB0001","name":"Shared","bytes":0},"choices":[]})"))
      << answer;
  EXPECT_GT(server_->count_matching("GET", "/api/sync/" + kShared + "/"), 0);
  EXPECT_EQ(server_->count_matching("", "/api/sync/" + library_.id + "/"), 0);
  EXPECT_EQ(OpenId(), kShared);
}

TEST_F(SyncNowTest, AWrittenCopyOrSeveralLibrariesAreOfferedAndTheSyncGoesOn) {
  struct Case {
    std::vector<std::string> seeded;
    bool written;
  };
  // First a written copy and one account library, then an unwritten copy and two account
  // libraries. Neither case is adopted.
  const Case cases[] = {{{kShared}, true}, {{"ACCOUNTLIB0002", kShared}, false}};
  for (const Case& c : cases) {
    auto server = fake::FakeAccountServer::start();
    ASSERT_TRUE(server);
    // A new fake for each case, so no request or seeded library of the first case is counted in
    // the second.
    server_ = std::move(*server);
    server_->add_token(kToken, {{"username", kAccount}});
    SetSetting("accountSite", server_->site());
    // Removed before OpenLibrary so the second case does not find the first case's work on disk.
    fs::remove_all(folder_ / "lib");
    OpenLibrary();
    if (c.written) AddWork({{"title", "Mine"}});
    Json expected = Json::array();
    for (const std::string& id : c.seeded) {
      server_->seed_library(kAccount, id, "Name " + id);
      expected.push_back({{"id", id}, {"name", "Name " + id}, {"bytes", 0}});
    }
    const Json report = Report();
    EXPECT_TRUE(report["adopted"].is_null());
    // The fake lists in the byte order of ids; the report keeps the server's order.
    std::sort(expected.begin(), expected.end(),
              [](const Json& a, const Json& b) { return a["id"] < b["id"]; });
    EXPECT_EQ(report["choices"], expected) << report.dump();
    // The sync still runs, under the local id.
    EXPECT_GT(server_->count_matching("GET", "/api/sync/" + library_.id + "/"), 0);
    EXPECT_EQ(OpenId(), library_.id);
  }
}

TEST_F(SyncNowTest, ARemovedFolderIsReportedAndTheFlagCleared) {
  OpenLibrary();
  // With the folder gone the command reports the failure without sending anything, and it still
  // clears the flag.
  fs::remove_all(library_.path);
  const Json report = Report();
  EXPECT_EQ(report["ok"], false);
  EXPECT_EQ(report["signed_in"], true);
  EXPECT_NE(report["message"], "");
  EXPECT_EQ(report["sent"], 0);
  EXPECT_FALSE(SyncingSet());
  EXPECT_EQ(server_->total(), 0);
}

// The folder already carries the account library's id; Open must follow it,
// or a "keep it on this computer" would list the old id and the sync go on.
TEST_F(SyncNowTest, AnAdoptionWhoseSyncFailsStillReopensTheLibrary) {
  server_->seed_library(kAccount, kShared, "Shared");
  fake::Fault refuse;
  refuse.method = "GET";
  refuse.path_part = "/api/sync/" + kShared + "/";
  refuse.reply = fake::Reply::json(500, {{"error", "busy"}});
  // Every status request for the adopted library gets a 500 reply whose error text is "busy", and
  // that text shows up in the report's message.
  server_->add_fault(refuse);
  OpenLibrary();
  const Json report = Report();
  EXPECT_EQ(report["ok"], false);
  EXPECT_NE(report["message"].get<std::string>().find("busy"), std::string::npos) << report.dump();
  // A failed sync reports no adoption, even though Open has moved to the account's id.
  EXPECT_TRUE(report["adopted"].is_null());
  EXPECT_EQ(OpenId(), kShared);
}

// After an adoption the reopened library goes into Open only while Open still
// holds that folder: a library the person opened meanwhile stays.
TEST_F(SyncNowTest, ALibraryOpenedDuringTheSyncIsKept) {
  server_->seed_library(kAccount, kShared, "Shared");
  HoldStatus(kShared);
  OpenLibrary();
  auto other = cite::create_library(folder_ / "other");
  ASSERT_TRUE(other);
  auto running = Start("sync_now");
  // Open is replaced only once the held status request has reached the fake, so the swap happens
  // mid-sync.
  AwaitRequests("/api/sync/" + kShared + "/");
  {
    auto guard = app_.open.lock();
    (*guard)->emplace(*other);
  }
  const std::string answer = running.get();
  EXPECT_NE(answer.find(R"("adopted":{"id":"ACCOUNTLIB0001")"), std::string::npos) << answer;
  EXPECT_EQ(OpenId(), other->id);
  // The adopted folder itself carries the account's id.
  auto reopened = cite::open_library(library_.path);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->id, kShared);
}

TEST_F(SyncNowTest, DuplicatesThatMeetAreMergedAndReported) {
  OpenLibrary();
  // The two DOIs differ only in letter case, and that is enough for the sync to merge the works.
  AddWork({{"title", "Same paper"}, {"DOI", "10.1000/xyz"}});
  AddWork({{"title", "Same paper"}, {"DOI", "10.1000/XYZ"}});
  const std::string answer = Wait("sync_now");
  ASSERT_TRUE(answer.starts_with("ok ")) << answer;
  // The members in their declared order.
  EXPECT_NE(answer.find(R"(,"merged":[{"kept":")"), std::string::npos) << answer;
  const Json report = Json::parse(answer.substr(3));
  ASSERT_EQ(report["merged"].size(), 1u) << report.dump();
  const Json& merge = report["merged"][0];
  EXPECT_EQ(merge["title"], "Same paper");
  EXPECT_NE(merge["kept"], merge["folded"]);
  EXPECT_FALSE(merge["evidence"].empty());
  // A second sync finds nothing left to merge.
  EXPECT_EQ(Report()["merged"], Json::array());  // settled once
}

// A separate fixture name over the same setup.
class SyncBusyTest : public SyncNowTest {};

TEST_F(SyncBusyTest, ASecondCallWhileOneRunsIsRefusedAndTheNextProceeds) {
  OpenLibrary();
  HoldStatus(library_.id);
  auto first = Start("sync_now");
  AwaitRequests("/api/sync/" + library_.id + "/");
  // The second call is refused while the first sync is still waiting on its held reply.
  EXPECT_EQ(Wait("sync_now"), "A sync is already running.");
  const std::string answer = first.get();
  EXPECT_TRUE(answer.starts_with(R"(ok {"ok":true,)")) << answer;
  EXPECT_FALSE(SyncingSet());
  // Once the first sync has finished and cleared the flag, the next call runs normally.
  EXPECT_EQ(Report()["ok"], true);
}

}  // namespace
}  // namespace vesk::app
