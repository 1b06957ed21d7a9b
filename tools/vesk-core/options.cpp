/*
 * Splits a subcommand's words into `--name value` options and positional words, and reads an
 * option as a bounded unsigned number. parse_options fills an Options, which number then queries.
 */
#include "options.hpp"

#include <algorithm>

namespace vesk::core {

bool Options::number(std::string_view name, std::uint64_t fallback, std::uint64_t max,
                     std::uint64_t& out) const {
  auto it = values.find(name);
  if (it == values.end()) {
    out = fallback;
    return true;
  }
  // A given value that parse_u64 rejects, or that is above max, gives false.
  return parse_u64(it->second, out) && out <= max;
}

bool parse_options(const Args& args, std::initializer_list<std::string_view> known, Options& out) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (!arg.starts_with("--")) {
      out.positional.push_back(arg);
      continue;
    }
    // An unknown option, or one given as the last word with no value, rejects the whole list. A
    // repeated option keeps its last value.
    if (std::find(known.begin(), known.end(), arg) == known.end() || i + 1 >= args.size()) {
      return false;
    }
    out.values[arg] = args[++i];
  }
  return true;
}

}  // namespace vesk::core
