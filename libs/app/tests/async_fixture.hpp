#pragma once

#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "command_fixture.hpp"

namespace vesk::app::testing {

// Calls of the window's commands that may answer from a task.
class AsyncCommandFixture : public CommandFixture {
 protected:
  // The answer, whenever it comes: "ok " and the reply's JSON, or the sentence.
  std::future<std::string> Start(std::string_view name, const Json& args = Json::object()) {
    auto promise = std::make_shared<std::promise<std::string>>();
    std::future<std::string> answer = promise->get_future();
    Call call{std::string(name), args, Reply([promise](Result<std::string> got) {
                promise->set_value(got ? "ok " + *got : print_cite_error(got.error()));
              })};
    if (!dispatcher_.dispatch(call)) call.reply.reject(not_found_sentence(name));
    return answer;
  }
  std::string Wait(std::string_view name, const Json& args = Json::object()) {
    return Start(name, args).get();
  }
};

}  // namespace vesk::app::testing
