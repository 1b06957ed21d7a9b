#pragma once

#include "vesk/app/dispatch/command.hpp"

// vesk-core's subcommands: the library core's operations one by one, for tests
// and maintainers, and the window's commands that have the same effect, run
// with the window's own bodies. Each takes the library folder it works on as an
// argument; none uses the open library of the application's state.
namespace vesk::app {

// Built on first use, then the same table for the life of the process.
const CommandTable& maintainer_commands();

}  // namespace vesk::app
