#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/platform/sockets.hpp"
#include "vesk/service/config.hpp"

// HTTP/1.1 messages of the local service: one request read from a connection,
// one reply written to it. No keep-alive, chunked coding, Expect or compression.
namespace vesk::service {

struct ServiceRequest {
  std::string method;                          // the request line's first token, as sent
  std::string path;                            // the target before its first "?", not decoded
  std::map<std::string, std::string> query;    // percent-decoded; a repeat keeps the last value
  std::map<std::string, std::string> headers;  // names in ASCII lower case, values trimmed
  std::string body;                            // exactly content-length bytes
};

struct ServiceResponse {
  std::uint16_t status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // written in this order
  std::string body;
};

// Reads one request in two steps, so that what its head says (who it is for,
// how large a body it announces) is decided on before the body is read.
// Each wait for bytes ends after `limits.read_timeout`. The connection must
// outlive the reader.
class RequestReader {
 public:
  RequestReader(platform::Connection& connection, const ServiceLimits& limits);
  RequestReader(const RequestReader&) = delete;
  RequestReader& operator=(const RequestReader&) = delete;
  ~RequestReader();

  // The request line and headers, whole by `deadline`; the body is left
  // empty. Failures (the client gets no reply): an I/O failure or timeout, a
  // line longer than `limits.max_line` or not UTF-8, "empty request", "no
  // request target", "too many headers" (more than 101 names), "request too
  // large" (a body announced above 16 MiB).
  Result<ServiceRequest> head(platform::Deadline deadline);
  // The body length that the head announced; 0 before it is read.
  std::uint64_t announced_length() const { return announced_; }
  // Reads the announced body into `request.body`, whole by `deadline`; a body
  // shorter than announced fails.
  Result<void> body(ServiceRequest& request, platform::Deadline deadline);

 private:
  class Buffer;
  std::unique_ptr<Buffer> buffer_;
  std::uint64_t announced_ = 0;
};

// Reads one request, head and body, whole by `deadline`, failing as
// RequestReader does.
Result<ServiceRequest> read_request(platform::Connection& connection, const ServiceLimits& limits,
                                    platform::Deadline deadline);

// "+" as a space, "%HH" as the byte, any other "%" kept; the bytes read as
// UTF-8 with U+FFFD for what is not.
std::string percent_decode(std::string_view text);

// The status line, Content-Length, Connection: close, the response's headers,
// then the body, all by `deadline`.
platform::Failure write_response(platform::Connection& connection, const ServiceResponse& response,
                                 platform::Deadline deadline);

// The reason phrase of a status: "OK", "Not Found" ..., "Error" for one we do not name.
std::string_view reason_phrase(std::uint16_t status);

// A reply of `status` with `value` as its JSON body, as write_lossy_json writes
// it: object members in byte order of their names, text that is not UTF-8 as U+FFFD.
ServiceResponse json_response(std::uint16_t status, const Json& value);
// A reply of `status` with the body {"error": message}.
ServiceResponse error_response(std::uint16_t status, std::string_view message);

}  // namespace vesk::service
