/*
 * Tests exchange_code_for_token and sign_out against the fake server. Exchange stores a token only
 * from a 200 or 201 JSON object whose token is a non-empty string, written as accountToken with
 * every other settings key kept. Any failure leaves the settings file byte for byte as it was,
 * whether the cause is an insecure site, an unreachable server, a failed write or a reply cut
 * short. Sign out always succeeds for the caller and cuts the settings down to KeptKeys. It sends
 * a POST with the bearer token only when there is a token and the site is secure.
 */
#include <gtest/gtest.h>

#include "account_fixture.hpp"
#include "vesk/account/account_calls.hpp"
#include "vesk/account/default_site.hpp"
#include "vesk/platform/faulty_file_system.hpp"

namespace vesk::account {
namespace {

using fake::Reply;

class TokenExchangeTest : public AccountFixture {
 protected:
  // Settings with no token but with other keys that must survive an exchange; accountSite points
  // at the fake server.
  Json SignedOut() const {
    return {{"accountSite", server_->site()},
            {"uiTheme", "dark"},
            {"citeLocalOnly", {"ABCDEF0123456789"}}};
  }
};

// 302 and 500 replies carrying a token are still refused, so only the two success codes store it;
// a 400 error text is shown when it is a string, otherwise a fixed sentence.
TEST_F(TokenExchangeTest, AnswerTable) {
  struct Case {
    Reply reply;
    std::string failure;  // empty: "fresh-token" is stored
  } cases[] = {
      {Reply::json(200, {{"token", "fresh-token"}, {"extra", 1}}), ""},
      {Reply::json(201, {{"token", "fresh-token"}}), ""},
      {Reply::json(200, {{"token", ""}}), "The site did not send a token."},
      {Reply::json(200, {{"token", 7}}), "The site did not send a token."},
      {Reply::json(200, Json::object()), "The site did not send a token."},
      {Reply::json(200, Json::array({"fresh-token"})), "The site did not send a token."},
      {Reply::html(200, "token=fresh-token"), "The site did not send a token."},
      {Reply::json(400, {{"error", "That code has expired."}}), "That code has expired."},
      {Reply::json(400, {{"error", ""}}), ""},  // an empty error text stands as it is
      {Reply::json(400, {{"error", 5}}), "The site would not issue a token."},
      {Reply::html(400, "<h1>Bad</h1>"), "The site would not issue a token."},
      {Reply::json(302, {{"token", "fresh-token"}}), "The site would not issue a token."},
      {Reply::json(500, {{"token", "fresh-token"}}), "The site would not issue a token."},
  };
  // Each case rewrites the settings and rescripts the path, so no case leans on an earlier one.
  for (const auto& c : cases) {
    WriteSettings(SignedOut());
    std::string before = SettingsBytes();
    server_->script("/api/token/", c.reply);
    auto result = exchange_code_for_token(Settings(), "code-1", "verifier-1");
    // The empty error text is the one case with an empty failure field that must still fail; this
    // check tells it apart from the success rows by matching its dumped body.
    bool empty_error = c.reply.status == 400 && c.reply.body == R"({"error":""})";
    if (c.failure.empty() && !empty_error) {
      ASSERT_TRUE(result) << c.reply.body << ": " << result.error().text;
      Json expected = SignedOut();
      expected["accountToken"] = "fresh-token";
      EXPECT_EQ(SettingsJson(), expected) << c.reply.body;
    } else {
      ASSERT_FALSE(result) << c.reply.body;
      EXPECT_EQ(result.error().text, c.failure) << c.reply.body;
      EXPECT_EQ(SettingsBytes(), before) << c.reply.body;
    }
  }
}

// The body must hold code before verifier, with the quote escaped and the non-ASCII bytes passed
// through. No Authorization header is sent, though a token is stored, and the new token replaces
// it.
TEST_F(TokenExchangeTest, SendsCodeThenVerifierAndNoAuthorization) {
  WriteSettings(SignedInSettings("old-token"));  // a stored token does not matter
  server_->script("/api/token/", Reply::json(200, {{"token", "new-token"}}));
  ASSERT_TRUE(exchange_code_for_token(Settings(), "c\"1", "v\xc3\xa9"));
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/token/");
  EXPECT_EQ(requests[0].body, "{\"code\":\"c\\\"1\",\"verifier\":\"v\xc3\xa9\"}");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
  EXPECT_EQ(SettingsJson()["accountToken"], "new-token");
}

// issue_code ties a code to the challenge of the verifier, and a wrong verifier is refused with a
// sentence of its own. Reusing a redeemed code fails, and whoami then answers with the profile
// given at issue.
TEST_F(TokenExchangeTest, ProofKeyExchangeAgainstTheFakeThenWhoami) {
  WriteSettings(SignedOut());
  std::string verifier = "a-verifier-of-forty-three-characters-long-x";
  std::string code =
      server_->issue_code(fake::challenge_for(verifier), {{"username", "u"}, {"name", "N"}});
  auto wrong = exchange_code_for_token(Settings(), code, "another-verifier");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text, "That sign-in code does not match.");

