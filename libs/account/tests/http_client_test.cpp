/*
 * Tests the account HTTP client against the fake account server that AccountFixture provides in
 * server_. Each test scripts a reply for a path, sends through account_http_client or
 * fetch_whoami, and checks the outcome: status, body and headers, the body cap, the whole-request
 * time limit, refusing a TLS server's certificate, and proxy choice from environment variables.
 * ScopedEnv sets those variables for one test and puts them back on scope exit, so later tests see
 * the environment unchanged.
 */
#include "vesk/account/http_client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "account_fixture.hpp"
#include "vesk/account/account_calls.hpp"
#include "vesk/account/default_site.hpp"

namespace vesk::account {
namespace {

using fake::Reply;

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // Keeps any earlier value before overwriting it, since the destructor needs it to restore the
  // variable.
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = ::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  // Restores the earlier value, or removes the variable when there was none.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Holds the caller's pointer rather than a copy, so the name must outlive the object; string
  // literals do here.
  const char* name_;
  std::optional<std::string> old_;
};

class HttpClientTest : public AccountFixture {
 protected:
  // Makes a new client on each call so that each call can pass its own limits; only the url of the
  // request is set.
  HttpOutcome Get(const std::string& url, HttpLimits limits = {}) {
    auto client = account_http_client(limits);
    EXPECT_TRUE(client);
    HttpRequest request;
    request.url = url;
    return client->send(request);
  }
};

TEST_F(HttpClientTest, AnswersCarryStatusBodyAndHeaders) {
  Reply reply = Reply::json(409, {{"size", 3}});
  reply.headers.emplace_back("X-Log-Size", "3");
  server_->script("/x", reply);
  HttpOutcome outcome = Get(server_->site() + "/x");
  ASSERT_TRUE(outcome.answer);
  EXPECT_EQ(outcome.answer->status, 409);
  EXPECT_EQ(outcome.answer->body, R"({"size":3})");
  EXPECT_TRUE(outcome.answer->body_complete);
  // The header was sent as X-Log-Size and is read as x-log-size, so lookup ignores case.
  EXPECT_EQ(outcome.answer->header("x-log-size"), "3");
}

TEST_F(HttpClientTest, ABodyPastTheCapIsNoAnswer) {
  server_->script("/big", Reply::html(200, std::string(5000, 'x')));
  HttpLimits limits;
  limits.max_body = 4096;
  HttpOutcome outcome = Get(server_->site() + "/big", limits);
  EXPECT_FALSE(outcome.answer);
  EXPECT_EQ(outcome.failure, HttpFailure::kTooLarge);
  // The 5000-byte body failed under a cap of 4096 but passes under 5000, so a body exactly at the
  // cap is accepted.
  limits.max_body = 5000;
  EXPECT_TRUE(Get(server_->site() + "/big", limits).answer);
}

TEST_F(HttpClientTest, ASiteThatNeverAnswersTimesOut) {
  server_->script("/slow", Reply::hanging());
  HttpLimits limits;
  // The hanging reply never answers, so only this one-second limit ends the call.
  limits.whole = std::chrono::milliseconds(1000);
  HttpOutcome outcome = Get(server_->site() + "/slow", limits);
  EXPECT_FALSE(outcome.answer);
  EXPECT_EQ(outcome.failure, HttpFailure::kTimedOut);
}

TEST_F(HttpClientTest, AnUntrustedCertificateIsRefused) {
  fake::FakeOptions options;
  options.tls = true;
  auto tls = Start(options);
  ASSERT_TRUE(tls);
  Json settings = SignedInSettings();
  settings["accountSite"] = tls->site();
  WriteSettings(settings);
  auto answer = fetch_whoami(Settings());
  ASSERT_FALSE(answer);
  // The text names kDefaultAccountHost, not the TLS server's own address, and total() of 0 shows
  // no request got through.
  EXPECT_EQ(answer.error().text, "Could not reach " + std::string(kDefaultAccountHost) + ".");
  EXPECT_EQ(tls->total(), 0);  // the handshake failed before any request
  EXPECT_EQ(SettingsJson(), settings);
}

TEST_F(HttpClientTest, LoopbackIsNeverProxied) {
  auto proxy = Start();
  ASSERT_TRUE(proxy);
  // The proxy variables point at a second fake server, and no_proxy lists only example.invalid;
  // both loopback spellings still reach server_ directly, so it counts two hits.
  ScopedEnv http_proxy("http_proxy", proxy->site());
  ScopedEnv all_proxy("ALL_PROXY", proxy->site());
  ScopedEnv no_proxy("no_proxy", "example.invalid");
  server_->script("/x", Reply::json(200, Json::object()));
  EXPECT_TRUE(Get(server_->site() + "/x").answer);
  EXPECT_TRUE(Get("http://localhost:" + std::to_string(server_->port()) + "/x").answer);
  EXPECT_EQ(server_->count("/x"), 2);
  // The environment's own exceptions still hold beside ours.
  EXPECT_FALSE(Get("http://example.invalid/y").answer);
  // The proxy saw none of the three requests: loopback skipped it, and example.invalid was
  // excluded by no_proxy and failed on its own.
  EXPECT_EQ(proxy->total(), 0);
}

TEST_F(HttpClientTest, OtherHostsGoThroughTheEnvironmentsProxy) {
  auto proxy = Start();
  ASSERT_TRUE(proxy);
  ScopedEnv http_proxy("http_proxy", proxy->site());
  // Both spellings of no_proxy are emptied so nothing is excluded from the proxy.
  ScopedEnv no_proxy("no_proxy", "");
  ScopedEnv no_proxy_upper("NO_PROXY", "");
  HttpOutcome outcome = Get("http://example.invalid/y");
  ASSERT_TRUE(outcome.answer);
  EXPECT_EQ(outcome.answer->status, 404);
  auto requests = proxy->requests();
  ASSERT_EQ(requests.size(), 1u);
  // The proxy recorded the full absolute URL as the path, the form a plain-HTTP proxy receives,
  // and its own reply is the 404.
  EXPECT_EQ(requests[0].path, "http://example.invalid/y");
}

}  // namespace
}  // namespace vesk::account
