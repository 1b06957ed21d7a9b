#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/dispatch/command.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"

// The dispatcher: takes one call of the window's page (a command name and a
// JSON payload), finds the command in its table, takes the arguments and runs
// the body, at once for a synchronous command and as a task for an async one.
namespace vesk::app {

// The one answer to a call. It is given exactly once, from any thread; a Reply
// destroyed unanswered rejects its call, so no caller waits for ever.
class Reply {
 public:
  // Gets the compact JSON text of the reply, or the rejection's sentence. It
  // runs on the thread that answers; the window layer passes it to its own.
  using Done = std::function<void(Result<std::string>)>;

  Reply() = default;
  explicit Reply(Done done) : done_(std::move(done)) {}
  Reply(Reply&& other) noexcept
      : done_(std::exchange(other.done_, nullptr)), command_(std::move(other.command_)) {}
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void resolve(const OrderedJson& value);
  // Resolves with a reply's compact JSON text, as write_lossy_json writes it.
  void resolve_text(std::string text);
  void reject(std::string sentence);
  // Resolves with the value or rejects with the error's sentence.
  void answer(const Result<OrderedJson>& outcome);
  void answer(Result<std::string> outcome);
  bool answered() const { return !done_; }
  // Names the command this answers, so that a drop unanswered says which
  // command failed (and says so on standard error).
  void name_command(std::string_view name) { command_ = name; }

 private:
  Done done_;
  std::string command_;
};

// What a reply that was dropped unanswered says when it names no command.
inline constexpr std::string_view kUnanswered = "The command ended without an answer";
// What a command that failed without answering says: a body that threw, or a
// reply of a named command dropped unanswered.
std::string command_failed_sentence(std::string_view name);

// One call as the window layer hands it over.
struct Call {
  std::string name;
  Json args;  // the payload; a text when it was not JSON (raw bytes)
  Reply reply;
};

// Threads that run tasks in the order given. Tasks may block for minutes (a
// dialog, the sign-in's wait), so a task given while every thread is busy
// starts one more, up to `max_threads`; beyond that it waits its turn. An
// exception that leaves a task is caught there and reported on standard error.
class TaskPool {
 public:
  explicit TaskPool(std::size_t threads, std::size_t max_threads = 64);
  // Runs every task given so far to its end, then joins the threads.
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void run(std::function<void()> task);
  // How many threads there are now.
  std::size_t threads();

 private:
  void work();

  const std::size_t max_threads_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;  // threads waiting for a task
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The threads a dispatcher starts with; more come when tasks wait.
inline constexpr std::size_t kTaskThreads = 8;

class Dispatcher {
 public:
  // `app` and `table` must outlive the dispatcher.
  Dispatcher(App& app, const CommandTable& table, std::size_t task_threads = kTaskThreads);

  // False when no command has the call's name: the call is left as it was,
  // unanswered, for the caller to reject as not found. Otherwise true, and the
  // call is answered: before this returns for a synchronous command, later
  // from a task for an asynchronous one. Synchronous commands run on the
  // caller's thread, which must hold no state lock.
  bool dispatch(Call& call);

 private:
  App& app_;
  const CommandTable& table_;
  TaskPool tasks_;  // last: its threads end before the rest goes
};

// Takes the arguments and runs the body on this thread, turning an exception
// that leaves the body into "The command {name} failed; nothing more was
// changed." (with the detail on standard error). A state the body held when
// it threw stays poisoned.
// The reply is the compact JSON text of the body's value, or the text that a
// writing body gave.
Result<std::string> run_command(App& app, const Command& command, const Json& args);

// The rejection of a name that no command has.
std::string not_found_sentence(std::string_view name);

}  // namespace vesk::app
