/*
 * Gives each account test a fresh scratch folder for settings.json and a fake account site on
 * loopback, with helpers to write, read and compare the file and to sign a person in.
 */
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "fake_account_server.hpp"
#include "vesk/base/json.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::account {

// A settings.json in a folder of its own and a fake account site on loopback.
class AccountFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = Start();
    // A fake that fails to start ends the test here.
    ASSERT_TRUE(server_);
  }
  void TearDown() override { server_.reset(); }

  static std::unique_ptr<fake::FakeAccountServer> Start(fake::FakeOptions options = {}) {
    auto server = fake::FakeAccountServer::start(options);
    // Returns null when the fake could not start, which SetUp then rejects.
    if (!server) return nullptr;
    return std::move(*server);
  }

  std::filesystem::path Settings() const { return dir_ / "settings.json"; }

  void WriteSettings(const Json& object) {
    // The file is written with a two-space indent in binary mode, so byte comparisons see exactly
    // what was written.
    std::ofstream(Settings(), std::ios::binary) << object.dump(2);
  }
  std::string SettingsBytes() const {
    std::ifstream in(Settings(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  Json SettingsJson() const { return Json::parse(SettingsBytes()); }

  // Settings of a person signed in with `token` at the fake, with the keys
  // that signing out must keep beside the four it removes.
  Json SignedInSettings(const Json& token = "token-1") const {
    return {{"accountSite", server_->site()},
            {"accountToken", token},
            {"accountState", {{"username", "person@example.org"}, {"name", "Person"}}},
            {"accountCache", {{"username", "person@example.org"}}},
            {"accountName", "Person"},
            {"citeLocalOnly", {"ABCDEF0123456789"}},
            {"uiTheme", "dark"}};
  }
  // Takes a copy and drops the four account keys, giving what the file should hold once the
  // account is forgotten.
  static Json KeptKeys(Json settings) {
    for (const char* key : {"accountToken", "accountState", "accountCache", "accountName"}) {
      settings.erase(key);
    }
    return settings;
  }
  void SignIn(const std::string& token = "token-1") {
    // The fake must know the token and its account before the settings point at it.
    server_->add_token(token,
                       {{"username", "person@example.org"}, {"name", "Person"}, {"plan", "free"}});
    WriteSettings(SignedInSettings(token));
  }

  testing::ScratchFolder scratch_;
  // Declared after scratch_ so the folder exists before its path is read; server_ comes last and
  // so is destroyed first.
  std::filesystem::path dir_ = scratch_.path();
  std::unique_ptr<fake::FakeAccountServer> server_;
};

}  // namespace vesk::account
