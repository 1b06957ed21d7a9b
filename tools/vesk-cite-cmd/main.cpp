// vesk-cite-cmd: the window's commands without the window, for tests. It runs
// calls through the real dispatcher and prints each answer on a line.
//
//   vesk-cite-cmd NAME 'JSON'   one call
//   vesk-cite-cmd -             lines "NAME JSON" and directives from standard input
//   vesk-cite-cmd --json        JSON lines in and out, for the page's tests
//
// JSON lines also take the controls "now", "dialog", "release", and "asset"
// {"path"}, which answers with the embedded file the window would serve for
// that path: its key, media type, body in base64 and, for a page, the policy.
//
// Lines mode prints "ok <json>", "err <sentence>" or "notfound <name>" and exits
// with the code of the last call (0, 1, 2; JSON lines exit 0); an asynchronous call is awaited
// before the next line unless its dialog is held. Directives: "@now MS" fixes
// the clock; "@dialog PATH|cancel|drop|fail|hold" queues a dialog's answer;
// "@release PATH|cancel" answers the held one. Each dialog shown is echoed as
// "dialog {...}".
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "vesk/app/commands/window_commands.hpp"
#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/dispatch/dialogs.hpp"
#include "vesk/app/dispatch/dispatcher.hpp"
#include "vesk/app/window/assets.hpp"
#include "vesk/base/decimal.hpp"
#include "vesk/base/json.hpp"
#include "vesk/base/unicode.hpp"

namespace vesk::cmd {
namespace {

using app::DialogAnswer;
using app::DialogRequest;
using app::OrderedJson;

enum class Outcome { Ok = 0, Err = 1, NotFound = 2 };

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kDigits[(group >> 18) & 63];
    out += kDigits[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[group & 63] : '=';
  }
  return out;
}

OrderedJson request_json(const DialogRequest& request) {
  const char* kind = request.kind == DialogRequest::Kind::Folder ? "folder"
                     : request.kind == DialogRequest::Kind::Save ? "save"
                                                                 : "open";
  OrderedJson filters = OrderedJson::array();
  for (const auto& [label, extensions] : request.filters) filters.push_back({label, extensions});
  return {
      {"kind", kind},
      {"title", request.title},
      {"default", request.default_name ? OrderedJson(*request.default_name) : OrderedJson(nullptr)},
      {"filters", std::move(filters)}};
}

class Harness final : public app::DialogFacility {
 public:
  explicit Harness(bool json) : json_(json), dispatcher_(app_, app::window_commands()) {
    app_.dialogs = this;
  }

  // Ends every call still running: a held dialog is dropped unanswered.
  ~Harness() override {
    std::unique_lock lock(mutex_);
    held_.reset();
    changed_.wait(lock, [this] { return running_ == 0; });
  }

  int run(std::istream& in) {
    for (std::string line; std::getline(in, line);) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (unicode::trim_white_space(line).empty()) continue;
      if (json_) {
        json_line(line);
      } else {
        text_line(line);
      }
    }
    return finish();
  }

  // One call of the command line: the name and its payload's text.
  int run_one(const std::string& name, const std::string& payload) {
    call(name, payload_value(payload), std::nullopt);
    return finish();
  }

  void show(DialogRequest request, std::promise<DialogAnswer> sender) override {
    std::unique_lock lock(mutex_);
    OrderedJson shown = request_json(request);
    print_locked(json_ ? write_lossy_json(OrderedJson{{"dialog", shown}})
                       : "dialog " + write_lossy_json(shown));
    // Unscripted, a dialog is cancelled, as a person closing it would.
    std::string answer = "cancel";
    if (!answers_.empty()) {
      answer = std::move(answers_.front());
      answers_.pop_front();
    }
    if (answer == "hold") {
      held_ = std::move(sender);
      held_shown_ = true;
      changed_.notify_all();
      return;
    }
    lock.unlock();
    send(sender, answer);
  }

