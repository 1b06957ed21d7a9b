#pragma once

#include "vesk/app/dispatch/command.hpp"

// The window's command table: the 60 commands that the library window's page
// calls, and the only table the window layer and the command harness see.
namespace vesk::app {

// Built on first use, then the same table for the life of the process. A
// command whose body is not in this build has no handler; it takes its
// arguments as the others do and then rejects with "{name} is not available
// in this build".
const CommandTable& window_commands();

}  // namespace vesk::app
