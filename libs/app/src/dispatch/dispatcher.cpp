#include "vesk/app/dispatch/dispatcher.hpp"

#include <algorithm>
#include <exception>
#include <iostream>
#include <system_error>

namespace vesk::app {

namespace {

// The rejection of a reply dropped unanswered. A named command failed somewhere
// its body's own catch could not see: the detail goes where a developer looks.
std::string dropped_sentence(const std::string& command) {
  if (command.empty()) return std::string(kUnanswered);
  std::cerr << "The command " << command << " ended without an answer\n";
  return command_failed_sentence(command);
}

}  // namespace

std::string command_failed_sentence(std::string_view name) {
  return "The command " + std::string(name) + " failed; nothing more was changed.";
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (done_) reject(dropped_sentence(command_));
    done_ = std::exchange(other.done_, nullptr);
    command_ = std::move(other.command_);
  }
  return *this;
}

Reply::~Reply() {
  if (done_) reject(dropped_sentence(command_));
}

void Reply::resolve(const OrderedJson& value) {
  if (!done_) return;
  Done done = std::exchange(done_, nullptr);
  done(write_lossy_json(value));
}

void Reply::resolve_text(std::string text) {
  if (!done_) return;
  Done done = std::exchange(done_, nullptr);
  done(std::move(text));
}

void Reply::reject(std::string sentence) {
  if (!done_) return;
  Done done = std::exchange(done_, nullptr);
  done(CiteError::message(std::move(sentence)));
}

void Reply::answer(const Result<OrderedJson>& outcome) {
  if (outcome) {
    resolve(*outcome);
  } else {
    reject(print_cite_error(outcome.error()));
  }
}

void Reply::answer(Result<std::string> outcome) {
  if (outcome) {
    resolve_text(std::move(outcome).value());
  } else {
    reject(print_cite_error(outcome.error()));
  }
}

TaskPool::TaskPool(std::size_t threads, std::size_t max_threads)
    : max_threads_(std::max<std::size_t>(max_threads, 1)) {
  threads = std::clamp<std::size_t>(threads, 1, max_threads_);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  // A task that runs now may still give another, which may start a thread.
  for (;;) {
    std::vector<std::thread> ending;
    {
      std::lock_guard lock(mutex_);
      ending.swap(threads_);
    }
    if (ending.empty()) return;
    for (std::thread& thread : ending) thread.join();
  }
}

void TaskPool::run(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // Every task waiting needs an idle thread, or one more.
    if (tasks_.size() > idle_ && threads_.size() < max_threads_) {
      try {
        threads_.emplace_back([this] { work(); });
      } catch (const std::system_error& e) {
        // No thread to spare now: the task waits for one of those there are.
        std::cerr << "No thread for a task: " << e.what() << '\n';
      }
    }
  }
  ready_.notify_one();
}

std::size_t TaskPool::threads() {
  std::lock_guard lock(mutex_);
  return threads_.size();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The edge of every task: what escapes it must not end the program. A
    // reply the task held is dropped with it, and so still answered.
    try {
      task();
    } catch (const std::exception& e) {
      std::cerr << "A task failed: " << e.what() << '\n';
    } catch (...) {
      std::cerr << "A task failed\n";
    }
  }
}

std::string not_found_sentence(std::string_view name) {
  return "There is no command " + json_quote(name);
}

Result<std::string> run_command(App& app, const Command& command, const Json& args) {
  if (auto problem = check_arguments(command, args)) {
    return CiteError::message(argument_sentence(command, *problem));
  }
  if (!command.handler && !command.writer) {
    return CiteError::message(std::string(command.name) + " is not available in this build");
  }
  // Only a body's exception lands here: the guard it held has marked its state.
  // The program goes on; the page keeps what the person was doing.
  try {
    if (command.writer) return command.writer(app, args);
    auto reply = command.handler(app, args);
    if (!reply) return std::move(reply).error();
    return write_lossy_json(*reply);
  } catch (const std::exception& e) {
    std::cerr << "The command " << command.name << " failed: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "The command " << command.name << " failed\n";
  }
  return CiteError::message(command_failed_sentence(command.name));
}

Dispatcher::Dispatcher(App& app, const CommandTable& table, std::size_t task_threads)
    : app_(app), table_(table), tasks_(task_threads) {}

bool Dispatcher::dispatch(Call& call) {
  const Command* command = table_.find(call.name);
  if (!command) return false;
  call.reply.name_command(command->name);
  if (command->mode == Mode::Sync) {
    call.reply.answer(run_command(app_, *command, call.args));
    return true;
  }
  // The arguments are taken inside the task, so a bad one is a later rejection.
  // Shared, as a task must be copyable; the last owner answers if no one did.
  auto reply = std::make_shared<Reply>(std::move(call.reply));
  tasks_.run([this, command, args = std::move(call.args), reply] {
    reply->answer(run_command(app_, *command, args));
  });
  return true;
}

}  // namespace vesk::app
