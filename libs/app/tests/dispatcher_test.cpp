/*
 * Tests the command layer that sits between the page and the library. It checks the window command
 * table, the argument checking and its error sentences, the rule that a Reply answers exactly
 * once, how the TaskPool grows and orders its tasks, and how the Dispatcher routes calls. The
 * Answer and Dispatch helpers turn a Reply callback into a promise, so a test can block until a
 * call of either mode is answered and see which thread answered it. Synchronous commands answer on
 * the caller's thread before dispatch returns, and asynchronous ones answer from a pool thread. A
 * guard on app_.open that is unwound by an exception poisons the lock, and every later library
 * command is rejected with that sentence.
 */
#include "vesk/app/dispatch/dispatcher.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "vesk/app/commands/window_commands.hpp"

namespace vesk::app {
namespace {

// An answer as the caller of a Reply gets it: the JSON text or "err <sentence>".
std::string Text(const Result<std::string>& answer) {
  // Result tests true when it holds a value. Only the error branch gets the "err " prefix, so a
  // test compares one string whether the call succeeded or failed.
  return answer ? *answer : "err " + answer.error().text;
}

// Keeps the answer text together with the id of the thread that delivered it. That id is what
// separates a synchronous answer, given on the test's thread, from an asynchronous one given on a
// pool thread.
struct Answer {
  std::promise<std::pair<std::string, std::thread::id>> promise;

