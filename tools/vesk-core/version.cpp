/*
 * Registers the version command, which takes no arguments and prints a JSON record naming the
 * tool.
 */
#include "command.hpp"

namespace vesk::core {
namespace {

int run(const Context&, const Args& args) {
  if (!args.empty()) return usage("version");
  return print_json({{"name", "vesk-core"}});
}

const Command version{"version", "version", &run};

}  // namespace
}  // namespace vesk::core
