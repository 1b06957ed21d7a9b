/*
 * Tests the loopback callback that ends a browser sign-in: the fixed HTTP pages it answers with,
 * the parsing of a request line's query, and the JSON form of a callback. It also tests the
 * listener's wait end to end over real sockets. The fixture opens a listener in SetUp and hands it
 * to await_browser_callback on a background thread; each case then talks to the port with raw
 * clients and collects the wait's result. The last tests check the proof key's forms, the escaping
 * of the authorize address and the order in which code_from_callback checks a callback.
 */
#include "vesk/signin/callback_listener.hpp"

#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "vesk/signin/pkce.hpp"
#include "vesk/testing/raw_client.hpp"

namespace vesk::signin {
namespace {

using testing::RawClient;
using testing::round_trip;

// Reads a golden file whole and in binary, so its CR LF line ends stay. A missing file gives an
// empty string, which then fails the comparison.
std::string Golden(const std::string& name) {
  std::ifstream in(std::string(VESK_GOLDEN_DIR) + "/" + name, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A minimal GET with CR LF line ends and the blank line that ends the head.
std::string Request(std::string_view target) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
}

TEST(CallbackPageTest, AnswersAreByteForByteTheGoldenOnes) {
  const std::string signed_in = Golden("signed_in_page.http");
  const std::string stopped = Golden("stopped_page.http");
  // Checking the declared lengths catches a golden file whose body was edited without its header.
  EXPECT_NE(signed_in.find("\r\nContent-Length: 451\r\n"), std::string::npos);
  EXPECT_NE(stopped.find("\r\nContent-Length: 434\r\n"), std::string::npos);
  EXPECT_EQ(callback_answer(true), signed_in);
  EXPECT_EQ(callback_answer(false), stopped);
}

TEST(ParseCallbackRequestTest, DecodesTheQueryOfTheTarget) {
  const std::string euro = "\xE2\x82\xAC";
  const std::string replacement = "\xEF\xBF\xBD";
  struct Case {
    std::string line;
    Callback expected;
  };
  // Each expected Callback lists code, state and error in that order. The rows show the rules. A
  // repeated name keeps its last value. Names match only in lower case and are not decoded, and a
  // name without '=' is ignored. Only the first '=' splits. '+' becomes a space, and malformed
  // escapes are kept literally. Hex digits may be lower case, and decoded bytes that are not UTF-8
  // become U+FFFD. Blanks around the method and target do not matter, and a missing CR LF is
  // accepted.
  const Case cases[] = {
      {"GET /callback?code=c1&state=s1 HTTP/1.1\r\n", {"c1", "s1", {}}},
      {"GET /callback?error=Access+denied%21 HTTP/1.1\r\n", {{}, {}, "Access denied!"}},
      {"GET /callback?code=c&error=no HTTP/1.1\r\n", {"c", {}, "no"}},
      {"GET /callback?code=&state=s HTTP/1.1\r\n", {"", "s", {}}},
      {"GET /callback?code=first&code=second HTTP/1.1\r\n", {"second", {}, {}}},
      {"GET /callback?CODE=x&code&Code=y HTTP/1.1\r\n", {}},
      {"GET /callback?state=a=b&other=1 HTTP/1.1\r\n", {{}, "a=b", {}}},
      {"GET /callback?code=%zz%4 HTTP/1.1\r\n", {"%zz%4", {}, {}}},
      {"GET /callback?code=50% HTTP/1.1\r\n", {"50%", {}, {}}},
      {"GET /callback?code=%E2%82%AC HTTP/1.1\r\n", {euro, {}, {}}},
      {"GET /callback?code=%FF HTTP/1.1\r\n", {replacement, {}, {}}},
      {"GET /callback?code=%c3%a9 HTTP/1.1\r\n", {"\xC3\xA9", {}, {}}},
      // Names are not decoded; the method and the path play no part.
      {"GET /callback?c%6Fde=x HTTP/1.1\r\n", {}},
      {"POST /elsewhere?code=p HTTP/1.1\r\n", {"p", {}, {}}},
      {"  GET \t /?state=s   HTTP/1.1", {{}, "s", {}}},
      {"GET /callback HTTP/1.1\r\n", {}},
      {"GET", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_callback_request(c.line), c.expected) << c.line;
  }
}

// All three members are always written, in the order code, state, error, with null for an absent
// one; the quote in the code is escaped.
TEST(CallbackJsonTest, MembersInOrderAndNullWhenAbsent) {
  EXPECT_EQ(write_lossy_json(callback_json({"c\"1", {}, {}})),
            R"({"code":"c\"1","state":null,"error":null})");
  EXPECT_EQ(write_lossy_json(callback_json({{}, "s", "e"})),
            R"({"code":null,"state":"s","error":"e"})");
}

// A listener and a wait on it in the background, with limits that keep each
// case short.
class CallbackListenerTest : public ::testing::Test {
 protected:
  // A failed open stops the test here, before any case uses port_.
  void SetUp() override {
    auto opened = listen_for_sign_in();
    ASSERT_TRUE(opened) << opened.error().text;
    port_ = opened->port;
    listener_ = std::move(opened->listener);
  }