 private:
  static void send(std::promise<DialogAnswer>& sender, const std::string& answer) {
    if (answer == "cancel") {
      sender.set_value(std::nullopt);
    } else if (answer == "drop") {
      std::promise<DialogAnswer> dropped = std::move(sender);
    } else if (answer == "fail") {
      sender.set_exception(std::make_exception_ptr(std::runtime_error("the dialog failed")));
    } else {
      // The answer's bytes are the path's, as a native dialog gives them.
      sender.set_value(std::filesystem::path(answer));
    }
  }

  // The payload as JSON, or as the raw text when it is not JSON.
  static Json payload_value(const std::string& text) {
    std::string_view trimmed = unicode::trim_white_space(text);
    if (trimmed.empty()) return Json::object();
    auto value = read_json(trimmed);
    if (!value) return Json(std::string(trimmed));
    return std::move(*value);
  }

  void text_line(const std::string& line) {
    std::size_t space = line.find_first_of(" \t");
    std::string head = line.substr(0, space);
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    std::string_view word = unicode::trim_white_space(rest);
    if (head == "@now") {
      std::uint64_t ms = 0;
      if (parse_u64(word, ms)) {
        app_.fix_clock(ms);
      } else {
        print("err @now needs a whole number of milliseconds");
      }
    } else if (head == "@dialog") {
      queue_answer(std::string(word));
    } else if (head == "@release") {
      release(std::string(word));
    } else if (head.starts_with('@')) {
      print("err Unknown directive " + head);
    } else {
      call(head, payload_value(rest), std::nullopt);
    }
  }

