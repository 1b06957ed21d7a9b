#pragma once

#include "vesk/app/dispatch/command.hpp"

// The window's account commands: trading a sign-in code for the token,
// signing out, who is signed in and the account's destinations. The token
// never comes back to the window; each body blocks on the site, so all four
// run as tasks.
namespace vesk::app {

// Adds account_exchange, account_sign_out, account_whoami and
// account_destinations.
void add_account_commands(CommandTable& table);

}  // namespace vesk::app