  void StartWait(CallbackLimits limits) {
    // The listener is moved into the task, which leaves listener_ empty. StartWait can therefore
    // be called only once per test, and from then on the wait owns the socket.
    wait_ = std::async(std::launch::async, [listener = std::move(listener_), limits]() mutable {
      return await_browser_callback(std::move(listener), limits);
    });
  }
  // The long deadline means only the requests end the wait, and the short read timeout means a
  // silent client is given up quickly.
  void StartWait() {
    CallbackLimits limits;
    limits.deadline = std::chrono::seconds(30);
    limits.read_timeout = std::chrono::milliseconds(300);
    StartWait(limits);
  }
  // Blocks until the wait ends; get may be called only once on the future.
  Result<Callback> WaitResult() { return wait_.get(); }
  bool StillWaiting() {
    // A zero-length wait_for only polls, so this never blocks.
    return wait_.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready;
  }

  std::uint16_t port_ = 0;
  std::unique_ptr<platform::CallbackListener> listener_;
  std::future<Result<Callback>> wait_;
};

TEST_F(CallbackListenerTest, CodeAndStateEndTheWaitWithTheSignedInPage) {
  StartWait();
  EXPECT_EQ(round_trip(port_, Request("/callback?code=abc&state=xyz")),
            Golden("signed_in_page.http"));
  auto callback = WaitResult();
  ASSERT_TRUE(callback) << callback.error().text;
  EXPECT_EQ(*callback, (Callback{"abc", "xyz", {}}));
  // The listener is closed once the wait ends: the port answers no more.
  EXPECT_FALSE(RawClient(port_).connected());
}

TEST_F(CallbackListenerTest, AFaviconGetsTheStoppedPageAndTheWaitGoesOn) {
  StartWait();
  // Requests with neither a code nor an error get the stopped page and leave the wait running. The
  // third request, carrying an error and a state, also gets the stopped page but ends the wait.
  EXPECT_EQ(round_trip(port_, Request("/favicon.ico")), Golden("stopped_page.http"));
  EXPECT_EQ(round_trip(port_, Request("/callback?state=s")), Golden("stopped_page.http"));
  EXPECT_TRUE(StillWaiting());
  EXPECT_EQ(round_trip(port_, Request("/callback?error=Access+denied%21&state=s")),
            Golden("stopped_page.http"));
  auto callback = WaitResult();
  ASSERT_TRUE(callback);
  EXPECT_EQ(*callback, (Callback{{}, "s", "Access denied!"}));
}

TEST_F(CallbackListenerTest, AnEmptyCodeStillEndsTheWaitWithTheSignedInPage) {
  StartWait();
  // An empty code still counts as present and ends the wait; refusing it is left to
  // code_from_callback.
  EXPECT_EQ(round_trip(port_, Request("/callback?code=&state=s")), Golden("signed_in_page.http"));
  auto callback = WaitResult();
  ASSERT_TRUE(callback);
  EXPECT_EQ(*callback, (Callback{"", "s", {}}));
}

// A browser's idle pre-connection, or any local process that connects and
// says nothing or no UTF-8, must not end the person's sign-in.
TEST_F(CallbackListenerTest, SilentAndGarbledConnectionsAreDroppedAlone) {
  StartWait();
  // This client connects and sends nothing. The wait must drop it after the read timeout rather
  // than block on it.
  RawClient silent(port_);
  ASSERT_TRUE(silent.connected());
  RawClient garbled(port_);
  garbled.send_bytes("GET /callback?code=\xFF\xFE HTTP/1.1\r\n\r\n");
  // Both connections are closed without any answer, and neither ends the wait.
  EXPECT_EQ(silent.read_all(), "");
  EXPECT_EQ(garbled.read_all(), "");
  EXPECT_TRUE(StillWaiting());
  EXPECT_EQ(round_trip(port_, Request("/callback?code=c&state=s")), Golden("signed_in_page.http"));
  auto callback = WaitResult();
  ASSERT_TRUE(callback) << callback.error().text;
  EXPECT_EQ(callback->code, "c");
}

// Another user of this computer who read the authorize address (the opener's
// command line shows it) and fetched a code for its challenge is dropped
// unanswered: the wait goes on, and the browser's own callback ends it.
TEST_F(CallbackListenerTest, AnotherUsersCallbackIsDroppedAndTheWaitGoesOn) {
  // Runs only as root, which setpriv needs in order to run curl under the nobody account.
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  StartWait();
  const std::string address = "http://127.0.0.1:" + std::to_string(port_);
  const std::string curl =
      "setpriv --reuid=nobody --regid=nogroup --clear-groups "
      "curl -sS --max-time 10 -o /dev/null -w '%{http_code}' ";
  // With -w, curl prints the HTTP status, and 000 means no response came back. Stderr is merged so
  // that curl's own errors land in `seen` too.
  FILE* other =
      ::popen((curl + "'" + address + "/callback?code=theirs&state=s' 2>&1").c_str(), "r");
  ASSERT_NE(other, nullptr);
  std::string seen;
  char buffer[512];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, other)) seen.append(buffer, got);
  ::pclose(other);
  EXPECT_EQ(seen.find("You are"), std::string::npos) << seen;
  EXPECT_TRUE(seen.ends_with("000")) << seen;  // no answer at all
  // The dropped connection must leave the wait running, so that this process's own callback can
  // still end it.
  EXPECT_TRUE(StillWaiting());
  EXPECT_EQ(round_trip(port_, Request("/callback?code=mine&state=s")),
            Golden("signed_in_page.http"));
  auto callback = WaitResult();
  ASSERT_TRUE(callback) << callback.error().text;
  EXPECT_EQ(callback->code, "mine");
}

