/*
 * Registers four account commands that run as Async and call the blocking account calls. A failure
 * passes its error on to the reply. Exchange and sign-out reply null when they succeed, while
 * whoami and destinations reply with the answer as JSON.
 */
#include "vesk/app/commands/account_commands.hpp"

#include <utility>

#include "vesk/account/account_calls.hpp"

namespace vesk::app {
namespace {

// Shared by whoami and destinations: an error passes through as it is, and an answer becomes
// account_answer_json.
Result<OrderedJson> answer_reply(Result<account::AccountAnswer> answer) {
  if (!answer) return std::move(answer).error();
  return account::account_answer_json(*answer);
}

Result<OrderedJson> account_exchange(App&, const Json& args) {
  // Reads the two texts the table below declares for this command.
  auto done =
      account::account_exchange_blocking(text_arg(args, "code"), text_arg(args, "verifier"));
  if (!done) return std::move(done).error();
  return OrderedJson(nullptr);
}

Result<OrderedJson> account_sign_out(App&, const Json&) {
  auto done = account::account_sign_out_blocking();
  if (!done) return std::move(done).error();
  return OrderedJson(nullptr);
}

Result<OrderedJson> account_whoami(App&, const Json&) {
  return answer_reply(account::account_whoami_blocking());
}

Result<OrderedJson> account_destinations(App&, const Json&) {
  return answer_reply(account::account_destinations_blocking());
}

}  // namespace

void add_account_commands(CommandTable& table) {
  const Mode async = Mode::Async;
  table.add({"account_exchange", "", {text("code"), text("verifier")}, &account_exchange, async});
  table.add({"account_whoami", "", {}, &account_whoami, async});
  table.add({"account_destinations", "", {}, &account_destinations, async});
  table.add({"account_sign_out", "", {}, &account_sign_out, async});
}

}  // namespace vesk::app
