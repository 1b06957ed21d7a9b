/*
 * Tests the account calls against a loopback fake site and the fixture's settings file. They cover
 * requests made without a token or to an insecure site, what whoami and destinations send and
 * return, and how bodies that are not JSON or are cut short read. They also check when a 401
 * forgets the account and which sentences connection failures give.
 */
#include "vesk/account/account_calls.hpp"

#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "vesk/account/default_site.hpp"
#include "vesk/platform/faulty_file_system.hpp"

namespace vesk::account {
namespace {

using fake::Reply;

class AccountCallsTest : public AccountFixture {};

TEST_F(AccountCallsTest, WithoutATokenNothingIsSentEvenToAnInsecureSite) {
  // A missing, empty, numeric or object token all count as no token.
  Json tokens[] = {nullptr, "", 42, Json::object()};
  for (const auto& token : tokens) {
    for (const char* site : {"", "http://example.org"}) {
      // An empty entry stands for the fake's own site, so each token shape is tried against both a
      // secure and an insecure site.
      Json settings = {{"accountSite", *site ? Json(site) : Json(server_->site())}};
      if (!token.is_null()) settings["accountToken"] = token;
      WriteSettings(settings);
      for (auto call : {fetch_whoami, fetch_destinations}) {
        auto answer = call(Settings(), {});
        ASSERT_TRUE(answer) << answer.error().text;
        EXPECT_EQ(*answer, (AccountAnswer{0, nullptr})) << token.dump();
      }
    }
  }
  // With no settings file at all, the call still answers status 0 and a null body.
  std::filesystem::remove(Settings());
  EXPECT_EQ(*fetch_whoami(Settings()), (AccountAnswer{0, nullptr}));
  // The fake received no request in any of these cases.
  EXPECT_EQ(server_->total(), 0);
}

TEST_F(AccountCallsTest, WhoamiCarriesTheRawTokenAndAnswersTheAccount) {
  SignIn(" token-1 ");  // not trimmed
  auto answer = fetch_whoami(Settings());
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body,
            Json({{"username", "person@example.org"}, {"name", "Person"}, {"plan", "free"}}));
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].path, "/api/whoami/");
  // The header keeps both spaces: one after Bearer and the one that starts the token.
  EXPECT_EQ(requests[0].header("authorization"), "Bearer  token-1 ");
  EXPECT_EQ(requests[0].header("user-agent"), "VeskOffice/0.1.0");
  EXPECT_TRUE(requests[0].body.empty());
}

TEST_F(AccountCallsTest, WhoamiUnauthorizedForgetsTheAccountAndStillAnswers) {
  WriteSettings(SignedInSettings("revoked"));
  auto answer = fetch_whoami(Settings());
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, (AccountAnswer{401, {{"error", "Not signed in."}}}));
  // Only the four account keys are removed; the rest of the file is kept.
  EXPECT_EQ(SettingsJson(), KeptKeys(SignedInSettings("revoked")));
}

TEST_F(AccountCallsTest, DestinationsUnauthorizedLeavesTheFileAsItWas) {
  WriteSettings(SignedInSettings("revoked"));
  std::string before = SettingsBytes();
  auto answer = fetch_destinations(Settings());
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->status, 401);
  // Destinations never forgets the account, so the file's bytes are unchanged.
  EXPECT_EQ(SettingsBytes(), before);
}

TEST_F(AccountCallsTest, DestinationsNotFoundIsAnAnswer) {
  SignIn();
  auto answer = fetch_destinations(Settings());
  ASSERT_TRUE(answer) << answer.error().text;
  // A 404 is an answer, not an error, and its JSON body is returned.
  EXPECT_EQ(*answer, (AccountAnswer{404, {{"error", "Not found."}}}));
  server_->serve_destinations(Json::array({{{"id", "d1"}}}));
  EXPECT_EQ(*fetch_destinations(Settings()),
            (AccountAnswer{200, {{"destinations", Json::array({{{"id", "d1"}}})}}}));
}

