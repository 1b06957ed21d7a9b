#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>

#include "command.hpp"
#include "vesk/platform/clock.hpp"
#include "vesk/platform/files.hpp"

namespace vesk::core {
namespace {

struct Registered {
  std::string usage;
  CommandFn run;
};

std::map<std::string, Registered, std::less<>>& registry() {
  static std::map<std::string, Registered, std::less<>> commands;
  return commands;
}

int list_commands() {
  std::cerr << "usage: vesk-core [--now MS] SUBCOMMAND ARGS...\n";
  for (const auto& [name, command] : registry()) std::cerr << "  " << command.usage << "\n";
  return kUsage;
}

}  // namespace

Command::Command(std::string_view name, std::string_view usage, CommandFn run) {
  registry().emplace(std::string(name), Registered{std::string(usage), run});
}

int print_json(const vesk::Json& value) {
  auto text = vesk::write_json(value);
  if (!text) return fail(text.error());
  std::cout << *text << '\n';
  return kOk;
}

int fail(const vesk::CiteError& error) {
  std::cerr << vesk::print_cite_error(error) << '\n';
  return kFailed;
}

int usage(std::string_view text) {
  std::cerr << "usage: vesk-core " << text << '\n';
  return kUsage;
}

std::optional<vesk::CiteError> read_input(const std::string& path, std::string& out) {
  if (path == "-") {
    out.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) return vesk::CiteError::io("standard input could not be read");
    return std::nullopt;
  }
  if (auto failure = platform::read_file(path, out)) return vesk::CiteError::io(*failure);
  return std::nullopt;
}

cite::Library library_folder(const std::string& dir) { return cite::Library{dir, {}, {}}; }

bool json_argument(const std::string& arg, vesk::Json& out) {
  std::string text = arg;
  if (arg == "-") {
    if (auto error = read_input(arg, text)) {
      std::cerr << vesk::print_cite_error(*error) << '\n';
      return false;
    }
  }
  auto parsed = vesk::read_json(text);
  if (!parsed) {
    std::cerr << "not JSON: " << vesk::print_cite_error(parsed.error()) << '\n';
    return false;
  }
  out = std::move(parsed).value();
  return true;
}

bool parse_u64(std::string_view text, std::uint64_t& out) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    std::uint64_t digit = c - '0';
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  out = value;
  return true;
}

}  // namespace vesk::core

int main(int argc, char** argv) {
  using namespace vesk::core;
  Context context{vesk::platform::unix_time_ms()};
  int i = 1;
  while (i < argc && std::string_view(argv[i]).starts_with("--")) {
    std::string_view option = argv[i];
    if (option == "--now" && i + 1 < argc && parse_u64(argv[i + 1], context.now)) {
      i += 2;
    } else {
      return list_commands();
    }
  }
  if (i >= argc) return list_commands();
  auto it = registry().find(std::string_view(argv[i]));
  if (it == registry().end()) return list_commands();
  Args args(argv + i + 1, argv + argc);
  return it->second.run(context, args);
}
