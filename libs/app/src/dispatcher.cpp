#include "vesk/app/dispatcher.hpp"

#include <algorithm>
#include <exception>
#include <iostream>

namespace vesk::app {

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (done_) reject(std::string(kUnanswered));
    done_ = std::exchange(other.done_, nullptr);
  }
  return *this;
}

Reply::~Reply() {
  if (done_) reject(std::string(kUnanswered));
}

void Reply::resolve(const OrderedJson& value) {
  if (!done_) return;
  Done done = std::exchange(done_, nullptr);
  done(write_reply(value));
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

TaskPool::TaskPool(std::size_t threads, std::size_t most) : most_(std::max(most, threads)) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void TaskPool::run(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    // Invariant: each waiting task has an idle thread to take it, or the pool
    // is at its most.
    if (tasks_.size() > idle_ && threads_.size() < most_) {
      threads_.emplace_back([this] { work(); });
    }
  }
  ready_.notify_one();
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
    task();
  }
}

std::string not_found_sentence(std::string_view name) {
  return "There is no command " + json_quote(name);
}

Result<OrderedJson> run_command(App& app, const Command& command, const Json& args) {
  if (auto problem = check_arguments(command, args)) {
    return CiteError::message(argument_sentence(command, *problem));
  }
  if (!command.handler) {
    return CiteError::message(std::string(command.name) + " is not available in this build");
  }
  // Only a body's exception lands here: the guard it held has marked its state.
  // The program goes on; the page keeps what the person was doing.
  try {
    return command.handler(app, args);
  } catch (const std::exception& e) {
    std::cerr << "The command " << command.name << " failed: " << e.what() << '\n';
  } catch (...) {
    std::cerr << "The command " << command.name << " failed\n";
  }
  return CiteError::message("The command " + std::string(command.name) +
                            " failed; nothing more was changed.");
}

Dispatcher::Dispatcher(App& app, const CommandTable& table, std::size_t task_threads)
    : app_(app), table_(table), tasks_(task_threads) {}

bool Dispatcher::dispatch(Call& call) {
  const Command* command = table_.find(call.name);
  if (!command) return false;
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
