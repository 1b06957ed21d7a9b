#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "vesk/base/error.hpp"
#include "vesk/signin/callback_listener.hpp"

// The sign-in's proof key (PKCE, S256) and the checks of what the browser
// brought back, in the order that keeps a stranger's text off the screen: the
// state first, then the site's error, then the code. The page does the same
// in script; a program without a page (a test, a tool) uses these.
namespace vesk::signin {

struct ProofKey {
  std::string verifier;   // 32 random bytes, base64url without padding (43 characters)
  std::string challenge;  // base64url of SHA-256 of the verifier (43 characters)
};

// Base64url without padding.
std::string base64url(std::string_view bytes);
// The challenge that belongs to `verifier`; empty when SHA-256 is not available.
std::string challenge_for(std::string_view verifier);
// A fresh proof key, or the random source's failure.
Result<ProofKey> make_proof_key();
// A fresh state: 16 random bytes, base64url (22 characters).
Result<std::string> make_sign_in_state();

// "http://127.0.0.1:{port}/callback": where the site sends the browser back.
std::string callback_address(std::uint16_t port);

// `site` + "/account/authorize/?" with redirect, device, app, challenge and
// state, in that order, each escaped as a URI component.
std::string authorize_address(std::string_view site, std::uint16_t port, std::string_view device,
                              std::string_view app, std::string_view challenge,
                              std::string_view state);

inline constexpr std::string_view kStateMismatch =
    "That sign-in did not match the one this app started.";
inline constexpr std::string_view kNoCode = "The browser came back without a code.";

// The code to exchange, or why not. A missing, empty or other state is
// refused before the error is looked at, so that only the site the sign-in
// went to can put a sentence in front of the person.
Result<std::string> code_from_callback(const Callback& callback, std::string_view state);

}  // namespace vesk::signin
