#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/base/error.hpp"

// The one HTTP client for the account site and the sync server (libcurl). A
// client is built for each call and dropped after it; nothing is pooled.
//
// Certificates are checked against the system's store. Proxies come from the
// environment, but loopback addresses never go through one. Redirects are
// followed at most 10 times, only to https, or to http as well when the request
// itself went to a loopback http site; libcurl sends no Authorization header we
// set to another host, port or scheme. Nothing is ever traced: a trace would
// print the bearer token.
namespace vesk::account {

inline constexpr std::string_view kAccountUserAgent = "VeskOffice/0.1.0";
inline constexpr std::chrono::milliseconds kConnectLimit{15000};
inline constexpr std::chrono::milliseconds kAccountCallLimit{30000};
// One answer body larger than this is not kept in memory.
inline constexpr std::size_t kMaxAnswerBody = std::size_t{64} << 20;

struct HttpLimits {
  std::chrono::milliseconds connect = kConnectLimit;
  // Bounds the whole request: connecting, sending and reading the answer.
  std::chrono::milliseconds whole = kAccountCallLimit;
  std::size_t max_body = kMaxAnswerBody;
  std::string user_agent = std::string(kAccountUserAgent);
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  // "Name: value" lines.
  std::vector<std::string> headers;
  // Sent when present, with its length; nothing is sent otherwise.
  std::optional<std::string> body;
};

// What the site answered. The status arrived; the body may not have.
struct HttpAnswer {
  std::uint16_t status = 0;
  std::string body;
  // False when the connection failed or timed out while the body was read.
  bool body_complete = true;
  // The final answer's headers, names in lower case, in the order sent.
  std::vector<std::pair<std::string, std::string>> headers;

  // The first header of that lower-case name.
  std::optional<std::string_view> header(std::string_view name) const;
};

// Why no answer came.
enum class HttpFailure {
  kTimedOut,     // connecting or the whole request took longer than its limit
  kUnreachable,  // name lookup, refused connection, TLS, a refused redirect, ...
  kTooLarge,     // the body passed HttpLimits::max_body
};

struct HttpOutcome {
  std::optional<HttpAnswer> answer;  // set exactly when the site answered
  HttpFailure failure = HttpFailure::kUnreachable;
  std::string detail;  // libcurl's description, for tests; never shown
};

// "{host} took too long to answer." or "Could not reach {host}.", naming the
// built-in site's host whatever site was asked.
CiteError account_connection_error(HttpFailure failure);

// The status as its number, a blank and its standard reason phrase ("404 Not
// Found"), or "<unknown status code>" after the blank for a status without one.
std::string status_with_reason(std::uint16_t status);

class HttpClient {
 public:
  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // Makes one request and waits for its answer or failure, within the limits.
  HttpOutcome send(const HttpRequest& request);

 private:
  friend Result<HttpClient> account_http_client(const HttpLimits& limits);
  struct Handle;
  explicit HttpClient(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// A client with these limits, or "Could not start a connection: {}" with
// libcurl's description.
Result<HttpClient> account_http_client(const HttpLimits& limits);
// The account calls' client: user agent VeskOffice/0.1.0, connect 15 s, and
// `whole` for each whole request.
Result<HttpClient> account_http_client(std::chrono::milliseconds whole);

}  // namespace vesk::account
