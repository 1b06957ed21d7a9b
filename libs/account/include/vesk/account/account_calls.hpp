#pragma once

#include <chrono>
#include <filesystem>
#include <string_view>

#include "vesk/account/account_client.hpp"
#include "vesk/base/error.hpp"

// What the window asks of the account on the backend: who is signed in, the
// account's streaming destinations, trading a sign-in code for the token, and
// signing out. The *_blocking bodies find settings.json themselves and block
// for the whole call; the dispatcher runs them off the window's thread.
namespace vesk::account {

// The whole-request limit of the sign-out request; the window waits as long
// (SIGN_OUT_WAIT_MS).
inline constexpr std::chrono::milliseconds SIGN_OUT_WAIT{4000};

// account_get of "/api/whoami/"; a 401 forgets the stored account first.
Result<AccountAnswer> fetch_whoami(const std::filesystem::path& settings_path,
                                   const HttpLimits& limits = {});
// account_get of "/api/destinations/"; a 401 keeps the account. A site without
// streaming answers 404, which is an answer.
Result<AccountAnswer> fetch_destinations(const std::filesystem::path& settings_path,
                                         const HttpLimits& limits = {});

// POSTs {"code", "verifier"} to site + "/api/token/" with no Authorization and
// stores a 2xx's non-empty `token` text as accountToken, changing no other key.
// Fails with the site's `error` text (any text, as sent), "The site would not
// issue a token.", "The site did not send a token.", a site, client or
// connection sentence, or update_settings's failure; then the file is untouched.
Result<void> exchange_code_for_token(const std::filesystem::path& settings_path,
                                     std::string_view code, std::string_view verifier,
                                     const HttpLimits& limits = {});

// Tells the site the stored token is no longer wanted, waiting at most `limit`
// and ignoring whatever happens, when there is a token and the site is secure;
// then always forgets the account. Fails only as forget_account fails.
Result<void> sign_out(const std::filesystem::path& settings_path,
                      std::chrono::milliseconds limit = SIGN_OUT_WAIT);

// The command bodies: settings_path (its failure is the failure), then the call.
Result<void> account_exchange_blocking(std::string_view code, std::string_view verifier);
Result<void> account_sign_out_blocking();
Result<AccountAnswer> account_whoami_blocking();
Result<AccountAnswer> account_destinations_blocking();

}  // namespace vesk::account
