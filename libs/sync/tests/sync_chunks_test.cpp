#include "sync_fixture.hpp"

// This computer's log goes up in chunks that end on line ends.
namespace vesk::sync::testing {
namespace {

class SyncChunksTest : public SyncTest {
 protected:
  std::vector<std::string> Chunks() const {
    std::vector<std::string> out;
    for (const auto& request : Requests("POST", "/log/")) out.push_back(request.body);
    return out;
  }
};

TEST_F(SyncChunksTest, AThreeMebibyteLogGoesUpInChunksOfWholeLines) {
  const std::string log = Lines(3 * 1048576 / 40 + 7, 40);
  WriteBytes(OwnLog(), log);
  SyncOutcome outcome = SyncOk();
  EXPECT_EQ(outcome.sent, 3 * 1048576 / 40 + 7);
  EXPECT_EQ(outcome.message, std::nullopt);
  std::vector<std::string> chunks = Chunks();
  ASSERT_EQ(chunks.size(), 4u);
  std::uint64_t offset = 0;
  auto posts = Requests("POST", "/log/");
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    EXPECT_LE(chunks[i].size(), 1048576u);
    EXPECT_TRUE(chunks[i].ends_with('\n'));
    EXPECT_EQ(posts[i].query, "offset=" + std::to_string(offset));
    offset += chunks[i].size();
  }
  EXPECT_EQ(ServerLog(library_.device), log);
  // Level now: the next sync sends nothing.
  EXPECT_EQ(SyncOk().sent, 0u);
  EXPECT_EQ(Chunks().size(), 4u);
}

TEST_F(SyncChunksTest, ALineOfExactlyOneChunkGoesUpAlone) {
  const std::string big = std::string(1048575, 'b') + "\n";
  WriteBytes(OwnLog(), "a\n" + big + "c\n");
  SyncOutcome outcome = SyncOk();
  EXPECT_EQ(outcome.sent, 3u);
  EXPECT_EQ(Chunks(), (std::vector<std::string>{"a\n", big, "c\n"}));
}

TEST_F(SyncChunksTest, NoLineEndWithinAChunkWithMoreToFollowFails) {
  const std::string failure =
      "A line in this computer's log is longer than 1048576 bytes, so it cannot be sent.";
  // A finished line that is too long, after one that goes up first.
  WriteBytes(OwnLog(), "a\n" + std::string(1048576, 'b') + "\n");
  EXPECT_EQ(SyncError(), failure);
  EXPECT_EQ(ServerLog(library_.device), "a\n");
  // An unfinished last line that is too long fails too.
  WriteBytes(OwnLog(), "a\n" + std::string(1048577, 'b'));
  EXPECT_EQ(SyncError(), failure);
  // The chunk size fills the sentence.
  WriteBytes(OwnLog(), "a\nbbbbbbbbbbbb\n");
  EXPECT_EQ(SyncError(8),
            "A line in this computer's log is longer than 8 bytes, so it cannot be sent.");
}

TEST_F(SyncChunksTest, AnUnfinishedLastLineWaitsForTheNextSync) {
  WriteBytes(OwnLog(), "one\ntwo\nthr");
  EXPECT_EQ(SyncOk().sent, 2u);
  EXPECT_EQ(ServerLog(library_.device), "one\ntwo\n");
  // Of at most one chunk, it is held back however long it is.
  WriteBytes(OwnLog(), "one\ntwo\n" + std::string(1048576, 't'));
  EXPECT_EQ(SyncOk().sent, 0u);
  WriteBytes(OwnLog(), "one\ntwo\nthree\n");
  EXPECT_EQ(SyncOk().sent, 1u);
  EXPECT_EQ(ServerLog(library_.device), "one\ntwo\nthree\n");
}

TEST_F(SyncChunksTest, MismatchResumesWhereTheServerCopyEnds) {
  const std::string log = Lines(10, 10);
  WriteBytes(OwnLog(), log);
  // The status said nothing of this log, but the server holds its first 3 lines.
  PutServerLog(library_.device, log.substr(0, 30));
  server_->script(LibPath(), fake::Reply::json(200, {{"logs", Json::object()}}));
  SyncOutcome outcome = SyncOk(25);
  EXPECT_EQ(outcome.sent, 7u);
  EXPECT_EQ(ServerLog(library_.device), log);
  auto posts = Requests("POST", "/log/");
  ASSERT_GE(posts.size(), 2u);
  EXPECT_EQ(posts[0].query, "offset=0");
  EXPECT_EQ(posts[1].query, "offset=30");
}

TEST_F(SyncChunksTest, MismatchBelowTheStatusResumesLower) {
  const std::string log = Lines(6, 10);
  WriteBytes(OwnLog(), log);
  PutServerLog(library_.device, log.substr(0, 20));
  // The status claims 40 bytes; the server's copy has 20.
  server_->script(LibPath(), fake::Reply::json(200, {{"logs", {{library_.device, 40}}}}));
  SyncOutcome outcome = SyncOk();
  EXPECT_EQ(outcome.sent, 4u);
  EXPECT_EQ(ServerLog(library_.device), log);
}

TEST_F(SyncChunksTest, ServerHoldingMoreEndsTheSyncWithTheMessage) {
  WriteBytes(OwnLog(), Lines(2, 10));
  // In the status: nothing moves at all.
  PutServerLog(kOther, Lines(1, 10));
  server_->script(LibPath(),
                  fake::Reply::json(200, {{"logs", {{library_.device, 99}, {kOther, 10}}}}));
  SyncOutcome first = SyncOk();
  EXPECT_EQ(first.message,
            "The server holds more of this computer's log (99 bytes) than this computer does (20). "
            "Only this computer writes that log, so nothing was sent or changed. Tell whoever "
            "looks after VeskOffice before syncing again.");
  EXPECT_EQ(first.sent + first.received + first.files_sent + first.files_received, 0u);
  EXPECT_EQ(server_->total(), 1);
  EXPECT_FALSE(fs::exists(LogFile(kOther)));

  // In an upload's answer: what was stored counts, nothing comes down.
  server_->unscript(LibPath());
  WriteBytes(OwnLog(), Lines(4, 10));
  server_->add_fault({"POST",
                      "/log/",
                      1,
                      1,
                      fake::Fault::Action::Answer,
                      fake::Reply::json(409, {{"size", 41}}),
                      {},
                      {}});
  SyncOutcome second = SyncOk(20);
  EXPECT_EQ(second.sent, 2u);
  EXPECT_EQ(second.message,
            "The server holds more of this computer's log (41 bytes) than this computer does. "
            "Nothing more was sent.");
  EXPECT_FALSE(fs::exists(LogFile(kOther)));
}

}  // namespace
}  // namespace vesk::sync::testing
