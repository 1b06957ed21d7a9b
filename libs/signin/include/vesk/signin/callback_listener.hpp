#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/platform/callback_socket.hpp"

// The backend's half of signing in through the system browser: a single-use
// listener on 127.0.0.1 that the account site's authorize page sends the
// browser back to, and the small page the browser gets. The code, the state
// and any error go to the page, which checks the state; the token never
// passes here.
namespace vesk::signin {

// What the browser brought back; each member is none when the request did not
// carry it. Written as JSON with exactly "code", "state", "error", in order.
struct Callback {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;

  friend bool operator==(const Callback&, const Callback&) = default;
};

// {"code":…,"state":…,"error":…}, each a JSON text or null.
OrderedJson callback_json(const Callback& callback);

// The wait's limits. Tests shorten them.
struct CallbackLimits {
  std::chrono::milliseconds deadline{300000};
  std::chrono::milliseconds accept_poll{120};
  std::chrono::milliseconds read_timeout{5000};
  std::size_t line_limit = 8192;
};

// An open listener and the port the system gave it.
struct SignInPort {
  std::unique_ptr<platform::CallbackListener> listener;
  std::uint16_t port = 0;
};

// Binds 127.0.0.1 at a free port: "Could not listen: {}", "Could not read the
// port: {}" or "Could not set the listener: {}", with the system's text.
Result<SignInPort> listen_for_sign_in();

// Waits on `listener`, which it owns and closes however the wait ends, for the
// first request that carries a code or an error. A request carrying neither
// (a favicon, a stray visit) gets the stopped page and the wait goes on; so
// does a connection that sends nothing, or no UTF-8, within the read timeout:
// it is dropped alone, so a browser's idle pre-connection or a silent local
// process cannot end the sign-in. A connection from a program of another user
// of this computer (platform::is_same_user) is dropped unread and unanswered.
// Fails with "Sign-in timed out. Nothing was changed." past the deadline, or
// "Could not accept: {}".
Result<Callback> await_browser_callback(std::unique_ptr<platform::CallbackListener> listener,
                                        const CallbackLimits& limits = {});

// The Callback one request line carries: the query of its second word, split
// at "&" and each piece at its first "="; values decoded ("+", %XX, then UTF-8
// with U+FFFD for bad sequences); the last "code", "state" and "error" win.
Callback parse_callback_request(std::string_view line);

// The whole HTTP answer: the signed-in page when the request carried a code
// (an empty one too), the stopped page otherwise.
std::string callback_answer(bool has_code);

// Writes callback_answer in one piece, ignoring a failure, and closes.
void callback_page(std::unique_ptr<platform::CallbackConnection> connection, bool has_code);

}  // namespace vesk::signin
