#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/store/library.hpp"

// vesk-core: a thin command line over libs/cite. Each subcommand parses its
// arguments, calls one library operation and prints its result.
namespace vesk::core {

struct Context {
  std::uint64_t now;  // --now, else the system clock in ms since 1970
};

using Args = std::vector<std::string>;
using CommandFn = int (*)(const Context&, const Args&);

// Registers a subcommand; define one as a namespace-scope constant in its file.
struct Command {
  Command(std::string_view name, std::string_view usage, CommandFn run);
};

// Exit codes of the contract.
inline constexpr int kOk = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

// Prints `value` compactly on standard output with a line feed; returns kOk.
int print_json(const vesk::Json& value);
// Prints the error's sentence on standard error; returns kFailed.
int fail(const vesk::CiteError& error);
// Prints "usage: vesk-core <usage>" on standard error; returns kUsage.
int usage(std::string_view usage);

// Reads a whole file, or standard input for "-". Failure: the sentence to
// print, naming the file and the system's reason.
std::optional<vesk::CiteError> read_input(const std::string& path, std::string& out);
// The library at `dir` for reading: its logs need neither its marker nor this
// computer's device id, so nothing is opened or made. Writing needs open_library.
cite::Library library_folder(const std::string& dir);
// Parses a JSON argument ("-" reads standard input); prints the reason and
// returns false when it is not JSON.
bool json_argument(const std::string& arg, vesk::Json& out);
// Parses an unsigned decimal; false for anything else.
bool parse_u64(std::string_view text, std::uint64_t& out);

}  // namespace vesk::core
