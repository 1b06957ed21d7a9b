#include "vesk/service/messages.hpp"

#include <algorithm>
#include <charconv>

#include "vesk/base/unicode.hpp"

namespace vesk::service {
namespace {

constexpr std::size_t kBufferSize = 8192;
constexpr std::size_t kMaxHeaderNames = 101;
constexpr std::uint64_t kMaxBody = 16 * 1024 * 1024;

// The pieces of `text` between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> tokens;
  std::size_t pos = 0;
  std::size_t token_start = std::string_view::npos;
  while (pos < text.size()) {
    const std::size_t here = pos;
    const bool white = unicode::is_white_space(unicode::next_char(text, pos));
    if (white && token_start != std::string_view::npos) {
      tokens.push_back(text.substr(token_start, here - token_start));
      token_start = std::string_view::npos;
    } else if (!white && token_start == std::string_view::npos) {
      token_start = here;
    }
  }
  if (token_start != std::string_view::npos) tokens.push_back(text.substr(token_start));
  return tokens;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An unsigned decimal with one optional "+"; anything else, an overflow
// included, reads 0.
std::uint64_t content_length(const std::map<std::string, std::string>& headers) {
  auto found = headers.find("content-length");
  if (found == headers.end()) return 0;
  std::string_view text = found->second;
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  std::uint64_t length = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  return error == std::errc() && end == text.data() + text.size() ? length : 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The byte that two bytes after a "%" stand for, read as a hexadecimal number
// that fits one byte: two digits, or a "+" and one digit.
std::optional<char> escaped_byte(char a, char b) {
  const int low = hex_digit(b);
  if (low < 0) return std::nullopt;
  if (a == '+') return static_cast<char>(low);
  const int high = hex_digit(a);
  if (high < 0) return std::nullopt;
  return static_cast<char>(high * 16 + low);
}

void parse_query(std::string_view text, std::map<std::string, std::string>& query) {
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    std::string_view piece = text.substr(0, amp);
    text.remove_prefix(amp == text.npos ? text.size() : amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    std::string key = percent_decode(piece.substr(0, eq));
    std::string value = eq == piece.npos ? std::string() : percent_decode(piece.substr(eq + 1));
    query.insert_or_assign(std::move(key), std::move(value));
  }
}

}  // namespace

// The connection behind one read buffer. Every read waits at most the read
// timeout, and never past the deadline of the part being read.
class RequestReader::Buffer {
 public:
  Buffer(platform::Connection& connection, const ServiceLimits& limits)
      : connection_(connection), limits_(limits) {}

  void set_deadline(platform::Deadline deadline) { deadline_ = deadline; }

  // The bytes up to and including the next line feed, or up to the end of the
  // stream; empty at the end of the stream.
  Result<std::string> line() {
    std::string out;
    for (;;) {
      const char* begin = buffer_ + start_;
      const char* end = buffer_ + end_;
      const char* feed = std::find(begin, end, '\n');
      const std::size_t take = (feed == end ? end : feed + 1) - begin;
      if (out.size() + take > limits_.max_line) {
        return CiteError::message("a line longer than " + std::to_string(limits_.max_line) +
                                  " bytes");
      }
      out.append(begin, take);
      start_ += take;
      if (feed != end) return out;
      if (auto filled = fill(); !filled) return std::move(filled).error();
      if (start_ == end_) return out;  // the end of the stream
    }
  }

  // Appends exactly `size` bytes to `out`, read as they arrive.
  Result<void> bytes(std::uint64_t size, std::string& out) {
    const std::uint64_t whole = out.size() + size;
    while (size > 0) {
      if (start_ == end_) {
        if (auto filled = fill(); !filled) return std::move(filled).error();
        if (start_ == end_) return CiteError::io("the body ended before its announced length");
      }
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(size, end_ - start_));
      // Grown as the bytes come, never past the announced length.
      if (out.capacity() < out.size() + take) {
        out.reserve(static_cast<std::size_t>(
            std::min<std::uint64_t>(whole, std::max(2 * out.capacity(), out.size() + take))));
      }
      out.append(buffer_ + start_, take);
      start_ += take;
      size -= take;
    }
    return {};
  }

