#include <map>
#include <set>

#include "sync_fixture.hpp"

// Names from the server never become paths: only status keys that are device
// ids name a log file, and blob names come only from this library's own
// attachments of the blob form.
namespace vesk::sync::testing {
namespace {

class SyncTraversalTest : public SyncTest {
 protected:
  // Every file and folder under the scratch folder with its modification time.
  std::map<fs::path, fs::file_time_type> Snapshot() const {
    std::map<fs::path, fs::file_time_type> out;
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path())) {
      out[entry.path()] = fs::symlink_status(entry.path()).type() == fs::file_type::symlink
                              ? fs::file_time_type()
                              : entry.last_write_time();
    }
    return out;
  }
  // What is new or changed since `before`, relative to the library folder.
  std::set<std::string> Touched(const std::map<fs::path, fs::file_time_type>& before) const {
    std::set<std::string> out;
    for (const auto& [path, time] : Snapshot()) {
      auto it = before.find(path);
      if (it == before.end() || it->second != time) {
        out.insert(fs::relative(path, library_.path).string());
      }
    }
    return out;
  }
};

TEST_F(SyncTraversalTest, KeysThatAreNoDeviceIdsAndForeignBlobNamesCreateNothing) {
  const std::string blob = "a file attached on another device";
  const std::string name = BlobName(blob);
  const std::string evil = "../../evil.pdf";
  // A valid device's log names the good blob and a blob that is a path.
  PutServerLog(kOther, AttachmentLine(kOther, 1, "att1", name) +
                           AttachmentLine(kOther, 2, "att2", evil) +
                           AttachmentLine(kOther, 3, "att3", "x/" + name));
  PutServerBlob(name, blob);
  PutServerBlob(evil, "planted");
  for (const char* key : {"../x", "ABCDEF012345", "0123456789a", "0123456789abc", "name", "x/y",
                          "..", "", "../../../../tmp/vesk-planted"}) {
    PutServerLog(key, "{\"planted\":true}\n");
  }
  fs::create_directories(library_.path / "log");
  fs::create_directories(library_.path / "blobs");
  auto before = Snapshot();

  SyncOutcome outcome = SyncOk();
  EXPECT_EQ(outcome.received, 3u);
  EXPECT_EQ(outcome.files_received, 1u);
  EXPECT_EQ(outcome.blobs_missing, std::vector<std::string>{});
  EXPECT_EQ(Touched(before),
            (std::set<std::string>{"blobs", "blobs/" + name, "log", "log/" + kOther + ".jsonl"}));
  // Only the one device's log and the one blob were asked for.
  EXPECT_EQ(server_->count_matching("GET", "/log/"), 1);
  EXPECT_EQ(server_->count_matching("GET", "/blob/"), 1);
  EXPECT_EQ(server_->count_matching("GET", "/log/" + kOther + "/"), 1);
  EXPECT_FALSE(fs::exists(dir_.path() / "evil.pdf"));
  EXPECT_FALSE(fs::exists("/tmp/vesk-planted.jsonl"));
}

TEST_F(SyncTraversalTest, ThisComputersOwnIdIsNeverDownloaded) {
  WriteBytes(OwnLog(), Lines(2, 10));
  PutServerLog(library_.device, Lines(2, 10));
  PutServerLog(kOther, EntryLines(kOther, 1));
  SyncOutcome outcome = SyncOk();
  EXPECT_EQ(outcome.received, 1u);
  EXPECT_EQ(server_->count_matching("GET", "/log/" + library_.device + "/"), 0);
  EXPECT_EQ(ReadBytes(OwnLog()), Lines(2, 10));
}

TEST_F(SyncTraversalTest, ALinkAtAnotherDevicesLogIsRefusedNotFollowed) {
  const fs::path outside = dir_ / "outside.txt";
  WriteBytes(outside, "keep\n");
  fs::create_directories(library_.path / "log");
  fs::create_symlink(outside, LogFile(kOther));
  PutServerLog(kOther, EntryLines(kOther, 1));
  EXPECT_FALSE(Sync().ok());
  EXPECT_EQ(ReadBytes(outside), "keep\n");
}

}  // namespace
}  // namespace vesk::sync::testing