TEST_F(CallbackListenerTest, ARequestLineIsCutAt8192Bytes) {
  StartWait();
  const std::string head = "GET /callback?state=s&code=";
  // The query runs 9000 bytes past its head, well over the 8192-byte limit.
  const std::string line = head + std::string(9000, 'a') + " HTTP/1.1\r\n\r\n";
  RawClient client(port_);
  client.send_bytes(line);
  (void)client.read_all();
  auto callback = WaitResult();
  ASSERT_TRUE(callback) << callback.error().text;
  // The line is cut inside the code. The 27-byte head leaves 8192 - 27 = 8165 'a's.
  EXPECT_EQ(callback->code, std::string(8192 - head.size(), 'a'));
}

TEST_F(CallbackListenerTest, NobodyComingBackEndsAtTheDeadline) {
  CallbackLimits limits;
  // Only the deadline is shortened here; no client ever connects.
  limits.deadline = std::chrono::milliseconds(300);
  StartWait(limits);
  auto callback = WaitResult();
  ASSERT_FALSE(callback);
  EXPECT_EQ(callback.error().text, "Sign-in timed out. Nothing was changed.");
  // The port is closed after a timeout as well.
  EXPECT_FALSE(RawClient(port_).connected());
}

// Only this computer may reach the port: the system's own table of listening
// sockets shows it on 127.0.0.1 and on no other address.
TEST_F(CallbackListenerTest, ListensOn127001Only) {
  // ss -ltnH lists listening TCP sockets without a header row; the fourth column holds the local
  // address and port.
  FILE* table = ::popen("ss -ltnH", "r");
  ASSERT_NE(table, nullptr);
  std::string text;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, table)) text.append(buffer, got);
  ::pclose(table);
  // The trailing space stops port 432 from matching rows for port 4321.
  const std::string end = ":" + std::to_string(port_) + " ";
  std::istringstream rows(text);
  int seen = 0;
  for (std::string row; std::getline(rows, row);) {
    if (row.find(end) == std::string::npos) continue;
    std::istringstream fields(row);
    std::string state, receive, send, local;
    fields >> state >> receive >> send >> local;
    // Keeps rows whose local port is exactly this one, whatever the address, including IPv6 forms
    // such as [::]:4321. Each kept row must be on 127.0.0.1.
    if (local.substr(local.rfind(':')) != end.substr(0, end.size() - 1)) continue;
    EXPECT_EQ(local, "127.0.0.1" + end.substr(0, end.size() - 1)) << row;
    ++seen;
  }
  // Exactly one listening socket on this port, so there is none on another address.
  EXPECT_EQ(seen, 1) << text;
}

