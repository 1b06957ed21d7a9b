/*
 * Drives each operation of a sync remote against answers scripted on the fake account server, and
 * compares a one-line description of each result with an expected string. The Describe overloads
 * turn a Result into its error sentence or a short summary, so one table of cases can cover
 * status, log and blob uploads and downloads, and the account's library list. Other tests check
 * the grammar of size headers, the headers and queries that requests carry, how the site and
 * library id are checked before anything is sent, the sentences for a stalled or unreachable
 * server, and the field order of a written listing. In the table test all cases share one remote,
 * and each case scripts the path that its operation then asks.
 */
#include <functional>

#include "sync_fixture.hpp"

// Every answer of the sync server as the protocol reads it: one table of
// scripted answers and what each operation makes of them.
namespace vesk::sync::testing {
namespace {

using fake::Reply;

class SyncProtocolTest : public SyncTest {};

// Gives the error text, or the quota used and the limit ("none" when absent), then each log and
// blob with its size in the maps' own order. The table's case with logs a to f comes out as "used
// 5 limit 9 log e=3 blob x=4", so the string shows exactly which entries the parser kept.
std::string Describe(const Result<RemoteStatus>& status) {
  if (!status) return status.error().text;
  std::string out = "used " + std::to_string(status->quota_used) + " limit " +
                    (status->quota_limit ? std::to_string(*status->quota_limit) : "none");
  for (const auto& [k, v] : status->logs) out += " log " + k + "=" + std::to_string(v);
  for (const auto& [k, v] : status->blobs) out += " blob " + k + "=" + std::to_string(v);
  return out;
}

// Any kind other than Stored prints as Mismatch, so a case expecting "Mismatch(0)" passes only
// when the kind is not Stored.
std::string Describe(const Result<LogAppend>& answer) {
  if (!answer) return answer.error().text;
  return (answer->kind == LogAppend::Kind::Stored ? "Stored(" : "Mismatch(") +
         std::to_string(answer->size) + ")";
}

std::string Describe(const Result<BlobAppend>& answer) {
  if (!answer) return answer.error().text;
  // The switch has no default, so a kind outside these four leaves it and falls through to the "?"
  // below.
  switch (answer->kind) {
    case BlobAppend::Kind::Exists:
      return "Exists";
    case BlobAppend::Kind::Stored:
      return "Stored(" + std::to_string(answer->size) + ")";
    case BlobAppend::Kind::Mismatch:
      return "Mismatch(" + std::to_string(answer->size) + ")";
    case BlobAppend::Kind::QuotaFull:
      return "QuotaFull(" + std::to_string(answer->used) + ", " + std::to_string(answer->limit) +
             ")";
  }
  return "?";
}

// Quotes the bytes so that an empty body shows as '' and not as nothing, as in "'' of
// 18446744073709551615".
std::string Describe(const Result<SizedBody>& body) {
  if (!body) return body.error().text;
  return "'" + body->bytes + "' of " + std::to_string(body->total);
}

// Listings are joined with no separator, and an empty list gives "", the same as the cases whose
// "libraries" is not an array.
std::string Describe(const Result<std::vector<LibraryListing>>& list) {
  if (!list) return list.error().text;
  std::string out;
  for (const auto& listing : *list) out += write_lossy_json(library_listing_json(listing));
  return out;
}

// The header name is the caller's, so a case can answer a log download with X-Blob-Size and check
// that it counts as a missing X-Log-Size.
Reply Sized(int status, std::string body, const char* header, std::string value) {
  Reply reply;
  reply.status = status;
  reply.content_type = "application/octet-stream";
  reply.body = std::move(body);
  reply.headers.emplace_back(header, std::move(value));
  return reply;
}

// Sets no content type and no headers, so the status and body alone decide each case.
Reply Raw(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

// Shaped like a blob name of 64 hex digits and an extension; it is not the digest of any bytes
// sent here.
const std::string kBlob = std::string(64, 'a') + ".pdf";

TEST_F(SyncProtocolTest, EveryAnswerGivesItsResultOrSentence) {
  enum Op { Status, UploadLog, DownloadLog, UploadBlob, DownloadBlob, List };
  struct Case {
    Op op;
    Reply reply;
    std::string expected;
  };
  // Shared openings of the sentences that the table expects.
  const std::string answered = kHost + " answered ";
  const std::string refused = kHost + " refused a sync request (";
  const std::string log_out = kHost + " left out X-Log-Size.";
  // Status reading tolerates bad JSON and drops ill-typed fields, giving "used 0 limit none",
  // while upload_log takes only a numeric "size". In the size header, "+40" is read as 40, while
  // "-40", "4e1" and 18446744073709551616 (one past the 64-bit maximum) are all refused.
  const std::vector<Case> cases = {
      // remote_status
      {Status, Raw(200, "{}"), "used 0 limit none"},
      {Status, Raw(200, "not json"), "used 0 limit none"},
      {Status,
       Raw(200, R"({"quota":{"used":5,"limit":9},"logs":{"a":-1,"b":1.5,"c":"7","d":null,"e":3,)"
                R"("f":1e2},"blobs":{"x":4}})"),
       "used 5 limit 9 log e=3 blob x=4"},
      {Status, Raw(200, R"({"quota":{"used":-5,"limit":"9"},"logs":[],"blobs":7})"),
       "used 0 limit none"},
      {Status, Raw(200, R"({"quota":{"used":18446744073709551615}})"),
       "used 18446744073709551615 limit none"},
      {Status, Raw(201, "{}"), answered + "201 Created to a sync request."},
      {Status, Raw(404, R"({"error":"no such library"})"),
       refused + "404 Not Found, no such library)."},
      {Status, Raw(401, R"({"error":"ignored"})"),
       "Your sign-in has ended. Sign in again to sync."},
      {Status, Raw(403, "{}"), answered + "403 Forbidden to a sync request."},
      {Status, Raw(599, "{}"), answered + "599 <unknown status code> to a sync request."},
      // upload_log: only 200 and 409 with a number "size"
      {UploadLog, Raw(200, R"({"size":12})"), "Stored(12)"},
      {UploadLog, Raw(200, R"({"size":"12"})"), answered + "200 OK to a sync request."},
      {UploadLog, Raw(409, R"({"size":0})"), "Mismatch(0)"},
      {UploadLog, Raw(409, "{}"), answered + "409 Conflict to a sync request."},
      {UploadLog, Raw(201, R"({"size":12})"), answered + "201 Created to a sync request."},
      {UploadLog, Raw(422, R"({"error":"x"})"),
       "A file changed on its way to the server and was not kept. Sync tries it again next time."},
      {UploadLog, Raw(500, R"({"error":""})"),
       answered + "500 Internal Server Error to a sync request."},
      {UploadLog, Raw(500, R"({"error":"busy"})"), refused + "500 Internal Server Error, busy)."},
      {UploadLog, Raw(503, ""), answered + "503 Service Unavailable to a sync request."},
      // download_log: any 2xx with a usable size header
      {DownloadLog, Sized(200, "a\n", "X-Log-Size", "+40"), "'a\n' of 40"},
      {DownloadLog, Sized(206, "a\n", "X-Log-Size", "2"), "'a\n' of 2"},
      {DownloadLog, Sized(200, "", "X-Log-Size", "18446744073709551615"),
       "'' of 18446744073709551615"},
      {DownloadLog, Sized(200, "a\n", "X-Log-Size", "-40"), log_out},
      {DownloadLog, Sized(200, "a\n", "X-Log-Size", "4e1"), log_out},
      {DownloadLog, Sized(200, "a\n", "X-Log-Size", "++40"), log_out},
      {DownloadLog, Sized(200, "a\n", "X-Log-Size", "+"), log_out},
      {DownloadLog, Sized(200, "a\n", "X-Log-Size", "18446744073709551616"), log_out},
      {DownloadLog, Sized(200, "a\n", "X-Blob-Size", "2"), log_out},
      {DownloadLog, Sized(404, "{}", "X-Log-Size", "2"),
       answered + "404 Not Found to a sync request."},
      // upload_blob, in the order the answers are tried
      {UploadBlob, Raw(200, R"({"exists":true,"size":5})"), "Exists"},
      {UploadBlob, Raw(200, R"({"exists":false,"size":5})"), "Stored(5)"},
      {UploadBlob, Raw(200, R"({"exists":1})"), answered + "200 OK to a sync request."},
      {UploadBlob, Raw(409, R"({"size":3})"), "Mismatch(3)"},
      {UploadBlob, Raw(413, R"({"error":"quota"})"), "QuotaFull(0, 0)"},
      {UploadBlob, Raw(413, R"({"error":"quota","used":7,"limit":8})"), "QuotaFull(7, 8)"},
      {UploadBlob, Raw(413, R"({"error":"Quota"})"), refused + "413 Payload Too Large, Quota)."},
      {UploadBlob, Raw(422, R"({"error":"digest"})"),
       "A file changed on its way to the server and was not kept. Sync tries it again next time."},
      // download_blob: 206 is as good as 200
      {DownloadBlob, Sized(206, "xyz", "X-Blob-Size", "9"), "'xyz' of 9"},
      {DownloadBlob, Sized(200, "xyz", "X-Log-Size", "9"), kHost + " left out X-Blob-Size."},
      // list_account_libraries
      {List,
       Raw(200, R"({"libraries":[{"id":"L1"},{"name":"only"},3,)"
                R"({"id":"L2","name":"Two","bytes":2048},{"id":5}]})"),
       R"({"id":"L1","name":"","bytes":0}{"id":"L2","name":"Two","bytes":2048})"},
      {List, Raw(200, R"({"libraries":{"id":"L1"}})"), ""},
      {List, Raw(200, "[]"), ""},
      {List, Raw(201, R"({"libraries":[{"id":"L1"}]})"),
       answered + "201 Created to a sync request."},
  };
  // One remote serves every case; each script replaces the answer at the exact path that the next
  // call uses.
  auto remote = Remote();
  for (const Case& c : cases) {
    std::string got;
    switch (c.op) {
      case Status:
        server_->script(LibPath(), c.reply);
        got = Describe(remote->remote_status());
        break;
      case UploadLog:
        // Uploads and downloads of a log share one path, so the same script serves both
        // operations.
        server_->script(LibPath("log/" + kOther + "/"), c.reply);
        got = Describe(remote->upload_log(kOther, 0, "a\n"));
        break;
      case DownloadLog:
        server_->script(LibPath("log/" + kOther + "/"), c.reply);
        got = Describe(remote->download_log(kOther, 0));
        break;
      case UploadBlob:
        server_->script(LibPath("blob/" + kBlob + "/"), c.reply);
        got = Describe(remote->upload_blob(kBlob, 0, 3, true, "abc"));
        break;
      case DownloadBlob:
        server_->script(LibPath("blob/" + kBlob + "/"), c.reply);
        got = Describe(remote->download_blob(kBlob, 0));
        break;
      case List:
        // The listing lives at the account-wide path, not under this library's prefix.
        server_->script("/api/sync/", c.reply);
        got = Describe(list_account_libraries(server_->site(), kToken));
        break;
    }
    EXPECT_EQ(got, c.expected) << "answer " << c.reply.status << " " << c.reply.body;
  }
}

// Accepted: at most one leading plus, then decimal digits only, leading zeros allowed, and a value
// that fits in 64 bits. "007" gives 7 and "18446744073709551615" gives UINT64_MAX; spaces, hex,
// exponents and one past the maximum all give nothing.
TEST_F(SyncProtocolTest, SizeHeaderGrammar) {
  struct Case {
    std::string value;
    std::optional<std::uint64_t> expected;
  };
  const std::vector<Case> cases = {
      {"0", 0},
      {"+40", 40},
      {"007", 7},
      {"18446744073709551615", UINT64_MAX},
      {"", {}},
      {"+", {}},
      {"-1", {}},
      {" 40", {}},
      {"40 ", {}},
      {"4 0", {}},
      {"4e1", {}},
      {"0x10", {}},
      {"++1", {}},
      {"18446744073709551616", {}},
      {"99999999999999999999", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_size_header(c.value), c.expected) << c.value;
}

TEST_F(SyncProtocolTest, RequestsCarryTheTokenAndOnlyTheirOwnHeaders) {
  auto remote = Remote();
  // 1048575 bytes of 'x' plus a line feed make a body of exactly 1 MiB, which the test then checks
  // carries no Expect header.
  ASSERT_TRUE(remote->upload_log(kOther, 0, std::string(1048575, 'x') + "\n").ok());
  ASSERT_TRUE(remote->download_log(kOther, 0).ok());
  auto requests = server_->requests();
  // Only the two calls above reach the server, so the POST is at index 0 and the GET at index 1.
  ASSERT_EQ(requests.size(), 2u);
  const auto& post = requests[0];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.path, LibPath("log/" + kOther + "/"));
  EXPECT_EQ(post.query, "offset=0");
  EXPECT_EQ(post.header("authorization"), "Bearer " + kToken);
  EXPECT_EQ(post.header("content-type"), "application/octet-stream");
  EXPECT_EQ(post.header("user-agent"), "VeskCite/0.8.0");
  EXPECT_EQ(post.header("expect"), std::nullopt);
  EXPECT_EQ(post.body.size(), 1048576u);
  const auto& get = requests[1];
  EXPECT_EQ(get.method, "GET");
  EXPECT_EQ(get.header("authorization"), "Bearer " + kToken);
  EXPECT_EQ(get.header("content-type"), std::nullopt);
  EXPECT_EQ(get.body, "");

  (void)remote->upload_blob(kBlob, 7, 9, true, "ab");
  EXPECT_EQ(server_->requests().back().query, "offset=7&size=9&final=1");
  (void)remote->upload_blob(kBlob, 0, 9, false, "ab");
  EXPECT_EQ(server_->requests().back().query, "offset=0&size=9");
}

TEST_F(SyncProtocolTest, SiteIsTrimmedAndTheLibraryIdCheckedBeforeAnythingIsSent) {
  auto plain = connect_sync_remote(server_->site(), library_.id, kToken);
  // Leading blanks and trailing slashes and spaces are removed from the site, so both prefixes
  // come out the same.
  auto padded = connect_sync_remote(" \t" + server_->site() + "// ", library_.id, kToken);
  ASSERT_TRUE(plain.ok() && padded.ok());
  EXPECT_EQ((*plain)->prefix(), server_->site() + "/api/sync/" + library_.id + "/");
  EXPECT_EQ((*padded)->prefix(), (*plain)->prefix());

  // Refused ids: a path climb, one too short, ones carrying a slash, query or fragment, 41
  // characters, an embedded NUL byte, and a non-ASCII letter.
  for (const std::string& id :
       std::vector<std::string>{"../../api/whoami", "abc", "0123456789/x", "0123456789?a=1",
                                "0123456789#x", std::string(41, 'a'),
                                std::string("01234\x00"
                                            "56789",
                                            11),
                                "01234567890é"}) {
    auto remote = connect_sync_remote(server_->site(), id, kToken);
    ASSERT_FALSE(remote.ok()) << id;
    EXPECT_TRUE(remote.error().text.ends_with(" is not a library id, so nothing was sent."))
        << remote.error().text;
  }
  // Forty letters are accepted, so 40 is the top length and 41 is one past it.
  EXPECT_TRUE(connect_sync_remote(server_->site(), std::string(40, 'Z'), kToken).ok());
  // Every connect above, refused or accepted, sent no request.
  EXPECT_EQ(server_->total(), 0);
}

TEST_F(SyncProtocolTest, NoAnswerGivesTheConnectionSentences) {
  // A port nobody listens on: the fake's own, once it has stopped.
  std::string site = server_->site();
  auto remote = Remote(std::chrono::milliseconds(1000));
  // Delays the status answer by 3000 ms, well past the remote's 1000 ms limit.
  server_->add_fault({"GET",
                      "/api/sync/",
                      0,
                      1,
                      fake::Fault::Action::Delay,
                      {},
                      {},
                      std::chrono::milliseconds(3000)});
  EXPECT_EQ(Describe(remote->remote_status()), kHost + " took too long to answer." + kSafe);
  // After the stop nothing listens, so the same request now fails to connect instead of timing
  // out.
  server_->stop();
  EXPECT_EQ(Describe(remote->remote_status()), "Could not reach " + kHost + "." + kSafe);
  EXPECT_EQ(Describe(list_account_libraries(site, kToken)),
            "Could not reach " + kHost + "." + kSafe);
}

TEST_F(SyncProtocolTest, ListingIsWrittenInDeclaredOrder) {
  // The fields come out as id, name and bytes in that order; the quote is escaped, the letters
  // outside ASCII stay as they are, and the 64-bit maximum is written as an exact integer.
  EXPECT_EQ(
      write_lossy_json(library_listing_json({"Lib1", "Ünïcode \"q\"", 18446744073709551615u})),
      R"({"id":"Lib1","name":"Ünïcode \"q\"","bytes":18446744073709551615})");
}

}  // namespace
}  // namespace vesk::sync::testing
