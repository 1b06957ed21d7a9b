#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>

#include "command.hpp"

namespace vesk::core {

// A subcommand's arguments: `--name value` options and the positional rest.
struct Options {
  std::map<std::string, std::string, std::less<>> values;
  Args positional;

  bool has(std::string_view name) const { return values.contains(name); }
  // The option as an unsigned decimal no larger than `max`; `fallback` when it
  // is not given. False when it is given but is no such number.
  bool number(std::string_view name, std::uint64_t fallback, std::uint64_t max,
              std::uint64_t& out) const;
};

// Splits `args`; false when an option is not one of `known` or has no value.
bool parse_options(const Args& args, std::initializer_list<std::string_view> known, Options& out);

}  // namespace vesk::core
