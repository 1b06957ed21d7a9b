// vesk-core: the maintainer table of libs/app on the command line. It turns its
// words into each command's JSON arguments, runs the command and prints the reply.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/app/commands/maintainer_commands.hpp"
#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/dispatch/command.hpp"
#include "vesk/base/decimal.hpp"
#include "vesk/platform/files.hpp"
#include "vesk/platform/memory.hpp"

namespace vesk::core {
namespace {

using app::Arg;
using app::ArgKind;
using app::ArgvForm;
using app::Command;

// Exit codes of the contract.
constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

int list_commands() {
  std::cerr << "usage: vesk-core [--now MS] SUBCOMMAND ARGS...\n";
  std::vector<const Command*> commands;
  for (const Command& command : app::maintainer_commands().commands()) {
    commands.push_back(&command);
  }
  std::sort(commands.begin(), commands.end(),
            [](const Command* a, const Command* b) { return a->name < b->name; });
  for (const Command* command : commands) std::cerr << "  " << command->usage << "\n";
  return kUsage;
}

int usage(const Command& command) {
  std::cerr << "usage: vesk-core " << command.usage << '\n';
  return kUsage;
}

int fail(const CiteError& error) {
  std::cerr << print_cite_error(error) << '\n';
  return kFailed;
}

// A whole file, or standard input for "-". Failure: the sentence naming the
// file and the system's reason.
Result<std::string> read_input(const std::string& path) {
  std::string text;
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) return CiteError::io("standard input could not be read");
    return text;
  }
  if (auto failure = platform::read_file(path, text)) return CiteError::io(*failure);
  return text;
}

// A word as the argument's kind reads it; a word it cannot read stays a text,
// which the kind's check then refuses.
Json word_value(const Arg& arg, const std::string& word) {
  switch (arg.kind) {
    case ArgKind::Bool:
      if (word == "true" || word == "false") return word == "true";
      break;
    case ArgKind::WholeOrNull:
      if (word == "null") return nullptr;
      [[fallthrough]];
    case ArgKind::Whole: {
      std::uint64_t number = 0;
      if (parse_u64(word, number)) return number;
      break;
    }
    default:
      break;
  }
  return word;
}

// Fills `args[arg.key]` from one word; kOk, or the exit code after saying why not.
int fill(const Arg& arg, const std::string& word, Json& args) {
  std::string key(arg.key);
  switch (arg.argv) {
    case ArgvForm::Json: {
      auto text = word == "-" ? read_input(word) : Result<std::string>(word);
      if (!text) return fail(text.error());
      auto value = read_json(*text);
      if (!value) {
        std::cerr << "not JSON: " << print_cite_error(value.error()) << '\n';
        return kUsage;
      }
      args[key] = std::move(*value);
      return kOk;
    }
    case ArgvForm::File:
    case ArgvForm::FileOrJson: {
      bool inline_text = arg.argv == ArgvForm::FileOrJson && word.starts_with('{');
      auto text = inline_text ? Result<std::string>(word) : read_input(word);
      if (!text) return fail(text.error());
      args[key] = {{"path", word}, {"text", std::move(*text)}};
      return kOk;
    }
    case ArgvForm::WordOrStdin: {
      auto text = word == "-" ? read_input(word) : Result<std::string>(word);
      if (!text) return fail(text.error());
      args[key] = std::move(*text);
      return kOk;
    }
    default:
      args[key] = word_value(arg, word);
      return kOk;
  }
}