  void json_line(const std::string& line) {
    auto value = read_json(line);
    if (!value || !value->is_object()) {
      print(write_lossy_json(
          OrderedJson{{"ok", false}, {"error", "A line must be one JSON object"}}));
      return;
    }
    const Json& message = *value;
    if (auto control = message.find("control"); control != message.end()) {
      json_control(message, control->is_string() ? control->get<std::string>() : "");
      return;
    }
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) {
      print(write_lossy_json(OrderedJson{{"ok", false}, {"error", "A call needs a text \"cmd\""}}));
      return;
    }
    auto args = message.find("args");
    OrderedJson id =
        message.contains("id") ? app::reply_value(message["id"]) : OrderedJson(nullptr);
    call(cmd->get<std::string>(), args == message.end() ? Json::object() : *args, id);
  }

  void json_control(const Json& message, const std::string& control) {
    // A control that names an id gets it back, so a caller can match the answer.
    OrderedJson id = message.contains("id") ? app::reply_value(message["id"]) : OrderedJson();
    auto refuse = [&](const std::string& error) {
      OrderedJson reply = {{"control", control}, {"ok", false}, {"error", error}};
      if (!id.is_null()) reply["id"] = id;
      print(write_lossy_json(reply));
    };
    if (control == "now") {
      auto ms = message.find("ms");
      if (ms == message.end() || !ms->is_number_unsigned())
        return refuse("\"ms\" must be a whole number");
      app_.fix_clock(ms->get<std::uint64_t>());
    } else if (control == "dialog") {
      auto answers = message.find("answers");
      if (answers == message.end() || !answers->is_array())
        return refuse("\"answers\" must be a list");
      for (const Json& answer : *answers) {
        if (answer.is_string()) queue_answer(answer.get<std::string>());
      }
    } else if (control == "release") {
      auto answer = message.find("answer");
      if (answer == message.end() || !answer->is_string())
        return refuse("\"answer\" must be a text");
      release(answer->get<std::string>());
    } else if (control == "asset") {
      auto path = message.find("path");
      if (path == message.end() || !path->is_string()) return refuse("\"path\" must be a text");
      auto served = app::serve_asset(app::embedded_assets(), path->get<std::string>());
      if (!served) return refuse("No page is embedded");
      print(write_lossy_json(OrderedJson{
          {"id", id},
          {"control", control},
          {"ok", true},
          {"value",
           {{"key", served->key},
            {"content_type", served->content_type},
            {"body", base64(served->body)},
            {"content_security_policy", served->content_security_policy
                                            ? OrderedJson(*served->content_security_policy)
                                            : OrderedJson(nullptr)}}}}));
    } else {
      refuse("Unknown control " + json_quote(control));
    }
  }

  void queue_answer(std::string answer) {
    std::lock_guard lock(mutex_);
    answers_.push_back(std::move(answer));
  }

  void release(const std::string& answer) {
    std::optional<std::promise<DialogAnswer>> held;
    {
      std::lock_guard lock(mutex_);
      held = std::exchange(held_, std::nullopt);
    }
    if (!held) {
      print("err No dialog is held");
      return;
    }
    send(*held, answer == "cancel" ? "cancel" : answer);
  }

  // Dispatches one call. In lines mode, waits for its answer unless a held
  // dialog keeps it open.
  void call(const std::string& name, Json args, std::optional<OrderedJson> id) {
    std::uint64_t number = 0;
    {
      std::lock_guard lock(mutex_);
      number = ++calls_;
      held_shown_ = false;
      ++running_;
    }
    auto not_found = std::make_shared<bool>(false);
    app::Call call{name, std::move(args),
                   app::Reply([this, number, id, name, not_found](Result<std::string> answer) {
                     answered(number, id, *not_found ? std::optional(name) : std::nullopt,
                              std::move(answer));
                   })};
    if (!dispatcher_.dispatch(call)) {
      *not_found = true;
      call.reply.reject(app::not_found_sentence(name));
      return;
    }
    if (json_) return;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return answered_ >= number || held_shown_; });
  }

  // Prints an answer; `not_found` names a call that no command took.
  void answered(std::uint64_t number, const std::optional<OrderedJson>& id,
                const std::optional<std::string>& not_found, Result<std::string> answer) {
    std::lock_guard lock(mutex_);
    if (json_) {
      // A reply's text goes out as the command wrote it, never copied into a line.
      const std::string head = "{\"id\":" + write_lossy_json(id.value_or(nullptr));
      if (answer) {
        print_pieces_locked({head, ",\"ok\":true,\"value\":", *answer, "}"});
      } else {
        print_locked(head + ",\"ok\":false" + (not_found ? ",\"notfound\":true" : "") +
                     ",\"error\":" + json_quote(print_cite_error(answer.error())) + "}");
      }
    } else if (not_found) {
      print_locked("notfound " + *not_found);
    } else if (answer) {
      print_pieces_locked({"ok ", *answer});
    } else {
      print_locked("err " + print_cite_error(answer.error()));
    }
    if (number == calls_) {
      last_ = not_found ? Outcome::NotFound : answer ? Outcome::Ok : Outcome::Err;
    }
    answered_ = std::max(answered_, number);
    --running_;
    changed_.notify_all();
  }

  int finish() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return running_ == 0 || held_.has_value(); });
    held_.reset();
    changed_.wait(lock, [this] { return running_ == 0; });
    // JSON lines carry each outcome; only lines mode says the last one by its code.
    return json_ ? 0 : static_cast<int>(last_);
  }

  void print(const std::string& line) {
    std::lock_guard lock(mutex_);
    print_locked(line);
  }
  void print_locked(std::string_view line) { print_pieces_locked({line}); }
  // One line made of `pieces`, written one after another.
  void print_pieces_locked(std::initializer_list<std::string_view> pieces) {
    for (std::string_view piece : pieces) {
      std::cout.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    }
    std::cout << std::endl;
  }

  const bool json_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> answers_;
  std::optional<std::promise<DialogAnswer>> held_;
  bool held_shown_ = false;
  std::uint64_t calls_ = 0;
  std::uint64_t answered_ = 0;
  int running_ = 0;
  Outcome last_ = Outcome::Ok;
  app::App app_;
  app::Dispatcher dispatcher_;  // last: its tasks end before the rest goes
};

int usage() {
  std::cerr << "usage: vesk-cite-cmd NAME 'JSON' | vesk-cite-cmd - | vesk-cite-cmd --json\n";
  return 2;
}

}  // namespace
}  // namespace vesk::cmd

int main(int argc, char** argv) {
  using vesk::cmd::Harness;
  if (argc == 2 && std::string_view(argv[1]) == "-") return Harness(false).run(std::cin);
  if (argc == 2 && std::string_view(argv[1]) == "--json") return Harness(true).run(std::cin);
  if (argc == 2 || argc == 3) {
    return Harness(false).run_one(argv[1], argc == 3 ? argv[2] : "");
  }
  return vesk::cmd::usage();
}