TEST_F(AccountCallsTest, BodiesThatAreNotJsonReadAsNull) {
  SignIn();
  struct Case {
    Reply reply;
    std::uint16_t status;
  } cases[] = {
      {Reply::html(500, "<html><body>Oops</body></html>"), 500},
      {Reply::html(200, "not json"), 200},
      {Reply::html(200, "\xEF\xBB\xBF{}"), 200},
      {Reply::html(200, "{} trailing"), 200},
      {Reply::html(204, ""), 204},
  };
  // Each scripted body is HTML, plain text, JSON behind the three-byte prefix, JSON with trailing
  // text, or empty, and each reads as null with its status kept.
  for (const auto& c : cases) {
    server_->script("/api/whoami/", c.reply);
    auto answer = fetch_whoami(Settings());
    ASSERT_TRUE(answer) << answer.error().text;
    EXPECT_EQ(*answer, (AccountAnswer{c.status, nullptr})) << c.reply.body;
  }
  // An unparsable answer leaves the token stored.
  EXPECT_TRUE(SettingsJson().contains("accountToken"));
}

TEST_F(AccountCallsTest, ABodyCutShortKeepsTheStatus) {
  SignIn();
  Reply cut = Reply::json(200, {{"username", "person@example.org"}, {"name", "Person"}});
  // The fake stops partway through the body, so the answer keeps 200 but its body reads as null.
  cut.cut = true;
  server_->script("/api/whoami/", cut);
  auto answer = fetch_whoami(Settings());
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(*answer, (AccountAnswer{200, nullptr}));
}

TEST_F(AccountCallsTest, AFailureToForgetIsTheFailureAndTheFileStays) {
  WriteSettings(SignedInSettings("revoked"));
  std::string before = SettingsBytes();
  platform::FaultyFileSystem faulty;
  platform::ScopedFileSystem swap(faulty);
  // Failing every rename makes forgetting the account fail after the 401.
  faulty.fail(platform::FaultyFileSystem::Op::Rename);
  auto answer = fetch_whoami(Settings());
  ASSERT_FALSE(answer);
  // The error text must not carry the token's header.
  EXPECT_EQ(answer.error().text.find("Bearer"), std::string::npos);
  EXPECT_EQ(SettingsBytes(), before);
}

TEST_F(AccountCallsTest, AnInsecureSiteIsRefusedWithATokenStored) {
  Json settings = SignedInSettings();
  settings["accountSite"] = "http://example.org";
  WriteSettings(settings);
  auto answer = fetch_whoami(Settings());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().text, "The account site is not a secure address, so nothing was sent.");
}

TEST_F(AccountCallsTest, ConnectionFailuresNameTheBuiltInHost) {
  SignIn();
  std::string host(kDefaultAccountHost);
  server_->script("/api/whoami/", Reply::hanging());
  HttpLimits quick;
  // A one-second whole limit against a reply that never comes gives the timeout sentence.
  quick.whole = std::chrono::milliseconds(1000);
  auto slow = fetch_whoami(Settings(), quick);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().text, host + " took too long to answer.");

  server_.reset();  // the port is closed now
  auto gone = fetch_destinations(Settings());
  ASSERT_FALSE(gone);
  // Both sentences name the built-in host, not the fake's loopback address.
  EXPECT_EQ(gone.error().text, "Could not reach " + host + ".");
}

TEST_F(AccountCallsTest, AnswerIsWrittenStatusThenBody) {
  AccountAnswer answer{200, {{"z", 1}, {"a", 2}}};
  // Status comes before body even though the body's own keys come out sorted; a default answer
  // writes status 0 and a null body.
  EXPECT_EQ(account_answer_json(answer).dump(), R"({"status":200,"body":{"a":2,"z":1}})");
  EXPECT_EQ(account_answer_json(AccountAnswer{}).dump(), R"({"status":0,"body":null})");
}

}  // namespace
}  // namespace vesk::account
