#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "vesk/app/commands/window_commands.hpp"
#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/dispatch/command.hpp"
#include "vesk/app/dispatch/dispatcher.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::app::testing {

// An App whose configuration, data and store folders are a scratch folder's,
// and calls of the window's commands through the dispatcher.
class CommandFixture : public ::testing::Test {
 protected:
  CommandFixture() {
    environment_.Set("HOME", (folder_ / "home").string());
    environment_.Set("XDG_CONFIG_HOME", (folder_ / "config").string());
    environment_.Set("XDG_DATA_HOME", (folder_ / "data").string());
    environment_.Set("XDG_STATE_HOME", (folder_ / "state").string());
    environment_.Set("VESKCITE_STORE", (folder_ / "store").string());
  }

  // The answer of one call of the window's table through the dispatcher.
  Result<std::string> Answer(std::string_view name, const Json& args) {
    std::optional<Result<std::string>> answer;
    Call call{std::string(name), args,
              Reply([&answer](Result<std::string> got) { answer = std::move(got); })};
    if (!dispatcher_.dispatch(call)) return CiteError::message(not_found_sentence(name));
    if (!answer) return CiteError::message("no answer before dispatch returned");
    return std::move(*answer);
  }

  Result<OrderedJson> Run(std::string_view name, const Json& args = Json::object()) {
    auto answer = Answer(name, args);
    if (!answer) return std::move(answer).error();
    return OrderedJson::parse(*answer);
  }

  // The sentence of a rejection, or "ok " and the reply's compact JSON.
  std::string Outcome(std::string_view name, const Json& args = Json::object()) {
    auto answer = Answer(name, args);
    if (!answer) return print_cite_error(answer.error());
    return "ok " + *answer;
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

  vesk::testing::ScratchFolder folder_;
  vesk::testing::ScopedEnvironment environment_;
  App app_;
  Dispatcher dispatcher_{app_, window_commands(), 1};
  cite::Library library_;
};

}  // namespace vesk::app::testing
