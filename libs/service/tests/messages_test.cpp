/*
 * Tests how read_request turns bytes from a scripted connection into a ServiceRequest, and how
 * write_response and reason_phrase build the reply. The fixture's Read feeds the input through
 * ScriptedConnection in pieces of a chosen size, with a five-second deadline and the default
 * ServiceLimits. Failure returns the printed refusal of a read that must fail. The cases pin how
 * the request line is split and how headers are folded, the header count and line length limits,
 * Content-Length parsing, the body size limit, query decoding, and the exact bytes of a written
 * response.
 */
#include "vesk/service/messages.hpp"

#include "service_test_support.hpp"

namespace vesk::service {
namespace {

using std::chrono::milliseconds;
using testing::ScriptedConnection;

class MessagesTest : public ::testing::Test {
 protected:
  // piece is how many bytes the scripted connection yields per read. The 1 MiB default delivers
  // most test inputs at once, while a small value makes the reader reassemble lines and body
  // across many reads.
  Result<ServiceRequest> Read(std::string input, std::size_t piece = 1 << 20) {
    ScriptedConnection connection(std::move(input), piece);
    return read_request(connection, limits_, platform::deadline_after(std::chrono::seconds(5)));
  }
  // Returns the printed CiteError. When the read unexpectedly succeeds it records a test failure
  // and returns an empty string, so the comparison against the expected message fails as well.
  std::string Failure(std::string input) {
    auto request = Read(std::move(input));
    EXPECT_FALSE(request.ok());
    return request ? std::string() : print_cite_error(request.error());
  }
  // Builds count distinct header lines, X-0 up to X-(count-1), each with the value v, for the
  // header limit tests.
  static std::string Headers(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += "X-" + std::to_string(i) + ": v\r\n";
    return text;
  }

  // Default-constructed, and the tests below rely on its line limit of 8192 bytes and its body
  // limit of 16 MiB.
  ServiceLimits limits_;
};

// With no CR LF the line ends where the stream ends. The missing version, header block and body
// are all accepted as empty.
TEST_F(MessagesTest, RequestLineWithoutVersionOrHeadersIsReadToTheEndOfTheStream) {
  auto request = Read("GET /v1/status");
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->method, "GET");
  EXPECT_EQ(request->path, "/v1/status");
  EXPECT_TRUE(request->headers.empty());
  EXPECT_TRUE(request->body.empty());
}

// The method keeps the case it was sent in, and white space before it is skipped.
TEST_F(MessagesTest, RequestLineSplitsAtAnyRunOfUnicodeWhiteSpace) {
  // U+3000 IDEOGRAPHIC SPACE between the tokens, extra tokens ignored.
  auto request = Read("  get\xE3\x80\x80/x \t HTTP/1.1 more\r\n\r\n");
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->method, "get");
  EXPECT_EQ(request->path, "/x");
}

// An empty first line is reported the same way whether it is CR LF, a bare LF or no bytes at all.
// A single token has no target. The UTF-8 check applies separately to the request line and to
// header lines.
TEST_F(MessagesTest, BadRequestLinesFail) {
  EXPECT_EQ(Failure("\r\n"), "empty request");
  EXPECT_EQ(Failure("\n"), "empty request");
  EXPECT_EQ(Failure(""), "empty request");
  EXPECT_EQ(Failure("GET\r\n\r\n"), "no request target");
  EXPECT_EQ(Failure("GET /\xFF HTTP/1.1\r\n\r\n"), "the request line is not UTF-8");
  EXPECT_EQ(Failure("GET / HTTP/1.1\r\nX: \xFF\r\n\r\n"), "a header line is not UTF-8");
}

// Names are trimmed and lower-cased before they key the map, so CONTENT-TYPE replaces
// Content-Type. Values lose only their outer spaces and keep the inner one in a b. A line with no
// colon is skipped without error.
TEST_F(MessagesTest, HeaderNamesAreLowerCasedAndTrimmedAndTheLastRepeatWins) {
  auto request = Read(
      "GET / HTTP/1.1\r\nHost:127.0.0.1:23129\r\n  X-Thing :  a b  \r\nno colon here\r\n"
      "Content-Type: text/plain\r\nCONTENT-TYPE: application/json\r\n\r\n");
  ASSERT_TRUE(request.ok());
  const std::map<std::string, std::string> expected = {
      {"content-type", "application/json"}, {"host", "127.0.0.1:23129"}, {"x-thing", "a b"}};
  EXPECT_EQ(request->headers, expected);
}

