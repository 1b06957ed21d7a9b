// Signing in end to end as the page does it, with this program in the page's
// place: the proof key and the state made here, the authorize page of the fake
// account site opened through open_in_browser, whose xdg-open is a fake first
// on PATH that follows the site's redirect to the loopback listener with curl.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "async_fixture.hpp"
#include "fake_account_server.hpp"
#include "vesk/settings/settings_file.hpp"
#include "vesk/signin/pkce.hpp"
#include "vesk/testing/fake_opener.hpp"

namespace vesk::app {
namespace {

namespace fs = std::filesystem;

class PkceFlowTest : public testing::AsyncCommandFixture {
 protected:
  void SetUp() override {
    auto server = fake::FakeAccountServer::start();
    ASSERT_TRUE(server);
    server_ = std::move(*server);
    // The browser follows the address, and every redirect after it.
    opener_.Run("exec curl -sL -o /dev/null \"$1\"");
    ASSERT_TRUE(settings::write_setting("accountSite", Json(server_->site())));
  }

  fs::path SettingsFile() const {
    return folder_ / "config" / "org.veskoffice.cite" / "settings.json";
  }

  // The page's signIn up to the exchange; the sentence it rejects with, or
  // "ok" when the token has been stored.
  std::string SignIn(std::uint16_t* port_out = nullptr) {
    const std::string begun = Wait("begin_sign_in");
    if (!begun.starts_with("ok ")) return begun;
    const auto port = static_cast<std::uint16_t>(std::stoi(begun.substr(3)));
    if (port_out) *port_out = port;
    auto key = signin::make_proof_key();
    auto state = signin::make_sign_in_state();
    if (!key || !state) return "no random bytes";
    verifier_ = key->verifier;
    const std::string address = signin::authorize_address(server_->site(), port, "Zavo on Linux",
                                                          "cite", key->challenge, *state);
    const std::string opened = Outcome("open_in_browser", {{"url", address}});
    if (opened != "ok null") return opened;
    const std::string waited = Wait("await_sign_in");
    replies_ += waited;
    if (!waited.starts_with("ok ")) return "The sign-in was not completed.";
    const Json callback = Json::parse(waited.substr(3));
    signin::Callback got;
    auto member = [&callback](const char* name) -> std::optional<std::string> {
      if (!callback[name].is_string()) return std::nullopt;
      return callback[name].get<std::string>();
    };
    got.code = member("code");
    got.state = member("state");
    got.error = member("error");
    auto code = signin::code_from_callback(got, *state);
    if (!code) return code.error().text;
    const std::string exchanged =
        Wait("account_exchange", {{"code", *code}, {"verifier", key->verifier}});
    replies_ += exchanged;
    return exchanged == "ok null" ? "ok" : exchanged;
  }

  vesk::testing::FakeOpener opener_;
  std::unique_ptr<fake::FakeAccountServer> server_;
  std::string verifier_;
  std::string replies_;  // every reply the page would have seen
};

TEST_F(PkceFlowTest, TheBrowserBringsTheCodeAndTheTokenStaysInTheSettings) {
  std::uint16_t port = 0;
  ASSERT_EQ(SignIn(&port), "ok");

  const Json written = settings::read_settings_file(SettingsFile());
  ASSERT_TRUE(written["accountToken"].is_string());
  const std::string token = written["accountToken"].get<std::string>();
  EXPECT_TRUE(server_->token_valid(token));
  EXPECT_EQ(replies_.find(token), std::string::npos);
  struct stat facts {};
  ASSERT_EQ(::stat(SettingsFile().c_str(), &facts), 0);
  EXPECT_EQ(facts.st_mode & 0777, 0600u);

  // The site was asked to send the browser back to exactly this listener.
  const auto requests = server_->requests();
  const auto authorize = std::find_if(requests.begin(), requests.end(), [](const auto& r) {
    return r.path == "/account/authorize/";
  });
  ASSERT_NE(authorize, requests.end());
  EXPECT_TRUE(authorize->query.starts_with("redirect=http%3A%2F%2F127.0.0.1%3A" +
                                           std::to_string(port) + "%2Fcallback&device="))
      << authorize->query;
  EXPECT_EQ(server_->count("/api/token/"), 1);
}

TEST_F(PkceFlowTest, ARefusalIsShownAndNothingIsExchanged) {
  server_->refuse_sign_in(true);
  EXPECT_EQ(SignIn(), "Access denied");
  EXPECT_EQ(server_->count("/api/token/"), 0);
  EXPECT_FALSE(settings::read_settings_file(SettingsFile()).contains("accountToken"));
}

// Another process on this computer reaches the port before the browser: its
// error text is not shown and its code is not exchanged.
TEST_F(PkceFlowTest, AStrangersCallbackIsRefusedBeforeItsErrorIsRead) {
  opener_.Run(
      "port=$(printf '%s' \"$1\" | sed 's/.*127.0.0.1%3A\\([0-9]*\\).*/\\1/')\n"
      "exec curl -s -o /dev/null "
      "\"http://127.0.0.1:$port/callback?error=Call+this+number&state=guess\"");
  EXPECT_EQ(SignIn(), "That sign-in did not match the one this app started.");
  EXPECT_EQ(server_->count("/api/token/"), 0);
}

// With no browser the opener ends with status 3: the sign-in ends there with
// that sentence instead of waiting for a browser that never comes.
TEST_F(PkceFlowTest, ABrowserThatCannotOpenEndsTheSignIn) {
  opener_.Run("exit 3");
  EXPECT_TRUE(
      SignIn().starts_with("Could not open the browser: no program on this computer opens " +
                           server_->site() + "/account/authorize/?"));
  EXPECT_EQ(replies_, "");
}

}  // namespace
}  // namespace vesk::app
