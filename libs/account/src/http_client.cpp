/*
 * Wraps one libcurl easy handle per client: account_http_client sets the lasting options once, and
 * send sets the URL, headers, method and body for each request, then runs the transfer with a
 * Transfer on its stack that the body and header callbacks fill in. The header callback tracks
 * which answer is final, so a failure while reading the body can still return that status with
 * body_complete false. Other libcurl errors become a failure kind, with libcurl's description kept
 * in detail. The library's global setup runs once per process.
 */
#include "vesk/account/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

#include "vesk/account/account_site.hpp"
#include "vesk/platform/environment.hpp"

namespace vesk::account {
namespace {

// Loopback sites (tests, a developer's server) never go through a proxy.
constexpr std::string_view kNeverProxied = "localhost,127.0.0.1,::1";

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Setting CURLOPT_NOPROXY replaces the environment's no_proxy, so that list is
// carried over.
std::string no_proxy_list() {
  std::string list(kNeverProxied);
  for (const char* name : {"no_proxy", "NO_PROXY"}) {
    auto value = platform::environment_value(name);
    if (!value || value->bytes.empty()) continue;
    if (value->bytes == "*") return "*";
    list += ",";
    list += value->bytes;
    break;
  }
  return list;
}

// What one transfer collects from libcurl's callbacks.
struct Transfer {
  std::size_t max_body = 0;
  HttpAnswer answer;
  bool too_large = false;
  // The headers of an answer that libcurl does not follow have all arrived.
  bool final_headers_done = false;
  bool has_location = false;
  long header_status = 0;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  // Counts what is already kept plus this chunk, so a body exactly max_body long is accepted;
  // returning less than n makes libcurl fail the transfer, which send reports as too large.
  if (transfer->answer.body.size() + n > transfer->max_body) {
    transfer->too_large = true;
    return 0;  // libcurl ends the transfer
  }
  transfer->answer.body.append(data, n);
  return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new answer (a redirect's target, or the one after 100 Continue).
    transfer->answer.headers.clear();
    transfer->final_headers_done = false;
    transfer->has_location = false;
    auto space = line.find(' ');
    // The three characters after the first blank are the status: "HTTP/1.1 404 Not Found" gives
    // 404 and "HTTP/2 200" gives 200; a line without a blank gives 0.
    transfer->header_status = space == std::string_view::npos
                                  ? 0
                                  : std::atol(std::string(line.substr(space + 1, 3)).c_str());
    return n;
  }
  // The blank line ends a header block, which is final when the status is 200 or above and not a
  // 3xx with Location that libcurl follows; so 100 Continue and a followed 301 are not final,
  // while a 304 without Location is.
  if (line.empty()) {
    long status = transfer->header_status;
    bool followed = status >= 300 && status < 400 && transfer->has_location;
    transfer->final_headers_done = status >= 200 && !followed;
    return n;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return n;
  // Names are lowered so header() can match them exactly; leading blanks and tabs of the value are
  // dropped.
  std::string name = lower_ascii(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  if (name == "location") transfer->has_location = true;
  transfer->answer.headers.emplace_back(std::move(name), std::string(value));
  return n;
}

// Failures that strike while the body is read, after the status has come.
bool is_body_failure(CURLcode code) {
  // Only these codes let send return the status and partial body; any other error after the
  // headers is still a failure.
  return code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR ||
         code == CURLE_OPERATION_TIMEDOUT || code == CURLE_GOT_NOTHING;
}

struct Reason {
  std::uint16_t status;
  std::string_view phrase;
};

// The standard statuses and their phrases, as the IANA registry names them.
constexpr Reason kReasons[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

}  // namespace

std::string status_with_reason(std::uint16_t status) {
  for (const auto& reason : kReasons) {
    // A linear search of the table; 599 has no entry and gives "599 <unknown status code>".
    if (reason.status == status) return std::to_string(status) + " " + std::string(reason.phrase);
  }
  return std::to_string(status) + " <unknown status code>";
}

// Owns the easy handle and the strings whose pointers were handed to libcurl; it lives on the
// heap, so its address stays put when the client moves.
struct HttpClient::Handle {
  CURL* curl = nullptr;
  HttpLimits limits;
  std::string no_proxy;

  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

HttpClient::HttpClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

std::optional<std::string_view> HttpAnswer::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

CiteError account_connection_error(HttpFailure failure) {
  // kTooLarge falls through to the unreachable sentence as well.
  std::string host(default_account_host());
  if (failure == HttpFailure::kTimedOut)
    return CiteError::message(host + " took too long to answer.");
  return CiteError::message("Could not reach " + host + ".");
}

Result<HttpClient> account_http_client(const HttpLimits& limits) {
  static std::once_flag global_init;
  static CURLcode global_code = CURLE_OK;
  // The global setup's code is kept, so every later call reports the same failure without trying
  // again.
  std::call_once(global_init, [] { global_code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto fail = [](std::string_view why) {
    return CiteError::message("Could not start a connection: " + std::string(why));
  };
  if (global_code != CURLE_OK) return fail(curl_easy_strerror(global_code));

  auto handle = std::make_unique<HttpClient::Handle>();
  handle->limits = limits;
  handle->no_proxy = no_proxy_list();
  handle->curl = curl_easy_init();
  if (!handle->curl) return fail("libcurl could not make a transfer handle");
  CURL* curl = handle->curl;
  CURLcode code = CURLE_OK;
  // Once an option fails the rest are skipped, so the error names the first failing option.
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_NOSIGNAL, 1L);
  // Never on: a trace would print the Authorization header.
  set(CURLOPT_VERBOSE, 0L);
  set(CURLOPT_USERAGENT, handle->limits.user_agent.c_str());
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(limits.whole.count()));
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_FOLLOWLOCATION, 1L);
  set(CURLOPT_MAXREDIRS, 10L);
  set(CURLOPT_UNRESTRICTED_AUTH, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_NOPROXY, handle->no_proxy.c_str());
  set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body));
  set(CURLOPT_WRITEFUNCTION, on_body);
  set(CURLOPT_HEADERFUNCTION, on_header);
  if (code != CURLE_OK) return fail(curl_easy_strerror(code));
  return HttpClient(std::move(handle));
}

Result<HttpClient> account_http_client(std::chrono::milliseconds whole) {
  HttpLimits limits;
  limits.whole = whole;
  return account_http_client(limits);
}

HttpOutcome HttpClient::send(const HttpRequest& request) {
  CURL* curl = handle_->curl;
  Transfer transfer;
  // Every send starts a new Transfer, so no header or body from an earlier request reaches this
  // answer.
  transfer.max_body = handle_->limits.max_body;
  HttpOutcome outcome;

  curl_slist* headers = nullptr;
  bool type_given = false;
  for (const auto& line : request.headers) {
    headers = curl_slist_append(headers, line.c_str());
    // The caller's content type is spotted case-insensitively.
    if (lower_ascii(line).starts_with("content-type:")) type_given = true;
  }
  // libcurl would give a POST a form content type; only ours is sent.
  if (request.method != "GET" && !type_given) headers = curl_slist_append(headers, "Content-Type:");
  // The list is freed when send returns, after the transfer that uses it.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> hold(headers, curl_slist_free_all);

  CURLcode code = CURLE_OK;
  auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(curl, option, value);
  };
  // Plain http may be followed only from a loopback http site.
  set(CURLOPT_REDIR_PROTOCOLS_STR, is_loopback_http_site(request.url) ? "http,https" : "https");
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_HTTPHEADER, headers);
  set(CURLOPT_WRITEDATA, &transfer);
  set(CURLOPT_HEADERDATA, &transfer);
  if (request.method == "GET") {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_POST, 1L);
    // A missing body sends zero bytes; the size is set before COPYPOSTFIELDS so libcurl copies
    // exactly that many bytes rather than measuring a C string.
    const std::string& body = request.body ? *request.body : std::string();
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    set(CURLOPT_COPYPOSTFIELDS, body.c_str());
    // Other methods go out as a POST with the method's name put in the request line.
    if (request.method != "POST") set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  if (code == CURLE_OK) code = curl_easy_perform(curl);

  // Success means the final answer arrived whole, whatever its status.
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    transfer.answer.status = static_cast<std::uint16_t>(status);
    outcome.answer = std::move(transfer.answer);
    return outcome;
  }
  outcome.detail = curl_easy_strerror(code);
  // A body over max_body is kTooLarge, whether the callback saw it or libcurl refused it from its
  // announced size.
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    outcome.failure = HttpFailure::kTooLarge;
  } else if (transfer.final_headers_done && is_body_failure(code)) {
    transfer.answer.status = static_cast<std::uint16_t>(transfer.header_status);
    transfer.answer.body_complete = false;
    outcome.answer = std::move(transfer.answer);
  } else if (code == CURLE_OPERATION_TIMEDOUT) {
    outcome.failure = HttpFailure::kTimedOut;
  }
  return outcome;
}

}  // namespace vesk::account
