/*
 * Runs whole syncs through the SyncTest fixture against a fake server. It checks how other
 * devices' logs come down and are appended, how attachment blobs move each way, and what disk
 * failures leave behind. Server faults replace a reply or run code in the middle of a request, so
 * a test can change a local log while its download is in flight. Requests and count_matching then
 * show which offsets and queries went out. One test runs two probe processes on one folder at
 * once, and the second suite installs a FaultyFileSystem for each test's scope.
 */
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "sync_fixture.hpp"
#include "vesk/platform/faulty_file_system.hpp"

// Other devices' logs come down under their file's lock, and blobs move both
// ways.
namespace vesk::sync::testing {
namespace {

using fake::Fault;
using fake::Reply;

class LibrarySyncTest : public SyncTest {
 protected:
  // A fault that runs `touch` on this computer's files while the server answers
  // the first download of a log, as another process would.
  void WhileDownloading(std::function<void()> touch) {
    // Matches by method and path part, so it fires on a GET of any device's log. The lambda is
    // handed the reply but leaves it alone.
    Fault fault;
    fault.method = "GET";
    fault.path_part = "/log/";
    fault.action = Fault::Action::Change;
    // touch is captured by value, so the fault keeps its own copy after WhileDownloading returns.
    fault.change = [touch](Reply&) { touch(); };
    server_->add_fault(fault);
  }
};

TEST_F(LibrarySyncTest, AnotherDevicesLogComesDownInThePiecesTheServerSends) {
  const std::string log = EntryLines(kOther, 50);
  PutServerLog(kOther, log);
  // A piece limit of 916 bytes holds 7 whole lines of 128 (896 bytes). So 50 lines (6400 bytes)
  // come down in the 8 GETs counted below.
  server_->set_sync_piece_limit(7 * 128 + 20);
  SyncOutcome outcome = SyncOk();
  EXPECT_EQ(outcome.received, 50u);
  EXPECT_EQ(ReadBytes(LogFile(kOther)), log);
  EXPECT_EQ(server_->count_matching("GET", "/log/"), 8);
  // Level: nothing more is asked for.
  EXPECT_EQ(SyncOk().received, 0u);
  // The count is still 8, so the level log asks for nothing.
  EXPECT_EQ(server_->count_matching("GET", "/log/"), 8);
}

TEST_F(LibrarySyncTest, ALocalFileThatGrewMeanwhileGetsOnlyTheTail) {
  const std::string log = EntryLines(kOther, 4);
  PutServerLog(kOther, log);
  WriteBytes(LogFile(kOther), log.substr(0, 128));
  // The local file grows from 1 line to 3 while the GET from offset 128 is answered. Only the
  // fourth line is appended, so received is 1.
  WhileDownloading([&] { WriteBytes(LogFile(kOther), log.substr(0, 3 * 128)); });
  SyncOutcome outcome = SyncOk();
  EXPECT_EQ(outcome.received, 1u);
  EXPECT_EQ(ReadBytes(LogFile(kOther)), log);
}

TEST_F(LibrarySyncTest, ALocalFileThatEndsMidLineOfTheServersCopyGetsNothing) {
  const std::string log = EntryLines(kOther, 4);
  PutServerLog(kOther, log);
  WriteBytes(LogFile(kOther), log.substr(0, 128));
  // "other\n" after the first line matches no line end of the server's copy. The sync fails and
  // leaves the local file exactly as the other writer left it.
  WhileDownloading([&] { WriteBytes(LogFile(kOther), log.substr(0, 128) + "other\n"); });
  EXPECT_EQ(SyncError(),
            kOther +
                "'s log on this computer changed while it was being downloaded, and no "
                "longer ends where a line of the server's copy ends. Nothing was "
                "added to it.");
  EXPECT_EQ(ReadBytes(LogFile(kOther)), log.substr(0, 128) + "other\n");
}

TEST_F(LibrarySyncTest, ALocalFileThatShrankMeanwhileRestartsFromItsLength) {
  const std::string log = EntryLines(kOther, 4);
  PutServerLog(kOther, log);
  WriteBytes(LogFile(kOther), log.substr(0, 2 * 128));
  // Shrinking from 2 lines to 1 makes a second GET from the new length 128, after the first from
  // 256. The 3 missing lines are then received.
  WhileDownloading([&] { WriteBytes(LogFile(kOther), log.substr(0, 128)); });
  SyncOutcome outcome = SyncOk();
  EXPECT_EQ(outcome.received, 3u);
  EXPECT_EQ(ReadBytes(LogFile(kOther)), log);
  auto gets = Requests("GET", "/log/");
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_EQ(gets[0].query, "offset=256");
  EXPECT_EQ(gets[1].query, "offset=128");
}

TEST_F(LibrarySyncTest, BlobsMoveByWhereTheyAre) {
  const std::string up = "only here", down = "only there", both = "on both", none = "nowhere";
  for (const auto& bytes : {up, both}) WriteBytes(BlobFile(BlobName(bytes)), bytes);
  for (const auto& bytes : {down, both}) PutServerBlob(BlobName(bytes), bytes + "");
  // The server's copy of `both` differs in size: sizes are not looked at.
  PutServerBlob(BlobName(both), "x");
  for (const auto& bytes : {up, down, both, none}) AttachHere(BlobName(bytes));

  // up is sent and down fetched. both is on both sides and gets no request, while none exists
  // nowhere and is only listed as missing, with no message.
  SyncOutcome outcome = SyncOk();
  EXPECT_EQ(outcome.files_sent, 1u);
  EXPECT_EQ(outcome.files_received, 1u);
  EXPECT_EQ(outcome.blobs_missing, (std::vector<std::string>{BlobName(none)}));
  EXPECT_EQ(outcome.message, std::nullopt);
  EXPECT_EQ(server_->sync_blob(kAccount, library_.id, BlobName(up)), up);
  EXPECT_EQ(ReadBytes(BlobFile(BlobName(down))), down);
  EXPECT_EQ(ReadBytes(BlobFile(BlobName(both))), both);
  EXPECT_EQ(server_->count_matching("", "/blob/" + BlobName(both)), 0);
  EXPECT_EQ(server_->count_matching("", "/blob/" + BlobName(none)), 0);
}

TEST_F(LibrarySyncTest, ABlobGoesUpInChunksAndResumesWhereTheServerSays) {
  const std::string bytes = Lines(10, 10);
  const std::string name = BlobName(bytes, "txt");
  WriteBytes(BlobFile(name), bytes);
  auto remote = Remote();
  // A blob whose first half the server already holds.
  ASSERT_TRUE(remote->upload_blob(name, 0, bytes.size(), false, bytes.substr(0, 50)).ok());
  auto sent = upload_blob_file(*remote, name, BlobFile(name), 30);
  ASSERT_TRUE(sent.ok()) << sent.error().text;
  EXPECT_EQ(sent->kind, BlobUpload::Kind::Sent);
  EXPECT_EQ(server_->sync_blob(kAccount, library_.id, name), bytes);
  std::vector<std::string> queries;
  for (const auto& r : Requests("POST", "/blob/")) queries.push_back(r.query);
  // The first query is the direct upload. The helper's own first chunk at 0 meets the server's 50
  // bytes, then sends 50 to 80 and 80 to 100 with final=1.
  EXPECT_EQ(queries,
            (std::vector<std::string>{"offset=0&size=100", "offset=0&size=100",
                                      "offset=50&size=100", "offset=80&size=100&final=1"}));
}

TEST_F(LibrarySyncTest, AMismatchAtTheBlobsLengthSendsOneEmptyLastChunk) {
  const std::string bytes = "the whole blob";
  const std::string name = BlobName(bytes);
  WriteBytes(BlobFile(name), bytes);
  Fault fault;
  fault.method = "POST";
  fault.path_part = "/blob/";
  // The first POST is told the server already holds all 14 bytes.
  fault.reply = Reply::json(409, {{"size", bytes.size()}});
  server_->add_fault(fault);
  // What a server that holds the whole blob answers to the empty chunk.
  fault.skip = 1;
  fault.reply = Reply::json(200, {{"size", bytes.size()}});
  server_->add_fault(fault);
  auto remote = Remote();
  auto sent = upload_blob_file(*remote, name, BlobFile(name), kSyncChunk);
  ASSERT_TRUE(sent.ok()) << sent.error().text;
  auto posts = Requests("POST", "/blob/");
  ASSERT_EQ(posts.size(), 2u);
  // The empty chunk starts at the blob's length, 14, and is marked final.
  EXPECT_EQ(posts[1].query, "offset=14&size=14&final=1");
  EXPECT_EQ(posts[1].body, "");
}

TEST_F(LibrarySyncTest, ADamagedBlobHereIsCountedMissingKeptAndPassedOver) {
  const std::string good = "a good file", damaged = "was changed after attaching";
  const std::string damaged_name = std::string(64, '0') + ".pdf";  // sorts first
  WriteBytes(BlobFile(damaged_name), damaged);
  WriteBytes(BlobFile(BlobName(good)), good);
  AttachHere(damaged_name);
  AttachHere(BlobName(good));
  // The good blob still goes up while the damaged one is listed missing, never posted, and kept as
  // it was.
  SyncOutcome outcome = SyncOk();
  EXPECT_EQ(outcome.files_sent, 1u);
  EXPECT_EQ(outcome.blobs_missing, (std::vector<std::string>{damaged_name}));
  EXPECT_EQ(server_->count_matching("POST", "/blob/" + damaged_name), 0);
  EXPECT_EQ(ReadBytes(BlobFile(damaged_name)), damaged);
}

TEST_F(LibrarySyncTest, TwoProcessesSyncingOneFolderAppendEachLineOnce) {
  const std::string log = EntryLines(kOther, 3000);
  const std::string blob = Lines(2000, 50);
  PutServerLog(kOther, log + AttachmentLine(kOther, 9, "att", BlobName(blob)));
  PutServerBlob(BlobName(blob), blob);
  // 3000-byte pieces make each process fetch the long log in many requests, so the two runs
  // overlap.
  server_->set_sync_piece_limit(3000);
  const fs::path out = dir_ / "out";
  // Each probe writes its JSON outcome to out/1 or out/2. The trailing wait makes system return
  // only after both have finished.
  std::string probe = std::string(VESK_SYNC_PROBE) + " '" + library_.path.string() + "' --site " +
                      server_->site() + " --token " + kToken;
  std::string command = probe + " > " + (out / "1").string() + " & " + probe + " > " +
                        (out / "2").string() + " & wait";
  fs::create_directories(out);
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::uint64_t received = 0, files = 0;
  for (const char* name : {"1", "2"}) {
    Json outcome = Json::parse(ReadBytes(out / name));
    ASSERT_TRUE(outcome.contains("received")) << outcome.dump();
    received += outcome["received"].get<std::uint64_t>();
    files += outcome["files_received"].get<std::uint64_t>();
  }
  EXPECT_EQ(ReadBytes(LogFile(kOther)), log + AttachmentLine(kOther, 9, "att", BlobName(blob)));
  // 3000 entry lines plus the attachment line come to 3001, counted once across both processes,
  // and the file holds each line once.
  EXPECT_EQ(received, 3001u);
  EXPECT_GE(files, 1u);
  EXPECT_EQ(ReadBytes(BlobFile(BlobName(blob))), blob);
  // Only the blob is in the folder, with no leftover file from either process.
  EXPECT_EQ(BlobFolder(), (std::vector<std::string>{BlobName(blob)}));
}

}  // namespace
}  // namespace vesk::sync::testing