 private:
  // Reads what has arrived into the empty buffer; nothing more at the end of the stream.
  Result<void> fill() {
    start_ = end_ = 0;
    const platform::Deadline wait =
        std::min(platform::deadline_after(limits_.read_timeout), deadline_);
    std::size_t got = 0;
    if (auto failure = connection_.read_some(buffer_, kBufferSize, wait, got)) {
      return CiteError::io(*failure);
    }
    end_ = got;
    return {};
  }

  platform::Connection& connection_;
  const ServiceLimits& limits_;
  platform::Deadline deadline_ = platform::Deadline::max();
  char buffer_[kBufferSize];
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

RequestReader::RequestReader(platform::Connection& connection, const ServiceLimits& limits)
    : buffer_(std::make_unique<Buffer>(connection, limits)) {}

RequestReader::~RequestReader() = default;

Result<ServiceRequest> RequestReader::head(platform::Deadline deadline) {
  Buffer& reader = *buffer_;
  reader.set_deadline(deadline);
  ServiceRequest request;

  auto request_line = reader.line();
  if (!request_line) return std::move(request_line).error();
  if (!unicode::is_valid_utf8(*request_line)) {
    return CiteError::message("the request line is not UTF-8");
  }
  std::vector<std::string_view> tokens = split_white_space(*request_line);
  if (tokens.empty()) return CiteError::message("empty request");
  if (tokens.size() < 2) return CiteError::message("no request target");
  request.method = tokens[0];
  const std::string_view target = tokens[1];

  for (;;) {
    auto line = reader.line();
    if (!line) return std::move(line).error();
    if (line->empty() || *line == "\n" || *line == "\r\n") break;
    if (!unicode::is_valid_utf8(*line)) return CiteError::message("a header line is not UTF-8");
    if (request.headers.size() >= kMaxHeaderNames) return CiteError::message("too many headers");
    const std::size_t colon = line->find(':');
    if (colon == std::string::npos) continue;
    std::string name =
        ascii_lower(unicode::trim_white_space(std::string_view(*line).substr(0, colon)));
    std::string value(unicode::trim_white_space(std::string_view(*line).substr(colon + 1)));
    request.headers.insert_or_assign(std::move(name), std::move(value));
  }

  const std::uint64_t length = content_length(request.headers);
  if (length > kMaxBody) return CiteError::message("request too large");
  announced_ = length;

  const std::size_t question = target.find('?');
  request.path = target.substr(0, question);
  if (question != std::string_view::npos) parse_query(target.substr(question + 1), request.query);
  return request;
}

Result<void> RequestReader::body(ServiceRequest& request, platform::Deadline deadline) {
  buffer_->set_deadline(deadline);
  // Read as it arrives: a client that announces much and sends little holds
  // no more memory than it sent.
  return buffer_->bytes(announced_, request.body);
}

Result<ServiceRequest> read_request(platform::Connection& connection, const ServiceLimits& limits,
                                    platform::Deadline deadline) {
  RequestReader reader(connection, limits);
  auto request = reader.head(deadline);
  if (!request) return request;
  if (auto body = reader.body(*request, deadline); !body) return std::move(body).error();
  return request;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < text.size()) {
      if (auto byte = escaped_byte(text[i + 1], text[i + 2])) {
        bytes += *byte;
        i += 2;
      } else {
        bytes += '%';
      }
    } else {
      bytes += c;
    }
  }
  return unicode::lossy_utf8(bytes);
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 415:
      return "Unsupported Media Type";
    case 503:
      return "Service Unavailable";
    default:
      return "Error";
  }
}

platform::Failure write_response(platform::Connection& connection, const ServiceResponse& response,
                                 platform::Deadline deadline) {
  std::string text = "HTTP/1.1 " + std::to_string(response.status) + " ";
  text += reason_phrase(response.status);
  text +=
      "\r\nContent-Length: " + std::to_string(response.body.size()) + "\r\nConnection: close\r\n";
  for (const auto& [name, value] : response.headers) text += name + ": " + value + "\r\n";
  text += "\r\n";
  text += response.body;
  return connection.write_all(text, deadline);
}

ServiceResponse json_response(std::uint16_t status, const Json& value) {
  return {status, {{"Content-Type", "application/json; charset=utf-8"}}, write_lossy_json(value)};
}

ServiceResponse error_response(std::uint16_t status, std::string_view message) {
  return json_response(status, Json::object({{"error", std::string(message)}}));
}

}  // namespace vesk::service
