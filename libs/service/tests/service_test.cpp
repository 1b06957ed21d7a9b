// The running service, driven the way clients drive it: raw sockets and curl.
#include <iostream>
#include <thread>

#include "service_test_support.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/service/messages.hpp"
#include "vesk/service/routing.hpp"

namespace vesk::service {
namespace {

using std::chrono::milliseconds;
using testing::curl;
using testing::person;
using testing::ProgramRun;
using testing::round_trip;
using testing::work_fields;

// The exact bytes of the service's 404 reply, compared byte for byte by several tests.
// Content-Length 28 is the length of the JSON body that ends the string.
const std::string kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 28\r\nConnection: close\r\n"
    "Content-Type: application/json; charset=utf-8\r\n\r\n{\"error\":\"No such request.\"}";

// The body the service is expected to send for an error sentence. Building it with the same JSON
// writer keeps the comparison independent of key order and escaping.
std::string Error(std::string_view sentence) {
  return write_lossy_json(Json::object({{"error", std::string(sentence)}}));
}

// The body and the status curl printed after it.
std::pair<std::string, std::string> Split(const ProgramRun& run) {
  // curl's `-w "\n%{http_code}"` puts the status after the last newline, so rfind keeps any
  // newlines inside the body. With no newline at all, the body is empty and the whole output is
  // taken as the status. For example, "{}\n200" splits into {"{}", "200"}.
  auto line = run.out.rfind('\n');
  if (line == std::string::npos) return {"", run.out};
  return {run.out.substr(0, line), run.out.substr(line + 1)};
}

// Each test gets a fresh scratch library. port_ stays 0 until Start launches a service in this
// process that opens that library.
class ServiceTest : public ::testing::Test {
 protected:
  // Tests that seed works call fixture_.add before Start. A default ServiceLimits gives the real
  // limits, the ones the later timeout tests rely on.
  void Start(ServiceLimits limits = {}) {
    port_ = testing::start_test_service(fixture_.opener(), limits);
  }