namespace vesk::sync::testing {
namespace {

using platform::FaultyFileSystem;

class SyncDiskFaultsTest : public SyncTest {};

TEST_F(SyncDiskFaultsTest, AFullDiskWhileAppendingTakesThePartBack) {
  const std::string mine = EntryLines(kOther, 1);
  PutServerLog(kOther, EntryLines(kOther, 3));
  WriteBytes(LogFile(kOther), mine);
  FaultyFileSystem faulty;
  // The faulty file system serves every file call made while scope is alive.
  platform::ScopedFileSystem scope(faulty);
  faulty.fail_short_write();
  auto outcome = Sync();
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().kind, CiteError::Kind::Io);
  // The error is an Io kind naming the other device's log file and the disk-full reason.
  EXPECT_TRUE(outcome.error().text.ends_with(kOther + ".jsonl: No space left on device"))
      << outcome.error().text;
  // The part that was written is taken back, so the file holds only its own line, and the next
  // sync receives the 2 remaining lines.
  EXPECT_EQ(ReadBytes(LogFile(kOther)), mine);
  EXPECT_EQ(SyncOk().received, 2u);
}

TEST_F(SyncDiskFaultsTest, AFailureWhileFetchingABlobLeavesNoTemporaryFile) {
  const std::string blob = "the blob's bytes";
  AttachHere(BlobName(blob));
  PutServerBlob(BlobName(blob), blob);
  // Each step of fetching a blob fails in turn, each under a fresh faulty file system.
  for (auto op : {FaultyFileSystem::Op::Create, FaultyFileSystem::Op::Write,
                  FaultyFileSystem::Op::Sync, FaultyFileSystem::Op::Rename}) {
    FaultyFileSystem faulty;
    platform::ScopedFileSystem scope(faulty);
    faulty.fail(op);
    auto outcome = Sync();
    ASSERT_FALSE(outcome.ok()) << static_cast<int>(op);
    EXPECT_EQ(outcome.error().kind, CiteError::Kind::Io);
    // Whichever step fails, the blob folder ends up empty.
    EXPECT_EQ(BlobFolder(), std::vector<std::string>{}) << static_cast<int>(op);
  }
  // Once the scopes have ended, the blob comes down in one ordinary sync.
  EXPECT_EQ(SyncOk().files_received, 1u);
}

}  // namespace
}  // namespace vesk::sync::testing