// The count is checked as each header line arrives: once 101 names are stored, any further line is
// refused, whatever it holds. Headers(101) passes because its last line arrives with 100 names
// stored. Headers(102) fails on its last line, and after 101 names even a repeat or a colonless
// line fails.
TEST_F(MessagesTest, AtMost101HeaderNames) {
  EXPECT_TRUE(Read("GET / HTTP/1.1\r\n" + Headers(101) + "\r\n").ok());
  // With 100 names stored, repeats and lines without a colon may follow.
  EXPECT_TRUE(
      Read("GET / HTTP/1.1\r\n" + Headers(100) + "X-0: again\r\nnothing\r\nX-1: w\r\n\r\n").ok());
  EXPECT_EQ(Failure("GET / HTTP/1.1\r\n" + Headers(102) + "\r\n"), "too many headers");
  EXPECT_EQ(Failure("GET / HTTP/1.1\r\n" + Headers(101) + "X-0: again\r\n\r\n"),
            "too many headers");
  EXPECT_EQ(Failure("GET / HTTP/1.1\r\n" + Headers(101) + "nothing\r\n\r\n"), "too many headers");
}

// A single leading plus is accepted. A length the reader cannot take as an unsigned number (-1,
// 12abc, an empty value, ++1, or 21 digits too large to fit) does not fail the request. It yields
// an empty body, and the 16 bytes that follow are not taken as body.
TEST_F(MessagesTest, ContentLengthReadsAsUnsignedWithOptionalPlus) {
  struct Case {
    std::string length;
    std::string body;
  };
  const std::string rest = "0123456789abcdef";
  for (const Case& c : std::vector<Case>{{"+12", "0123456789ab"},
                                         {"12", "0123456789ab"},
                                         {"-1", ""},
                                         {"12abc", ""},
                                         {"", ""},
                                         {"++1", ""},
                                         {"123456789012345678901", ""}}) {
    auto request = Read("POST / HTTP/1.1\r\nContent-Length: " + c.length + "\r\n\r\n" + rest);
    ASSERT_TRUE(request.ok()) << c.length;
    EXPECT_EQ(request->body, c.body) << c.length;
  }
}

// Pieces of 7 bytes make the reader gather the 20000-byte body over about 2858 reads, and the
// result must still match byte for byte.
TEST_F(MessagesTest, BodyArrivingInPiecesIsReadWhole) {
  const std::string body(20000, 'b');
  auto request = Read("POST / HTTP/1.1\r\nContent-Length: 20000\r\n\r\n" + body, 7);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->body, body);
}

TEST_F(MessagesTest, BodyLimits) {
  // The limit itself passes when the bytes come; one more is refused before any is read.
  const std::string max(16 * 1024 * 1024, 'x');
  auto request = Read("POST / HTTP/1.1\r\nContent-Length: 16777216\r\n\r\n" + max);
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->body.size(), max.size());
  // No body bytes follow this head, so the refusal must come from the announced length alone.
  EXPECT_EQ(Failure("POST / HTTP/1.1\r\nContent-Length: 16777217\r\n\r\n"), "request too large");
  // Announcing 10 bytes and sending 5 before the stream ends fails, rather than returning a short
  // body.
  EXPECT_EQ(Failure("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nshort"),
            "the body ended before its announced length");
}

TEST_F(MessagesTest, LinesLongerThanTheLimitFail) {
  // Each line exactly 8192 bytes with its CR LF, then one byte more.
  const std::string target(8192 - 7, 'a'), value(8192 - 5, 'b');
  EXPECT_TRUE(Read("GET /" + target + "\r\nX: " + value + "\r\n\r\n").ok());
  EXPECT_EQ(Failure("GET /" + target + "a\r\n\r\n"), "a line longer than 8192 bytes");
  EXPECT_EQ(Failure("GET / HTTP/1.1\r\nX: " + value + "b\r\n\r\n"),
            "a line longer than 8192 bytes");
  // Also when the line never ends.
  EXPECT_EQ(Failure("GET / HTTP/1.1\r\nX: " + std::string(100000, 'a')),
            "a line longer than 8192 bytes");
}