  testing::FixtureLibrary fixture_;
  std::uint16_t port_ = 0;
};

TEST_F(ServiceTest, UnknownPathGetsExactlyTheNotFoundBytes) {
  Start();
  // The Host header names a port other than port_, yet the unknown path still gets the plain 404.
  // The exchange must end with a clean close.
  auto seen = round_trip(port_, "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1:23129\r\n\r\n");
  EXPECT_TRUE(seen.closed);
  EXPECT_EQ(seen.reply, kNotFound);
}

TEST_F(ServiceTest, AccessTableByCurl) {
  Start();
  struct Case {
    std::vector<std::string> options;
    std::string path;
    std::string status;
    // A body left empty in a case skips the body check, so only the status is compared.
    std::string body;  // empty: any
  };
  const std::string loopback = Error(kNotLoopbackHost);
  // Expectations in this table: "LOCALHOST" and a bare "[::1]" are refused while "[::1]" with a
  // port and "localhost" pass. `Origin;` makes curl send the header with an empty value, which
  // still counts as present and is refused. A text/plain POST gets 415 even on an unknown path. A
  // lowercase "get", HEAD and a trailing slash all get 404.
  for (const Case& c : std::vector<Case>{
           {{"-H", "Host: LOCALHOST:23129"}, "/v1/status", "403", loopback},
           {{"-H", "Host: [::1]"}, "/v1/status", "403", loopback},
           {{"-H", "Host: [::1]:23129"}, "/v1/status", "200", ""},
           {{"-H", "Host: localhost"}, "/v1/styles", "200", ""},
           {{"-H", "Origin: https://evil.example"}, "/v1/status", "403", Error(kOriginRefused)},
           {{"-H", "Origin;"}, "/v1/status", "403", Error(kOriginRefused)},  // present, empty
           {{"-X", "POST", "-H", "Content-Type: text/plain", "--data", "{}"},
            "/v1/items",
            "415",
            Error(kNotJson)},
           {{"-X", "POST", "-H", "Content-Type: text/plain", "--data", "{}"},
            "/nothing",
            "415",
            Error(kNotJson)},
           {{"-X", "get"}, "/v1/status", "404", Error(kNoSuchRequest)},
           {{"-I"}, "/v1/status", "404", ""},  // HEAD: curl shows the head, not the body
           {{}, "/v1/status/", "404", Error(kNoSuchRequest)},
       }) {
    auto [body, status] = Split(curl(port_, c.path, c.options));
    std::string label;
    // The options are joined into a label so that a failing case can be told apart in the test
    // output.
    for (const std::string& o : c.options) label += o + " ";
    EXPECT_EQ(status, c.status) << label << c.path;
    if (!c.body.empty()) {
      EXPECT_EQ(body, c.body) << label << c.path;
    }
  }

  // The preflight of an allowed page: 204, no body, the five headers in order.
  ProgramRun preflight =
      curl(port_, "/v1/items", {"-i", "-X", "OPTIONS", "-H", "Origin: https://localhost:3000"});
  EXPECT_EQ(preflight.exit_code, 0) << preflight.err;
  std::string head = preflight.out;
  // `-i` makes curl print the head before the body, so everything up to the first blank line is
  // the reply head.
  head = head.substr(0, head.find("\r\n\r\n"));
  EXPECT_EQ(head,
            "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n"
            "Access-Control-Allow-Origin: https://localhost:3000\r\nVary: Origin\r\n"
            "Access-Control-Allow-Methods: GET, POST, OPTIONS\r\n"
            "Access-Control-Allow-Headers: Content-Type\r\n"
            "Access-Control-Allow-Private-Network: true");
  // The preflight has no body, so the blank line ending the head is followed directly by the `-w`
  // newline and the status 204.
  EXPECT_TRUE(preflight.out.ends_with("\r\n\r\n\n204")) << preflight.out;
}

TEST_F(ServiceTest, WorksAndItemsByCurl) {
  // Two Smith works from 2019 and 2020 give the search cases something to tell apart.
  const std::string a = fixture_.add(work_fields(Json::array({person("Smith")}), 2019, "Old"));
  const std::string b = fixture_.add(work_fields(Json::array({person("Smith")}), 2020, "New"));
  // Two works with the same DOI, merged below, test that a merged-away id is still served.
  const std::string kept =
      fixture_.add(work_fields(Json::array({person("Ash")}), 2000, "Pair", {{"DOI", "10.1/pair"}}));
  const std::string folded =
      fixture_.add(work_fields(Json::array({person("Ash")}), 2000, "Pair", {{"DOI", "10.1/pair"}}));
  fixture_.merge(kept, folded);
  // Which of the two ids the later request uses is decided by string order. That id is expected to
  // come back as an item carrying the shared DOI.
  const std::string survivor = std::min(kept, folded), other = std::max(kept, folded);
  const std::string trashed = fixture_.add(work_fields(Json::array({person("Smith")}), 2020, "X"));
  fixture_.trash(trashed);
  // Sixty fillers push the total past the 50 works the default page holds, so the limit cases can
  // see the cap.
  for (int i = 0; i < 60; ++i) {
    fixture_.add(
        work_fields(Json::array({person("Filler")}), 1990 + i % 20, "F" + std::to_string(i)));
  }
  Start();

  // Returns the ids in reply order, or an empty list when the body is not JSON.
  auto works = [&](const std::string& query) {
    ProgramRun run = curl(port_, "/v1/works?" + query);
    auto json = read_json(Split(run).first);
    std::vector<std::string> ids;
    if (json) {
      for (const Json& summary : json->at("works")) ids.push_back(summary["id"]);
    }
    return ids;
  };
  // The `+` decodes to a space, giving two terms; only b is both Smith and 2020. "mit" matches
  // inside "Smith", so both a and b come back, a first.
  EXPECT_EQ(works("q=smith+2020"), std::vector<std::string>{b});
  EXPECT_EQ(works("q=mit"), (std::vector<std::string>{a, b}));
  // Expected results: a limit of 0 still yields 1, and a non-number falls back to 50. %2B decodes
  // to "+", so "+7" is read as 7. A bare "+" decodes to a space, and " 7" falls back to 50.
  EXPECT_EQ(works("limit=0").size(), 1u);
  EXPECT_EQ(works("limit=abc").size(), 50u);
  EXPECT_EQ(works("limit=%2B7").size(), 7u);
  EXPECT_EQ(works("limit=+7").size(), 50u);  // a bare plus sign is a space
  // The named ids come first, in the order given, followed by a page of 50. That makes 52, with a
  // not repeated within the page.
  const std::vector<std::string> chosen = works("ids=" + b + "," + a);
  ASSERT_EQ(chosen.size(), 52u);
  EXPECT_EQ(chosen[0], b);
  EXPECT_EQ(chosen[1], a);
  EXPECT_EQ(std::count(chosen.begin(), chosen.end(), a), 1);

  // Asks for the merged-away id and the trashed one. The first comes back with the shared DOI
  // under the id that was asked for; the trashed one is listed as unknown.
  ProgramRun items = curl(port_, "/v1/items",
                          {"-H", "Content-Type: application/json", "--data",
                           "{\"ids\": [\"" + other + "\", \"" + trashed + "\"]}"});
  auto [body, status] = Split(items);
  EXPECT_EQ(status, "200");
  auto json = read_json(body);
  ASSERT_TRUE(json.ok()) << body;
  ASSERT_EQ(json->at("items").size(), 1u);
  EXPECT_EQ(json->at("items")[0]["id"], other);
  EXPECT_EQ(json->at("items")[0]["csl"]["DOI"], "10.1/pair");
  EXPECT_EQ(json->at("unknown"), Json::array({trashed}));
}

TEST_F(ServiceTest, DocumentRequestsByCurl) {
  Start();
  auto post = [&](const std::string& path, const std::string& body) {
    return Split(curl(port_, path, {"-H", "Content-Type: application/json", "--data", body}));
  };
  // Rendering no groups still returns every key, with empty arrays and noteStyle false.
  EXPECT_EQ(post("/v1/render", R"({"groups":[],"style":"apa"})"),
            std::make_pair(std::string(R"({"bibliography":[],"citations":[],"citationsHtml":[],)"
                                       R"("missing":[],"noteStyle":false})"),
                           std::string("200")));
  // An id the library does not hold is reported as missing, with a null libraryId.
  EXPECT_EQ(
      post("/v1/standing", R"({"items":[{"id":"x","csl":{}}]})"),
      std::make_pair(std::string(R"({"works":[{"id":"x","libraryId":null,"standing":"missing"}]})"),
                     std::string("200")));
}

// Twenty clients add at once; every request is answered, the library counts
// every work, and each log line is whole.
TEST_F(ServiceTest, ParallelAddsLeaveEveryLogLineWhole) {
  Start();
  // Titles of 4000 characters make each logged change long, so interleaved writes would show up as
  // broken lines.
  const std::string long_title(4000, 't');
  for (int i = 0; i < 20; ++i) {
    Json items = Json::array();
    for (int j = 0; j < 5; ++j) {
      items.push_back({{"id", "http://zotero.org/users/1/items/" + std::to_string(i * 5 + j)},
                       {"csl", work_fields(Json::array({person("Many")}), 2000 + j, long_title)}});
    }
    // Each request body goes into its own file because curl reads it back with `--data-binary
    // @file`.
    std::ofstream(fixture_.folder() / ("add-" + std::to_string(i) + ".json"))
        << Json{{"items", items}}.dump();
  }
  // xargs runs all twenty curls at once. Each prints only its status code, so the output is one
  // line per request.
  ProgramRun run = testing::run_program(
      {"sh", "-c",
       "seq 0 19 | xargs -P 20 -I{} curl -sS --max-time 60 -o /dev/null -w '%{http_code}\\n' "
       "-H 'Content-Type: application/json' --data-binary @" +
           (fixture_.folder() / "add-{}.json").string() +
           " http://127.0.0.1:" + std::to_string(port_) + "/v1/add"});
  std::string expected;
  // All twenty lines are the same, so the order in which the requests finish does not matter.
  for (int i = 0; i < 20; ++i) expected += "200\n";
  EXPECT_EQ(run.out, expected) << run.err;

  auto status = read_json(Split(curl(port_, "/v1/status")).first);
  ASSERT_TRUE(status.ok());
  // 100 is 20 requests times 5 items each.
  EXPECT_EQ(status->at("works"), 100);
  std::size_t lines = 0;
  // Every line of every log file must parse as JSON on its own, which a partly interleaved write
  // would break.
  for (const auto& file :
       std::filesystem::recursive_directory_iterator(fixture_.library_path() / "log")) {
    if (!file.is_regular_file()) continue;
    std::ifstream in(file.path());
    for (std::string line; std::getline(in, line);) {
      ++lines;
      EXPECT_TRUE(read_json(line).ok()) << file.path() << ": " << line.substr(0, 80);
    }
  }
  // Expects more than five log lines per added work.
  EXPECT_GT(lines, 100u * 5);
}

TEST_F(ServiceTest, TooLargeBodyIsClosedWithoutAReply) {
  Start();
  // 16777217 is 16 MiB plus one byte. Only "{}" is actually sent, so it is the announced length
  // alone that must end the connection.
  ProgramRun run = curl(
      port_, "/v1/items",
      {"-H", "Content-Type: application/json", "-H", "Content-Length: 16777217", "--data", "{}"});
  // In curl, exit code 52 means an empty reply and 56 a failure while receiving. Either one shows
  // the service closed without answering.
  EXPECT_TRUE(run.exit_code == 52 || run.exit_code == 56) << run.exit_code << " " << run.err;
  EXPECT_EQ(Split(run).first, "");
}

TEST_F(ServiceTest, LongHeaderLineIsClosedWithoutAReply) {
  Start();
  // An 8200-byte header value is expected to end the connection without any reply.
  auto seen = round_trip(port_, "GET /v1/status HTTP/1.1\r\nHost: localhost\r\nX: " +
                                    std::string(8200, 'a') + "\r\n\r\n");
  EXPECT_EQ(seen.reply, "");
  // One just within the limit is read.
  auto fits =
      round_trip(port_, "GET /nothing HTTP/1.1\r\nHost: localhost\r\nX: " + std::string(8187, 'a') +
                            "\r\n\r\n");
  EXPECT_TRUE(fits.reply.starts_with("HTTP/1.1 404 Not Found\r\n")) << fits.reply.substr(0, 40);
}

TEST_F(ServiceTest, IdleClientIsCutOffAfterTheReadTimeout) {
  Start();  // the real limits: 10 seconds
  const auto began = std::chrono::steady_clock::now();
  // Sends nothing and waits up to 30 seconds. The service must close on its own, with no bytes
  // sent.
  auto seen = round_trip(port_, "", std::chrono::seconds(30));
  const auto waited = std::chrono::steady_clock::now() - began;
  EXPECT_TRUE(seen.closed);
  EXPECT_EQ(seen.reply, "");
  // The 9500 ms lower bound leaves slack for timer rounding against the 10-second read timeout.
  EXPECT_GE(waited, std::chrono::milliseconds(9500));
}

TEST_F(ServiceTest, TricklingClientIsCutOffAtTheRequestDeadline) {
  ServiceLimits limits;
  // Each read is allowed 2 seconds, but the whole request only 1, so it is the request deadline
  // that must end this slow client.
  limits.read_timeout = milliseconds(2000);
  limits.request_deadline = milliseconds(1000);
  Start(limits);
  std::unique_ptr<platform::Connection> connection;
  ASSERT_FALSE(platform::connect_to_loopback(port_, connection));
  // The request is 152 bytes long. Sent one byte at a time, it cannot arrive whole within the
  // deadline.
  const std::string request =
      "GET /nothing HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + std::string(100, 'a') + "\r\n\r\n";
  // A byte every 50 ms keeps each read short, but the whole takes 7 seconds.
  bool cut = false;
  // A failed write means the service has already closed the connection.
  for (char c : request) {
    if (connection->write_all(std::string_view(&c, 1),
                              platform::deadline_after(milliseconds(500)))) {
      cut = true;
      break;
    }
    char byte;
    std::size_t got = 0;
    // A timed-out read is the normal pace. A read that succeeds means the service acted: a close
    // (0 bytes) is expected, while any byte at all would be a reply.
    if (!connection->read_some(&byte, 1, platform::deadline_after(milliseconds(50)), got)) {
      EXPECT_EQ(got, 0u) << "a reply to a request that missed its deadline";
      cut = true;
      break;
    }
  }
  // The service must have ended the connection before the whole request was sent.
  EXPECT_TRUE(cut);
}

TEST_F(ServiceTest, ClientStillSendingAfterTheReplyIsNotReset) {
  Start();
  std::unique_ptr<platform::Connection> connection;
  ASSERT_FALSE(platform::connect_to_loopback(port_, connection));
  // Bytes past the announced body are never read as the request, and some
  // arrive after the reply was sent: the client must still read that reply,
  // not find its connection reset.
  ASSERT_FALSE(connection->write_all(
      "GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n" +
          std::string(20000, 'z'),
      platform::deadline_after(milliseconds(2000))));
  // A reset would fail the second of these writes, if not the first.
  for (int i = 0; i < 2; ++i) {
    std::this_thread::sleep_for(milliseconds(150));
    EXPECT_FALSE(connection->write_all(std::string(20000, 'z'),
                                       platform::deadline_after(milliseconds(2000))));
  }
  std::string reply;
  char buffer[4096];
  // got starts at 1 only to enter the loop. The loop ends when a read returns 0 bytes at end of
  // stream, and any failure aborts the test.
  for (std::size_t got = 1; got > 0;) {
    ASSERT_FALSE(connection->read_some(buffer, sizeof buffer,
                                       platform::deadline_after(milliseconds(5000)), got));
    reply.append(buffer, got);
  }
  EXPECT_EQ(reply, kNotFound);
}

// The limit counts connections whose heads have come; those still sending
// theirs wait apart and hold no slot.
TEST_F(ServiceTest, ConnectionsBeyondTheLimitWaitTheirTurn) {
  ServiceLimits limits;
  // Two slots make it easy to fill every slot with clients that have sent complete heads.
  limits.max_connections = 2;
  Start(limits);
  auto connect = [&](std::string_view sent) {
    std::unique_ptr<platform::Connection> connection;
    EXPECT_FALSE(platform::connect_to_loopback(port_, connection));
    if (connection && !sent.empty()) {
      EXPECT_FALSE(connection->write_all(sent, platform::deadline_after(milliseconds(1000))));
    }
    return connection;
  };
  // True only when a single read within `wait` begins with the 404 status line.
  auto answered = [](platform::Connection& connection, milliseconds wait) {
    char buffer[512];
    std::size_t got = 0;
    return !connection.read_some(buffer, sizeof buffer, platform::deadline_after(wait), got) &&
           std::string(buffer, got).starts_with("HTTP/1.1 404 Not Found");
  };
  const std::string request = "GET /nothing HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // Two heads still coming, and two bodies still coming.
  auto idle1 = connect(""), idle2 = connect("GET /nothing HTTP/1.1\r\nHost: loc");
  auto first = connect(request);
  EXPECT_TRUE(answered(*first, milliseconds(5000))) << "heads still coming held the slots";
  const std::string slow_body =
      "POST /nothing HTTP/1.1\r\nHost: localhost\r\nContent-Length: 10\r\n\r\nx";
  // Both heads are complete, but each body has 1 of its 10 bytes. Both connections therefore hold
  // a slot while the service waits for the rest.
  auto busy1 = connect(slow_body), busy2 = connect(slow_body);
  // Gives the service time to read both heads before the third client arrives.
  std::this_thread::sleep_for(milliseconds(200));
  auto third = connect(request);
  EXPECT_FALSE(answered(*third, milliseconds(500))) << "served beyond the limit";
  // Closing one busy connection frees a slot, so third must now be answered.
  busy1.reset();
  EXPECT_TRUE(answered(*third, milliseconds(5000)));
}

// A byte a second from 200 clients, and another user's programs connecting
// as fast as they can, leave a request of the signed-in user answered at
// once: the heads wait apart from the slots, and refusals hold none.
TEST_F(ServiceTest, SlowHeadsAndAFloodOfRefusalsLeaveARequestAnsweredAtOnce) {
  Start();  // the real limits
  constexpr int kSlow = 200;
  // Two hundred connections that never finish their heads.
  std::vector<std::unique_ptr<platform::Connection>> slow(kSlow);
  for (auto& connection : slow) ASSERT_FALSE(platform::connect_to_loopback(port_, connection));
  std::atomic<bool> done{false};
  // Sends one byte of the head to every slow connection about once a second, eight bytes in all.
  // It checks `done` every 50 ms so that join does not wait out the full schedule.
  std::thread trickle([&] {
    const std::string head = "GET /v1/status HTTP/1.1\r\nHost: localhost\r\n";  // never ends
    for (std::size_t i = 0; i < 8 && !done; ++i) {
      for (auto& connection : slow) {
        (void)connection->write_all(head.substr(i, 1), platform::deadline_after(milliseconds(100)));
      }
      for (int step = 0; step < 20 && !done; ++step) std::this_thread::sleep_for(milliseconds(50));
    }
  });
  testing::OtherUserFlood flood(port_, std::chrono::seconds(5));
  // Lets the trickle and the flood get under way before measuring.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  milliseconds worst{0};
  // Ten requests, 200 ms apart. Each must get 200 OK, and the slowest one is kept for the final
  // check.
  for (int i = 0; i < 10; ++i) {
    const auto began = std::chrono::steady_clock::now();
    auto seen = round_trip(port_, "GET /v1/status HTTP/1.1\r\nHost: localhost\r\n\r\n",
                           std::chrono::seconds(20));
    const auto waited =
        std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - began);
    worst = std::max(worst, waited);
    EXPECT_TRUE(seen.reply.starts_with("HTTP/1.1 200 OK\r\n")) << seen.reply.substr(0, 40);
    std::this_thread::sleep_for(milliseconds(200));
  }
  // Waits for the flood programs first, then stops the trickle thread before joining it.
  const std::size_t refused = flood.finish();
  done = true;
  trickle.join();
  std::cout << "worst wait " << worst.count() << " ms under " << kSlow << " slow clients and "
            << refused << " refused connections\n";
  EXPECT_LT(worst, milliseconds(1000));
  // The refusal count means something only when the flood actually ran, which needs root.
  if (flood.running_as_other_user()) {
    EXPECT_GT(refused, 100u);
  }
}

// A body above what its endpoint needs is refused with 413 before any of it
// is read; the access checks still come first.
TEST_F(ServiceTest, ABodyLargerThanItsEndpointTakesIsRefusedBeforeItIsRead) {
  ServiceLimits limits;
  // The one-second read timeout ends the last case, whose body never arrives, quickly.
  limits.read_timeout = milliseconds(1000);
  Start(limits);
  struct Case {
    std::string head;
    std::uint64_t length;
    std::string expected;  // the start of the reply
  };
  const std::string too_large = "HTTP/1.1 413 Error\r\n";
  const std::string json = "Host: localhost\r\nContent-Type: application/json\r\n";
  // Expected per-endpoint limits: render refuses 8 MiB plus one byte, add refuses 16 MiB, items
  // refuses 1 MiB plus one byte, and a GET refuses 64 KiB plus one byte. A foreign Host gets 403
  // instead, because the access checks run first. Exactly 1 MiB to items is accepted, and then
  // waits for a body that never comes.
  for (const Case& c : std::vector<Case>{
           {"POST /v1/render HTTP/1.1\r\n" + json, 8 * 1024 * 1024 + 1, too_large},
           {"POST /v1/add HTTP/1.1\r\n" + json, 16 * 1024 * 1024, too_large},
           {"POST /v1/items HTTP/1.1\r\n" + json, 1024 * 1024 + 1, too_large},
           {"GET /v1/status HTTP/1.1\r\nHost: localhost\r\n", 64 * 1024 + 1, too_large},
           {"POST /v1/render HTTP/1.1\r\nHost: example.org\r\n", 8 * 1024 * 1024 + 1,
            "HTTP/1.1 403 Forbidden\r\n"},
           // Within the limit the body is read: here it never comes whole.
           {"POST /v1/items HTTP/1.1\r\n" + json, 1024 * 1024, ""},
       }) {
    auto seen =
        round_trip(port_, c.head + "Content-Length: " + std::to_string(c.length) + "\r\n\r\n{}",
                   std::chrono::seconds(15));
    // starts_with("") is always true, so for the empty case only the second clause checks
    // anything: that no reply came.
    EXPECT_TRUE(seen.reply.starts_with(c.expected) && (c.expected.empty() == seen.reply.empty()))
        << c.head << seen.reply.substr(0, 60);
  }
  // 9000000 is above 8388608, which is 8 MiB. The 413 body names that limit, and the allowed
  // Origin still gets its CORS header.
  auto seen =
      round_trip(port_, "POST /v1/render HTTP/1.1\r\n" + json +
                            "Origin: https://localhost:3000\r\nContent-Length: 9000000\r\n\r\n");
  EXPECT_EQ(testing::body_of(seen.reply),
            Error("The request is too large: at most 8388608 bytes can be sent here."));
  EXPECT_NE(seen.reply.find("\r\nAccess-Control-Allow-Origin: https://localhost:3000\r\n"),
            std::string::npos);
}

// Real documents fit: 2,000 citations of 2,000 works, each carrying a
// record of 3 KiB, an abstract among its fields.
TEST(BodyLimits, ADocumentOfTwoThousandCitationsFitsItsEndpoints) {
  // Two thousand records of about 3 KiB each come to roughly 6 MiB of JSON. Every request built
  // from them must stay under its endpoint's limit.
  Json items = Json::object(), groups = Json::array(), carried = Json::array();
  for (int i = 0; i < 2000; ++i) {
    const std::string id = "http://zotero.org/users/1234567/items/ITEM" + std::to_string(i);
    Json record = work_fields(Json::array({person("Author" + std::to_string(i), "Given")}), 2000,
                              "A title of some length, as titles go " + std::to_string(i),
                              {{"abstract", std::string(2600, 'a')},
                               {"container-title", "Journal of Things"},
                               {"DOI", "10.1000/" + std::to_string(i)}});
    items[id] = record;
    groups.push_back(Json::array({Json{{"id", id}, {"locator", "12-14"}, {"label", "page"}}}));
    carried.push_back({{"id", id}, {"csl", record}});
  }
  const auto size = [](const Json& body) { return static_cast<std::uint64_t>(body.dump().size()); };
  // Only the method and path are set, so body_limit is decided from the head alone.
  ServiceRequest head;
  head.method = "POST";
  for (const char* path : {"/v1/render", "/v1/standing", "/v1/add"}) {
    head.path = path;
    // Both the render-shaped body and the carried-items body must fit each of the three endpoints.
    EXPECT_GT(body_limit(head), size({{"groups", groups}, {"style", "apa"}, {"items", items}}));
    EXPECT_GT(body_limit(head), size({{"items", carried}}));
  }
  head.path = "/v1/items";
  Json ids = Json::array();
  for (const auto& [id, record] : items.items()) ids.push_back(id);
  EXPECT_GT(body_limit(head), size({{"ids", ids}}));
}

TEST_F(ServiceTest, ManyParallelClientsAreAllAnswered) {
  for (int i = 0; i < 20; ++i) fixture_.add(work_fields(Json::array({person("P")}), 2000, "T"));
  Start();
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 200; ++i) {
    // Capturing i by value lets odd-numbered clients search while even-numbered ones ask for
    // status. All 200 requests must get 200 OK.
    clients.emplace_back([&, i] {
      auto seen = round_trip(port_, std::string(i % 2 ? "GET /v1/works?q=p" : "GET /v1/status") +
                                        " HTTP/1.1\r\nHost: localhost\r\n\r\n");
      if (seen.reply.starts_with("HTTP/1.1 200 OK\r\n")) ++answered;
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(answered, 200);
}

TEST_F(ServiceTest, ClientsReadingWhileTheLibraryGrowsSeeItGrow) {
  Start();
  std::atomic<bool> writing{true};
  std::atomic<int> faults{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 8; ++c) {
    clients.emplace_back([&] {
      int seen = 0;
      while (writing) {
        auto json = read_json(testing::body_of(
            round_trip(port_, "GET /v1/status HTTP/1.1\r\nHost: localhost\r\n\r\n").reply));
        // A reply that fails to parse counts as -1, so it is recorded as a fault once any count
        // has been seen.
        const int works = json && json->contains("works") ? json->at("works").get<int>() : -1;
        if (works < seen) ++faults;
        seen = works;
      }
    });
  }
  // The adds go straight into the library through the fixture, not through the service. The
  // readers must still see the count only rise.
  for (int i = 0; i < 30; ++i) fixture_.add(work_fields(Json::array({person("W")}), 2000, "T"));
  writing = false;
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(faults, 0);
  auto json = read_json(testing::body_of(
      round_trip(port_, "GET /v1/status HTTP/1.1\r\nHost: localhost\r\n\r\n").reply));
  ASSERT_TRUE(json.ok());
  // After the writes, the service reports all 30 works added after it started.
  EXPECT_EQ(json->at("works"), 30);
}

TEST_F(ServiceTest, OnlyProgramsOfTheSameUserAreServed) {
  Start();
  auto [body, status] = Split(curl(port_, "/v1/styles"));
  EXPECT_EQ(status, "200");
  // Running curl under another user with setpriv needs root, so the rest of the test is skipped
  // otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "switching to another user needs root";
  ProgramRun other = curl(port_, "/v1/styles", {},
                          {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
  auto [other_body, other_status] = Split(other);
  // The other user's request is refused with 403 and the kOtherUser sentence.
  EXPECT_EQ(other_status, "403") << other.err;
  EXPECT_EQ(other_body, Error(kOtherUser));
}

TEST(ServiceStart, SecondServiceOnATakenPortFails) {
  testing::FixtureLibrary fixture;
  const std::uint16_t port = testing::start_test_service(fixture.opener());
  // A second service is started on the port the first one already holds.
  auto second = start_service(port, service_config(port));
  ASSERT_FALSE(second.ok());
  // The error names the address and the system's reason for the failure.
  EXPECT_EQ(print_cite_error(second.error()),
            "cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
  // The first one still answers.
  EXPECT_EQ(round_trip(port, "GET /nothing HTTP/1.1\r\nHost: localhost\r\n\r\n").reply, kNotFound);
}

}  // namespace
}  // namespace vesk::service