  code = server_->issue_code(fake::challenge_for(verifier), {{"username", "u"}, {"name", "N"}});
  ASSERT_TRUE(exchange_code_for_token(Settings(), code, verifier));
  auto again = exchange_code_for_token(Settings(), code, verifier);  // single use
  ASSERT_FALSE(again);
  EXPECT_EQ(*fetch_whoami(Settings()), (AccountAnswer{200, {{"username", "u"}, {"name", "N"}}}));
}

// An http site is refused before anything is sent; resetting server_ makes the site unreachable.
// Either way the file keeps its bytes.
TEST_F(TokenExchangeTest, InsecureSiteOrNoAnswerLeavesTheFileAsItWas) {
  Json settings = SignedOut();
  settings["accountSite"] = "http://example.org";
  WriteSettings(settings);
  std::string before = SettingsBytes();
  auto refused = exchange_code_for_token(Settings(), "c", "v");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "The account site is not a secure address, so nothing was sent.");
  EXPECT_EQ(SettingsBytes(), before);

  WriteSettings(SignedOut());
  before = SettingsBytes();
  server_.reset();
  auto gone = exchange_code_for_token(Settings(), "c", "v");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text, "Could not reach " + std::string(kDefaultAccountHost) + ".");
  EXPECT_EQ(SettingsBytes(), before);
}

// Writes fail while swap is in scope, so the token arrives but cannot be saved; the error must not
// leak the token.
TEST_F(TokenExchangeTest, AFailureToSaveIsTheFailure) {
  WriteSettings(SignedOut());
  std::string before = SettingsBytes();
  server_->script("/api/token/", Reply::json(200, {{"token", "fresh-token"}}));
  platform::FaultyFileSystem faulty;
  platform::ScopedFileSystem swap(faulty);
  faulty.fail(platform::FaultyFileSystem::Op::Write);
  auto result = exchange_code_for_token(Settings(), "c", "v");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text.find("fresh-token"), std::string::npos);
  EXPECT_EQ(SettingsBytes(), before);
}

// The body is cut short, so a token inside what did arrive is not used.
TEST_F(TokenExchangeTest, ATokenAnswerCutShortIsNoToken) {
  WriteSettings(SignedOut());
  Reply cut = Reply::json(200, {{"token", "fresh-token"}});
  cut.cut = true;
  server_->script("/api/token/", cut);
  auto result = exchange_code_for_token(Settings(), "c", "v");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "The site did not send a token.");
}

class SignOutTest : public AccountFixture {};

// Sign out sends an empty POST with the bearer token; afterwards the fake no longer accepts the
// token.
TEST_F(SignOutTest, TellsTheSiteAndForgetsTheAccount) {
  SignIn("token-1");
  ASSERT_TRUE(sign_out(Settings()));
  EXPECT_EQ(SettingsJson(), KeptKeys(SignedInSettings("token-1")));
  auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/api/sign-out/");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer token-1");
  EXPECT_TRUE(requests[0].body.empty());
  EXPECT_FALSE(server_->token_valid("token-1"));
}

// With an empty token or an http site nothing is sent (total stays 0), yet the account is still
// forgotten.
TEST_F(SignOutTest, ForgetsWithoutSendingWhenThereIsNoTokenOrTheSiteIsInsecure) {
  Json no_token = SignedInSettings("");
  WriteSettings(no_token);
  ASSERT_TRUE(sign_out(Settings()));
  EXPECT_EQ(SettingsJson(), KeptKeys(no_token));

  Json insecure = SignedInSettings();
  insecure["accountSite"] = "http://example.org";
  WriteSettings(insecure);
  ASSERT_TRUE(sign_out(Settings()));
  EXPECT_EQ(SettingsJson(), KeptKeys(insecure));
  EXPECT_EQ(server_->total(), 0);
}

// A 500 reply and an unreachable server both still count as success and drop accountToken.
TEST_F(SignOutTest, OfflineOrRefusedStillForgets) {
  SignIn("token-1");
  server_->script("/api/sign-out/", Reply::html(500, "<p>down</p>"));
  ASSERT_TRUE(sign_out(Settings()));
  EXPECT_EQ(SettingsJson(), KeptKeys(SignedInSettings("token-1")));

  WriteSettings(SignedInSettings("token-1"));
  server_.reset();
  ASSERT_TRUE(sign_out(Settings()));
  EXPECT_FALSE(SettingsJson().contains("accountToken"));
}

}  // namespace
}  // namespace vesk::account
