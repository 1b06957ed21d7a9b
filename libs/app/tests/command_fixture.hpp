#pragma once

#include <stdlib.h>

#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "scratch_folder.hpp"
#include "vesk/app/app.hpp"
#include "vesk/app/command.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/store/library.hpp"

namespace vesk::app::testing {

// Sets environment variables for one test and puts back what was there.
class SavedEnvironment {
 public:
  SavedEnvironment() = default;
  SavedEnvironment(const SavedEnvironment&) = delete;
  SavedEnvironment& operator=(const SavedEnvironment&) = delete;
  ~SavedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  void Set(const std::string& name, const std::string& value) {
    if (!saved_.contains(name)) {
      const char* old = ::getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    ::setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

// An App whose configuration, data and store folders are a scratch folder's,
// and a way to call one command of a table as the dispatcher would: its
// arguments checked first, then its body.
class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture() {
    environment_.Set("HOME", (folder_ / "home").string());
    environment_.Set("XDG_CONFIG_HOME", (folder_ / "config").string());
    environment_.Set("XDG_DATA_HOME", (folder_ / "data").string());
    environment_.Set("XDG_STATE_HOME", (folder_ / "state").string());
    environment_.Set("VESKCITE_STORE", (folder_ / "store").string());
  }

  Result<OrderedJson> Run(std::string_view name, const Json& args = Json::object()) {
    const Command* command = table_.find(name);
    if (!command) return CiteError::message("no command " + std::string(name));
    if (auto problem = check_arguments(*command, args)) {
      return CiteError::message(argument_sentence(*command, *problem));
    }
    return command->handler(app_, args);
  }

  // The sentence of a rejection, or "ok " and the reply's compact JSON.
  std::string Outcome(std::string_view name, const Json& args = Json::object()) {
    auto reply = Run(name, args);
    if (!reply) return print_cite_error(reply.error());
    return "ok " + write_reply(*reply);
  }

  // Opens a fresh library at lib/ as the open library.
  const cite::Library& OpenLibrary() {
    auto library = cite::create_library(folder_ / "lib");
    EXPECT_TRUE(library);
    auto guard = app_.open.lock();
    EXPECT_TRUE(guard);
    (*guard)->emplace(*library);
    library_ = *library;
    return library_;
  }

  cite::testing::ScratchFolder folder_;
  SavedEnvironment environment_;
  App app_;
  CommandTable table_;
  cite::Library library_;
};

}  // namespace vesk::app::testing