// The first literal ? splits the target into path and query. Pairs are split on & and =, and empty
// pairs are dropped. A bare name maps to an empty value. Both + and %20 decode to a space, so q
// reads a b c, and malformed escapes stay as written.
TEST_F(MessagesTest, TargetSplitsIntoPathAndDecodedQuery) {
  auto request = Read("GET /v1/works?q=a+b%20c&limit=5&&x&q2=%zz%4 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(request.ok());
  EXPECT_EQ(request->path, "/v1/works");
  const std::map<std::string, std::string> expected = {
      {"limit", "5"}, {"q", "a b c"}, {"q2", "%zz%4"}, {"x", ""}};
  EXPECT_EQ(request->query, expected);

  // An encoded %3F is not a separator, and the path itself is not decoded.
  auto encoded = Read("GET /v1/works%3Fq=1 HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(encoded.ok());
  EXPECT_EQ(encoded->path, "/v1/works%3Fq=1");
  EXPECT_TRUE(encoded->query.empty());

  // A repeated name keeps its last value, and a pair with nothing before = is stored under the
  // empty key.
  auto repeated = Read("GET /?a=1&a=2&=e HTTP/1.1\r\n\r\n");
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated->query, (std::map<std::string, std::string>{{"", "e"}, {"a", "2"}}));
}

// The two characters after % are read as a hex number when they parse, so %+5 gives byte 5. Text
// is kept as written for %-5, a lone %, a single digit and non-hex characters. A % that fails is
// kept and scanning resumes after it, so %%41 gives % then A. Upper and lower case hex decode
// alike, and %FF comes out as the three bytes listed.
TEST(PercentDecode, Table) {
  struct Case {
    std::string in, out;
  };
  for (const Case& c : std::vector<Case>{
           {"a+b", "a b"},
           {"%C3%A9", "\xC3\xA9"},
           {"%c3%a9", "\xC3\xA9"},
           {"%zz%4", "%zz%4"},
           {"%", "%"},
           {"%4", "%4"},
           {"%FF", "\xEF\xBF\xBD"},
           {"%+5", std::string(1, '\x05')},
           {"%-5", "%-5"},
           {"%2B7", "+7"},
           {"%%41", "%A"},
           {"100%", "100%"},
       }) {
    EXPECT_EQ(percent_decode(c.in), c.out) << c.in;
  }
}

// error_response fills a JSON error body and its Content-Type. write_response sends the status
// line, then Content-Length and Connection: close, then the response's own headers in insertion
// order, then the body. The 28 is the byte count of {"error":"No such request."}. A false result
// from write_response is what the test expects of a completed write.
TEST(WriteResponse, HeadThenHeadersInOrderThenBody) {
  testing::ScriptedConnection connection("");
  ServiceResponse response = error_response(404, "No such request.");
  response.headers.push_back({"Vary", "Origin"});
  ASSERT_FALSE(write_response(connection, response, platform::deadline_after(milliseconds(10))));
  EXPECT_EQ(connection.written,
            "HTTP/1.1 404 Not Found\r\nContent-Length: 28\r\nConnection: close\r\n"
            "Content-Type: application/json; charset=utf-8\r\nVary: Origin\r\n\r\n"
            "{\"error\":\"No such request.\"}");
}

// Codes outside the table, including 500 and 201, get the reason Error. A response with no headers
// and an empty body still carries Content-Length: 0 and Connection: close.
TEST(WriteResponse, ReasonPhrases) {
  for (auto [status, reason] :
       std::vector<std::pair<std::uint16_t, std::string>>{{200, "OK"},
                                                          {204, "No Content"},
                                                          {400, "Bad Request"},
                                                          {403, "Forbidden"},
                                                          {404, "Not Found"},
                                                          {415, "Unsupported Media Type"},
                                                          {503, "Service Unavailable"},
                                                          {500, "Error"},
                                                          {201, "Error"}}) {
    EXPECT_EQ(reason_phrase(status), reason) << status;
  }
  testing::ScriptedConnection connection("");
  ASSERT_FALSE(
      write_response(connection, {204, {}, {}}, platform::deadline_after(milliseconds(10))));
  EXPECT_EQ(connection.written,
            "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace vesk::service