// The command's JSON arguments from its words: options ("--key WORD", only
// for commands that have some) anywhere, the rest in the order of the
// arguments. Every word is placed before any is read, so a wrong count of
// words is a usage error before a file is opened. kOk, or the exit code after
// saying why not.
int read_words(const Command& command, const std::vector<std::string>& words, Json& args) {
  args = Json::object();
  bool has_options = std::any_of(command.args.begin(), command.args.end(),
                                 [](const Arg& arg) { return arg.argv == ArgvForm::Option; });
  std::vector<std::pair<const Arg*, std::string>> placed;
  std::vector<std::string> positional;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (!has_options || !words[i].starts_with("--")) {
      positional.push_back(words[i]);
      continue;
    }
    auto option = std::find_if(command.args.begin(), command.args.end(), [&](const Arg& arg) {
      return arg.argv == ArgvForm::Option && words[i] == "--" + std::string(arg.key);
    });
    if (option == command.args.end() || i + 1 >= words.size()) return usage(command);
    placed.emplace_back(&*option, words[++i]);
  }
  std::size_t next = 0;
  for (const Arg& arg : command.args) {
    if (arg.argv == ArgvForm::Option) continue;
    if (arg.argv == ArgvForm::Rest || arg.argv == ArgvForm::RestPairs) {
      Json rest = Json::array();
      for (; next < positional.size(); ++next) {
        const std::string& word = positional[next];
        if (arg.argv == ArgvForm::Rest) {
          rest.push_back(word);
          continue;
        }
        // A pair splits at its first ":", as a pair's id does.
        std::size_t colon = word.find(':');
        if (colon == std::string::npos) return usage(command);
        rest.push_back({word.substr(0, colon), word.substr(colon + 1)});
      }
      args[std::string(arg.key)] = std::move(rest);
      continue;
    }
    if (next == positional.size()) {
      if (arg.optional) continue;
      return usage(command);
    }
    placed.emplace_back(&arg, positional[next++]);
  }
  if (next != positional.size()) return usage(command);
  for (const auto& [arg, word] : placed) {
    if (int code = fill(*arg, word, args); code != kOk) return code;
  }
  return kOk;
}

int print(const Command& command, const app::OrderedJson& reply) {
  switch (command.printed) {
    case app::Printed::Json:
      std::cout << write_lossy_json(reply) << '\n';
      break;
    case app::Printed::LinePerItem:
      for (const app::OrderedJson& item : reply) std::cout << write_lossy_json(item) << '\n';
      break;
    case app::Printed::Bibtex:
      std::cout << reply["text"].get_ref<const std::string&>();
      std::cerr << reply["dropped"].get_ref<const std::string&>() << '\n';
      break;
    case app::Printed::Pieces:
      for (const app::OrderedJson& piece : reply) std::cout << piece.get_ref<const std::string&>();
      std::cout << '\n';
      break;
  }
  return kOk;
}

int run(int argc, char** argv) {
  app::App app;
  int i = 1;
  while (i < argc && std::string_view(argv[i]).starts_with("--")) {
    std::uint64_t now = 0;
    if (std::string_view(argv[i]) != "--now" || i + 1 >= argc || !parse_u64(argv[i + 1], now)) {
      return list_commands();
    }
    app.fix_clock(now);
    i += 2;
  }
  if (i >= argc) return list_commands();
  const Command* command = app::maintainer_commands().find(argv[i]);
  if (!command) return list_commands();
  Json args;
  if (int code = read_words(*command, std::vector<std::string>(argv + i + 1, argv + argc), args);
      code != kOk) {
    return code;
  }
  if (auto problem = app::check_arguments(*command, args)) {
    std::cerr << problem->reason << '\n';
    return usage(*command);
  }
  if (command->streamer != nullptr) {
    // The reply's text goes out as it is written, in pieces large enough that
    // each is one write.
    auto streamed = command->streamer(app, args, [](std::string_view piece) {
      std::cout.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    });
    if (!streamed) return fail(streamed.error());
    std::cout << '\n';
    return kOk;
  }
  auto reply = command->handler(app, args);
  if (!reply) return fail(reply.error());
  return print(*command, *reply);
}

}  // namespace
}  // namespace vesk::core

int main(int argc, char** argv) {
  // Most subcommands replay a whole library into memory at once.
  vesk::platform::prefer_huge_heap(std::size_t{256} << 20);
  return vesk::core::run(argc, argv);
}