  // The callback captures this, so the Answer must outlive every Reply made from it. set_value may
  // be called only once, which fits a Reply that answers at most once.
  Reply reply() {
    return Reply([this](Result<std::string> answer) {
      promise.set_value({Text(answer), std::this_thread::get_id()});
    });
  }
};

// Dispatches one call and waits for its answer.
std::string Dispatch(Dispatcher& dispatcher, const std::string& name, Json args) {
  Answer answer;
  auto future = answer.promise.get_future();
  Call call{name, std::move(args), answer.reply()};
  // An unknown name is left unanswered, so waiting on the future would block forever. Returning
  // "notfound" keeps the test from hanging.
  if (!dispatcher.dispatch(call)) return "notfound";
  // get blocks until the reply is resolved, rejected or dropped, so the same helper serves
  // synchronous and asynchronous commands.
  return future.get().first;
}

// The window's table as the page's interface fixes it: each name, whether it is
// asynchronous, and its JSON arguments with their kinds in order.
TEST(WindowCommandsTest, TheTableHoldsTheSixtyCommandsWithTheirArguments) {
  // Each row is "s" or "a" for the mode, then each argument as key:kind in declared order. For
  // example, "s id:t read:b" is a synchronous command that takes the text id and then the bool
  // read.
  const std::map<std::string, std::string> expected = {
      {"list_works", "s"},
      {"list_trash", "s"},
      {"work_detail", "s id:t"},
      {"set_read", "s id:t read:b"},
      {"set_favourite", "s id:t favourite:b"},
      {"set_note", "s id:t note:t"},
      {"set_trashed", "s id:t trashed:b"},
      {"set_trashed_many", "s ids:[t] trashed:b"},
      {"purge_works", "s ids:[t]"},
      {"empty_trash", "s"},
      {"create_work", "s fields:obj"},
      {"list_collections", "s"},
      {"create_collection", "s name:t kind:t color:t?"},
      {"add_to_collection", "s collection:t work:t"},
      {"rename_collection", "s collection:t name:t"},
      {"delete_collection", "s collection:t"},
      {"set_collection_color", "s collection:t color:t?"},
      {"remove_from_collection", "s collection:t work:t"},
      {"list_duplicates", "s"},
      {"merge_duplicates", "s pairs:[[t,t]]"},
      {"split_merge", "s a:t b:t"},
      {"keep_separate", "s a:t b:t"},
      {"open_default_library", "s"},
      {"use_library", "s id:t"},
      {"open_library_dialog", "a"},
      {"list_attachments", "s id:t"},
      {"open_attachment", "s attachment:t"},
      {"detach_attachment", "s attachment:t"},
      {"attach_file_dialog", "a id:t"},
      {"get_setting", "s key:t"},
      {"set_setting", "s key:t value:any"},
      {"open_in_browser", "s url:t"},
      {"library_syncs", "s"},
      {"set_library_syncs", "s on:b"},
      {"name_in_documents_get", "s"},
      {"name_in_documents_set", "s on:b"},
      {"name_in_documents_preview", "s"},
      {"about_info", "s"},
      {"cancel_sign_in", "s"},
      {"titlebar_default", "s"},
      {"titlebar_max_hovered", "s"},
      {"list_styles", "s"},
      {"format_citations", "s ids:[t] style:t"},
      {"export_bibtex_dialog", "a ids:[t]"},
      {"import_bibtex_dialog", "a"},
      {"import_zotero_dialog", "a"},
      {"connection_at_login", "s"},
      {"set_connection_at_login", "s on:b"},
      {"install_writer_extension", "a"},
      {"writer_extension_installed", "a"},
      {"sync_now", "a"},
      {"begin_sign_in", "a"},
      {"await_sign_in", "a"},
      {"account_exchange", "a code:t verifier:t"},
      {"account_whoami", "a"},
      {"account_destinations", "a"},
      {"account_sign_out", "a"},
      {"titlebar_appearance", "s"},
      {"titlebar_install", "s"},
      {"titlebar_set_max_button", "s x:n y:n width:n height:n"},
  };
  // Any ArgKind not listed maps to "?", which no expected row contains, so an unmapped kind makes
  // the comparison fail instead of passing.
  auto kind = [](ArgKind k) -> std::string {
    switch (k) {
      case ArgKind::Text:
        return "t";
      case ArgKind::TextOrNull:
        return "t?";
      case ArgKind::Bool:
        return "b";
      case ArgKind::Number:
        return "n";
      case ArgKind::TextList:
        return "[t]";
      case ArgKind::PairList:
        return "[[t,t]]";
      case ArgKind::Object:
        return "obj";
      case ArgKind::Any:
        return "any";
      default:
        return "?";
    }
  };
  std::map<std::string, std::string> actual;
  // Rows go into a map keyed by name, so table order does not matter, but a duplicate name would
  // collapse into one entry. That is why the table size is also checked against 60.
  for (const Command& command : window_commands().commands()) {
    std::string row = command.mode == Mode::Async ? "a" : "s";
    for (const Arg& arg : command.args) row += " " + std::string(arg.key) + ":" + kind(arg.kind);
    actual[std::string(command.name)] = row;
  }
  EXPECT_EQ(window_commands().commands().size(), 60u);
  EXPECT_EQ(actual, expected);
}

TEST(WindowCommandsTest, NamesMatchByTheirExactBytes) {
  // Case changes, a trailing space, a shorter or longer name, the empty string and names absent
  // from the table must all miss, because find compares exact bytes.
  for (const char* name :
       {"List_works", "list_works ", "list_work", "list_worksx", "", "file_watch", "file_check",
        "file_keep", "file_unwatch", "package_managed", "reveal_in_folder"}) {
    EXPECT_EQ(window_commands().find(name), nullptr) << name;
  }
  EXPECT_NE(window_commands().find("list_works"), nullptr);
}

TEST(CheckArgumentsTest, TheFirstArgumentThatCannotBeTakenDecides) {
  struct Case {
    const char* command;
    const char* args;  // JSON text
    const char* key;   // "" when every argument is taken
  };
  // Arguments are checked in declared order, not JSON order: {"read":1,"id":3} reports id. A
  // non-object body fails at the first declared key, while a command with no arguments takes
  // anything. Extra keys are ignored, "t?" may be absent or null, any JSON number counts for "n",
  // pairs need exactly two texts, "any" must be present but may be null, and "obj" refuses an
  // array.
  const Case cases[] = {
      {"set_read", R"({})", "id"},
      {"set_read", R"({"id":"X"})", "read"},
      {"set_read", R"({"id":"X","read":"true"})", "read"},
      {"set_read", R"({"id":null,"read":true})", "id"},
      {"set_read", R"({"read":1,"id":3})", "id"},
      {"set_read", R"({"id":"X","read":true,"extra":[1]})", ""},
      {"set_read", R"("raw bytes")", "id"},
      {"list_works", R"("raw bytes")", ""},
      {"list_works", R"({"extra":1})", ""},
      {"create_collection", R"({"name":"N","kind":"tag"})", ""},
      {"create_collection", R"({"name":"N","kind":"tag","color":null})", ""},
      {"create_collection", R"({"name":"N","kind":"tag","color":3})", "color"},
      {"set_collection_color", R"({"collection":"C"})", ""},
      {"titlebar_set_max_button", R"({"x":1,"y":2.5,"width":-3,"height":4e0})", ""},
      {"titlebar_set_max_button", R"({"x":1,"y":"2","width":3,"height":4})", "y"},
      {"merge_duplicates", R"({"pairs":[["a","b"],["c","d"]]})", ""},
      {"merge_duplicates", R"({"pairs":[["a"]]})", "pairs"},
      {"merge_duplicates", R"({"pairs":[["a","b","c"]]})", "pairs"},
      {"merge_duplicates", R"({"pairs":[["a",1]]})", "pairs"},
      {"merge_duplicates", R"({"pairs":"a:b"})", "pairs"},
      {"set_trashed_many", R"({"ids":["a",1],"trashed":true})", "ids"},
      {"set_trashed_many", R"({"ids":[],"trashed":true})", ""},
      {"set_setting", R"({"key":"k","value":null})", ""},
      {"set_setting", R"({"key":"k"})", "value"},
      {"create_work", R"({"fields":[]})", "fields"},
      {"create_work", R"({"fields":{}})", ""},
      {"account_exchange", R"({"code":"c"})", "verifier"},
  };
  for (const Case& c : cases) {
    const Command* command = window_commands().find(c.command);
    ASSERT_NE(command, nullptr) << c.command;
    auto problem = check_arguments(*command, *read_json(c.args));
    std::string label = std::string(c.command) + " " + c.args;
    // The streamed message is evaluated only when the expectation fails, that is, only when
    // problem holds a value, so problem->reason is read only when it exists.
    if (*c.key == '\0') {
      EXPECT_FALSE(problem) << label << ": " << problem->reason;
      continue;
    }
    ASSERT_TRUE(problem) << label;
    EXPECT_EQ(problem->key, c.key) << label;
    // The sentence must begin with the command name and quote the key in backticks, as in
    // "unbuilt: missing field `id`".
    std::string sentence = argument_sentence(*command, *problem);
    EXPECT_TRUE(sentence.starts_with(std::string(c.command) + ": ")) << sentence;
    EXPECT_NE(sentence.find(std::string("`") + c.key + "`"), std::string::npos) << sentence;
  }
}

// Three answers are expected in all. The first is the resolved JSON, then the generic rejection of
// the reply dropped unanswered, then the reject made through the moved-to reply.
TEST(ReplyTest, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<std::string> answers;
  auto record = [&](Result<std::string> answer) { answers.push_back(Text(answer)); };
  {
    Reply reply(record);
    // OrderedJson keeps insertion order, so the text reads b before a.
    reply.resolve(OrderedJson{{"b", 1}, {"a", 2}});
    // The reply has already answered, so this reject adds nothing to answers.
    reply.reject("too late");
  }
  { Reply dropped(record); }
  {
    Reply first(record);
    // The duty to answer moves with the Reply, so destroying first at scope end adds no answer.
    Reply moved = std::move(first);
    moved.reject("No record X");
  }
  EXPECT_EQ(answers,
            (std::vector<std::string>{R"({"b":1,"a":2})", "err The command ended without an answer",
                                      "err No record X"}));
}

// A reply that knows its command says which one failed, wherever it was dropped.
TEST(ReplyTest, ADroppedReplyOfACommandSaysTheCommandFailed) {
  std::vector<std::string> answers;
  auto record = [&](Result<std::string> answer) { answers.push_back(Text(answer)); };
  // A dropped named reply writes a detail to stderr. Capturing it keeps the test output quiet and
  // lets the test check that the detail names the command.
  testing::internal::CaptureStderr();
  {
    Reply reply(record);
    reply.name_command("attach_file_dialog");
    // The command name travels with the move, and moved is dropped unanswered at scope end.
    Reply moved = std::move(reply);
  }
  {
    Reply replaced(record);
    replaced.name_command("sync_now");
    // Assigning over replaced drops its old state, which rejects with sync_now's sentence. The new
    // unnamed Reply is then dropped with the generic sentence, which gives the order of the three
    // expected answers.
    replaced = Reply(record);
  }
  std::string detail = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answers, (std::vector<std::string>{
                         "err The command attach_file_dialog failed; nothing more was changed.",
                         "err The command sync_now failed; nothing more was changed.",
                         "err The command ended without an answer"}));
  EXPECT_NE(detail.find("attach_file_dialog"), std::string::npos) << detail;
}

// The first task waits for the second, which only a new thread can run.
TEST(TaskPoolTest, ATaskGivenWhileEveryThreadIsBusyGetsAThreadOfItsOwn) {
  std::promise<void> second_ran;
  std::promise<void> first;
  std::future<void> first_done = first.get_future();
  {
    // The pool starts with one thread. The 30-second bound makes a pool that only queues fail the
    // test instead of hanging it.
    TaskPool pool(1);
    pool.run([&second_ran, &first] {
      second_ran.get_future().wait();
      first.set_value();
    });
    pool.run([&second_ran] { second_ran.set_value(); });
    EXPECT_EQ(first_done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_GE(pool.threads(), 2u);
  }
}

TEST(TaskPoolTest, WithEveryThreadTakenATaskWaitsItsTurn) {
  std::vector<int> order;
  {
    // All three tasks are pushed before the pool is destroyed, and order is read only after that.
    // The test therefore relies on destruction finishing queued tasks, run here one after another
    // in the order given.
    TaskPool pool(1, 1);
    for (int i = 0; i < 3; ++i) pool.run([&order, i] { order.push_back(i); });
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST(TaskPoolTest, AnExceptionLeavingATaskEndsOnlyThatTask) {
  std::vector<std::string> answers;
  testing::internal::CaptureStderr();
  {
    TaskPool pool(1, 1);
    // The named Reply is held only by the throwing task's closure. When that closure is destroyed
    // after the exception, the Reply is dropped unanswered and rejects with the command's
    // sentence; the task pushed after it must still run.
    auto reply = std::make_shared<Reply>(
        [&answers](Result<std::string> answer) { answers.push_back(Text(answer)); });
    reply->name_command("import_bibtex_dialog");
    pool.run([reply = std::move(reply)] { throw std::runtime_error("out of the task"); });
    pool.run([&answers] { answers.push_back("next"); });
  }
  std::string detail = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answers,
            (std::vector<std::string>{
                "err The command import_bibtex_dialog failed; nothing more was changed.", "next"}));
  EXPECT_NE(detail.find("out of the task"), std::string::npos) << detail;
}

class DispatcherTest : public ::testing::Test {
 protected:
  App app_;
  // Members are built in declaration order, so app_ exists before the Dispatcher that is
  // constructed from it.
  Dispatcher dispatcher_{app_, window_commands()};
};

TEST_F(DispatcherTest, AnUnknownNameIsLeftToTheCallerUnanswered) {
  bool answered = false;
  // Differs from list_works only in the case of its first letter, so the name is unknown.
  Call call{"List_works", Json::object(), Reply([&](Result<std::string>) { answered = true; })};
  EXPECT_FALSE(dispatcher_.dispatch(call));
  EXPECT_FALSE(answered);
  EXPECT_FALSE(call.reply.answered());
  // For an unknown name the caller answers itself, here with not_found_sentence.
  call.reply.reject(not_found_sentence(call.name));
  EXPECT_TRUE(answered);
}

TEST_F(DispatcherTest, ASynchronousCommandIsAnsweredOnTheCallersThread) {
  Answer answer;
  auto future = answer.promise.get_future();
  Call call{"list_works", Json::object(), answer.reply()};
  ASSERT_TRUE(dispatcher_.dispatch(call));
  // Being ready without any wait shows that the synchronous command answered before dispatch
  // returned.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  auto [text, thread] = future.get();
  // The fixture opens no library, so list_works is rejected.
  EXPECT_EQ(text, "err No library is open");
  EXPECT_EQ(thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, AnAsynchronousCommandTakesItsArgumentsInItsTask) {
  Answer answer;
  auto future = answer.promise.get_future();
  // The arguments are a JSON string, not an object. The expected thread shows that the check
  // happens inside the asynchronous task rather than in dispatch.
  Call call{"account_exchange", Json("raw"), answer.reply()};
  ASSERT_TRUE(dispatcher_.dispatch(call));
  auto [text, thread] = future.get();
  EXPECT_EQ(text,
            "err account_exchange: the arguments are not a JSON object, so `code` cannot be read");
  EXPECT_NE(thread, std::this_thread::get_id());
}

TEST_F(DispatcherTest, AnUnbuiltBodyChecksItsArgumentsFirst) {
  CommandTable table;
  // This row gives no body. The check still runs first, and the lookup of "id" is case-sensitive,
  // so "ID" does not supply it; only with the arguments valid does the call report that it is
  // unavailable.
  table.add({"unbuilt", "", {text("id")}});
  Dispatcher unbuilt(app_, table);
  EXPECT_EQ(Dispatch(unbuilt, "unbuilt", *read_json(R"({"ID":"N"})")),
            "err unbuilt: missing field `id`");
  EXPECT_EQ(Dispatch(unbuilt, "unbuilt", *read_json(R"({"id":"N"})")),
            "err unbuilt is not available in this build");
}

TEST_F(DispatcherTest, APoisonedOpenRejectsEveryLibraryCommand) {
  // The guard is destroyed while the exception unwinds, and that poisons app_.open. After this,
  // every command that locks it is rejected, including open_default_library.
  try {
    auto guard = app_.open.lock();
    throw std::runtime_error("a task failed holding Open");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Dispatch(dispatcher_, "list_works", Json::object()),
            "err poisoned lock: another task failed inside");
  EXPECT_EQ(Dispatch(dispatcher_, "open_default_library", Json::object()),
            "err poisoned lock: another task failed inside");
}

// Returns the lock's error when it is already poisoned, and otherwise throws while holding the
// guard, so the unwinding guard poisons app_.open.
Result<OrderedJson> ThrowHoldingOpen(App& app, const Json&) {
  auto guard = app.open.lock();
  if (!guard) return guard.error();
  throw std::logic_error("a body broke its promise");
}

TEST_F(DispatcherTest, ABodyThatThrowsFailsItsCallAndPoisonsWhatItHeld) {
  CommandTable table;
  // boom runs in the default mode and later in Mode::Async. Both share app_ with dispatcher_, so
  // the poison from boom reaches list_works through the regular table.
  table.add({"boom", "", {}, &ThrowHoldingOpen});
  table.add({"later", "", {}, &ThrowHoldingOpen, Mode::Async});
  Dispatcher throwing(app_, table);
  testing::internal::CaptureStderr();
  EXPECT_EQ(Dispatch(throwing, "boom", Json::object()),
            "err The command boom failed; nothing more was changed.");
  std::string detail = testing::internal::GetCapturedStderr();
  EXPECT_NE(detail.find("a body broke its promise"), std::string::npos) << detail;
  EXPECT_TRUE(app_.open.broken());
  EXPECT_EQ(Dispatch(dispatcher_, "list_works", Json::object()),
            "err poisoned lock: another task failed inside");
  // later meets the poisoned lock and returns its error without throwing. The capture only keeps
  // any stderr detail out of the test output, and its text is not checked.
  testing::internal::CaptureStderr();
  EXPECT_EQ(Dispatch(throwing, "later", Json::object()),
            "err poisoned lock: another task failed inside");
  testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace vesk::app
