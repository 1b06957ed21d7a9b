#pragma once

#include "vesk/app/dispatch/command.hpp"

// Signing in through the system browser, the backend's share: begin_sign_in
// opens a loopback listener and parks it in PendingSignIn, await_sign_in takes
// it out and waits on it for the browser (cancel_sign_in, which drops a parked
// one, is among the settings commands). The page owns the proof key and the
// state; neither command sees the token.
namespace vesk::app {

// Adds begin_sign_in and await_sign_in, both tasks: the bind, and a wait of up
// to 300 s on a thread of its own.
void add_sign_in_commands(CommandTable& table);

}  // namespace vesk::app
