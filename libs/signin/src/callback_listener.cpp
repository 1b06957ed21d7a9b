/*
 * Handles the browser's return to the loopback listener. listen_for_sign_in binds a port and makes
 * the listener non-blocking. await_browser_callback then polls accept until its deadline, drops
 * connections from other users, reads one request line from each remaining connection, parses it
 * with parse_callback_request and answers it through callback_page. It returns the first request
 * that carries a code or an error. The page comes from fixed texts only, so nothing from the
 * request is shown back to the browser.
 */
#include "vesk/signin/callback_listener.hpp"

#include <utility>

#include "vesk/base/json.hpp"
#include "vesk/base/unicode.hpp"
#include "vesk/platform/sockets.hpp"

namespace vesk::signin {
namespace {

constexpr std::string_view kPageStyle =
    "body{font-family:system-ui,sans-serif;display:flex;align-items:center;justify-content:center;"
    "height:100vh;margin:0;background:#f6f7f9;color:#16181d}div{text-align:center}"
    "h1{font-size:20px;margin:0 0 8px}p{color:#6b7488;margin:0}";

// title and line are inserted without HTML escaping, and the only caller passes literals. title
// fills both the tab title and the heading.
std::string page_body(std::string_view title, std::string_view line) {
  std::string body = "<!doctype html><html><head><meta charset=\"utf-8\"><title>";
  body += title;
  body += "</title><style>";
  body += kPageStyle;
  body += "</style></head><body><div><h1>";
  body += title;
  body += "</h1><p>";
  body += line;
  body += "</p></div></body></html>";
  return body;
}

// Returns -1 for a character that is not a hex digit, so decode_value can check both digits before
// it uses them.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes byte by byte, then repairs the result, since %XX can form invalid UTF-8. For example
// "a+b%20c%zz" becomes "a b c%zz", and a "%" that lacks two hex digits after it stays as written.
std::string decode_value(std::string_view value) {
  std::string bytes;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < value.size() && hex_value(value[i + 1]) >= 0 &&
               hex_value(value[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(value[i + 1]) * 16 + hex_value(value[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return unicode::lossy_utf8(bytes);
}

// Only ASCII white space separates the words of a request line.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// For example, "GET /callback?code=x HTTP/1.1" gives "/callback?code=x". A line with fewer than
// two words gives an empty view.
std::string_view second_word(std::string_view line) {
  std::size_t pos = 0;
  for (int word = 0; word < 2; ++word) {
    while (pos < line.size() && is_space(line[pos])) ++pos;
    const std::size_t start = pos;
    while (pos < line.size() && !is_space(line[pos])) ++pos;
    if (word == 1) return line.substr(start, pos - start);
  }
  return {};
}

// An absent member becomes JSON null. A present one, even an empty text, stays a text.
OrderedJson text_or_null(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson();
}

}  // namespace

// OrderedJson keeps the members in the order code, state, error.
OrderedJson callback_json(const Callback& callback) {
  return {{"code", text_or_null(callback.code)},
          {"state", text_or_null(callback.state)},
          {"error", text_or_null(callback.error)}};
}

// Stops at the first step that fails and adds the platform's text to the message.
Result<SignInPort> listen_for_sign_in() {
  SignInPort opened;
  if (auto failure = platform::CallbackListener::bind_loopback(opened.listener)) {
    return CiteError::message("Could not listen: " + *failure);
  }
  if (auto failure = opened.listener->read_port(opened.port)) {
    return CiteError::message("Could not read the port: " + *failure);
  }
  if (auto failure = opened.listener->make_non_blocking()) {
    return CiteError::message("Could not set the listener: " + *failure);
  }
  return opened;
}

Result<Callback> await_browser_callback(std::unique_ptr<platform::CallbackListener> listener,
                                        const CallbackLimits& limits) {
  // The deadline is checked only at the top of each pass. One pass can wait accept_poll and then
  // read_timeout, so the wait may run past the deadline by about that much.
  const auto deadline = std::chrono::steady_clock::now() + limits.deadline;
  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return CiteError::message("Sign-in timed out. Nothing was changed.");
    }
    std::unique_ptr<platform::CallbackConnection> connection;
    if (auto failure = listener->accept(limits.accept_poll, connection)) {
      return CiteError::message("Could not accept: " + *failure);
    }
    // No connection within accept_poll: loop again, which checks the deadline again.
    if (!connection) continue;
    // Another user of this computer can read the authorize address, state and
    // challenge included, on the opener's command line; a code they fetched
    // for it must not sign this program in to their account. Their connection
    // is dropped unread, and the wait goes on for the browser.
    if (!platform::is_same_user(connection->peer_user())) continue;
    // Bounds how long one silent connection can hold up the loop before it is dropped.
    connection->set_read_timeout(limits.read_timeout);
    std::string line;
    // A failed read or a line that is not UTF-8 gets no answer.
    if (connection->read_line(limits.line_limit, line) || !unicode::is_valid_utf8(line)) {
      continue;  // this connection only; the browser's own request may still come
    }
    Callback callback = parse_callback_request(line);
    // An empty code counts as a code, both for the page and for ending the wait.
    const bool has_code = callback.code.has_value();
    callback_page(std::move(connection), has_code);
    // A request that carries only a state, or nothing, has already been answered with the stopped
    // page, and the wait goes on.
    if (has_code || callback.error) return callback;
  }
}

// A target without "?" yields a Callback with all three members none.
Callback parse_callback_request(std::string_view line) {
  Callback callback;
  const std::string_view target = second_word(line);
  const std::size_t mark = target.find('?');
  if (mark == std::string_view::npos) return callback;
  std::string_view query = target.substr(mark + 1);
  for (;;) {
    const std::size_t amp = query.find('&');
    // With no "&" left, substr takes the rest of the query as the last piece.
    const std::string_view piece = query.substr(0, amp);
    const std::size_t equals = piece.find('=');
    if (equals != std::string_view::npos) {
      const std::string_view name = piece.substr(0, equals);
      // Names are compared raw and case-sensitive, so "Code" or a percent-encoded name fills no
      // slot. A later piece overwrites an earlier one: "?code=a&code=b" gives code "b".
      std::optional<std::string>* slot = name == "code"    ? &callback.code
                                         : name == "state" ? &callback.state
                                         : name == "error" ? &callback.error
                                                           : nullptr;
      if (slot) *slot = decode_value(piece.substr(equals + 1));
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return callback;
}

std::string callback_answer(bool has_code) {
  const std::string body =
      has_code ? page_body("You are signed in",
                           "You can close this tab and go back to where you started.")
               : page_body("Sign-in stopped", "Nothing was shared. You can close this tab.");
  // Content-Length counts the bytes of the body, and "Connection: close" tells the browser not to
  // reuse the connection.
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

void callback_page(std::unique_ptr<platform::CallbackConnection> connection, bool has_code) {
  // The browser shows what it got or nothing; there is no one to tell.
  (void)connection->write_all(callback_answer(has_code));
  connection->end_after_answer();
}

}  // namespace vesk::signin