// 43 and 22 are the unpadded base64url lengths of 32 and 16 random bytes; the challenge, a 32-byte
// digest, is 43 characters as well.
TEST(ProofKeyTest, VerifierChallengeAndStateHaveTheirForms) {
  auto key = make_proof_key();
  ASSERT_TRUE(key);
  EXPECT_EQ(key->verifier.size(), 43u);
  EXPECT_EQ(key->challenge, challenge_for(key->verifier));
  EXPECT_EQ(key->challenge.size(), 43u);
  auto state = make_sign_in_state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->size(), 22u);
  for (const std::string& text : {key->verifier, key->challenge, *state}) {
    EXPECT_EQ(
        text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
        std::string::npos)
        << text;
  }
  // SHA-256 of "abc", a known digest, with "-" and "_" in place of "+" and "/".
  EXPECT_EQ(challenge_for("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
}

// Every member is escaped, including the redirect with its ':' and '/'. '-' and '_' pass through
// unchanged.
TEST(ProofKeyTest, TheAuthorizeAddressEscapesEachMemberInOrder) {
  EXPECT_EQ(
      authorize_address("http://127.0.0.1:9", 4321, "Zavo on Linux x86_64", "cite", "ch-_", "st"),
      "http://127.0.0.1:9/account/authorize/?redirect=http%3A%2F%2F127.0.0.1%3A4321%2Fcallback"
      "&device=Zavo%20on%20Linux%20x86_64&app=cite&challenge=ch-_&state=st");
}

// The state decides before anything else: a stranger who guessed the port
// cannot put an error text in front of the person.
TEST(CodeFromCallbackTest, TheStateIsCheckedFirst) {
  struct Case {
    Callback callback;
    const char* expected;  // the code, or the sentence after "err "
  };
  // Once the state matches, an error wins over a code, and an empty code is treated like a missing
  // one.
  const Case cases[] = {
      {{"c", "s", {}}, "c"},
      {{"c", {}, {}}, "err That sign-in did not match the one this app started."},
      {{"c", "", {}}, "err That sign-in did not match the one this app started."},
      {{"c", "other", {}}, "err That sign-in did not match the one this app started."},
      {{{}, "other", "Injected text"}, "err That sign-in did not match the one this app started."},
      {{{}, {}, "Injected text"}, "err That sign-in did not match the one this app started."},
      {{"c", "s", "Access denied!"}, "err Access denied!"},
      {{"", "s", {}}, "err The browser came back without a code."},
      {{{}, "s", {}}, "err The browser came back without a code."},
  };
  for (const Case& c : cases) {
    auto code = code_from_callback(c.callback, "s");
    // A failing row is shown as the callback's JSON, where an absent member (null) differs visibly
    // from an empty one.
    EXPECT_EQ(code ? *code : "err " + code.error().text, c.expected)
        << write_lossy_json(callback_json(c.callback));
  }
}

}  // namespace
}  // namespace vesk::signin
