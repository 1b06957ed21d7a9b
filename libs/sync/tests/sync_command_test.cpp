#include "vesk/sync/sync_command.hpp"

#include <algorithm>

#include "sync_fixture.hpp"
#include "vesk/cite/curation/adding.hpp"
#include "vesk/cite/curation/identity.hpp"
#include "vesk/cite/store/batch.hpp"

// The job of the window's "sync now": one sync and the duplicates settled after
// it, as two computers of one library see it.
namespace vesk::sync::testing {
namespace {

constexpr std::uint64_t kNow = 1700000000000;

class SyncCommandTest : public SyncTest {
 protected:
  // A second computer's copy of the library, taken before anything is written:
  // the same folder, and a store of its own, so a device id of its own.
  fs::path SecondCopy() {
    const fs::path copy = dir_ / "second";
    fs::copy(library_.path, copy, fs::copy_options::recursive);
    return copy;
  }
  void AsSecond() { env_.Set("VESKCITE_STORE", (dir_ / "store-second").string()); }
  void AsFirst() { env_.Set("VESKCITE_STORE", (dir_ / "store").string()); }

  cite::Library Open(const fs::path& path) {
    auto opened = cite::open_library(path);
    EXPECT_TRUE(opened.ok()) << (opened ? "" : opened.error().text);
    return opened ? *opened : cite::Library{};
  }
  void AddWork(const fs::path& path, const Json::object_t& fields) {
    ASSERT_TRUE(cite::create_work(Open(path), fields, kNow).ok());
  }
  // Imports `bib` and writes the keys an older version gave the work, its
  // container's ISBN among them.
  void ImportAsOlderVersion(const fs::path& path, const std::string& bib, const std::string& isbn) {
    const cite::Library library = Open(path);
    auto added = cite::add_works(library, bib, kNow);
    ASSERT_TRUE(added.ok() && added->added.size() == 1u);
    auto batch = cite::Batch::start(library, kNow);
    ASSERT_TRUE(batch.ok());
    batch->add(cite::kWork, added->added[0].second, "keys",
               cite::keys_to_json({cite::Key{"isbn", isbn, cite::kKeying}}));
    ASSERT_TRUE(batch->append(library).ok());
  }
  SyncJob SyncNow(const fs::path& path) {
    SyncJob job = sync_now_blocking(path, server_->site(), kToken, [] { return kNow; });
    EXPECT_FALSE(job.failure) << job.failure.value_or("");
    return job;
  }
};

TEST_F(SyncCommandTest, AMergeSettledAfterASyncLeavesWithIt) {
  const fs::path second = SecondCopy();
  AddWork(library_.path, {{"title", "Shared find"}, {"DOI", "10.1000/same"}});
  EXPECT_TRUE(SyncNow(library_.path).merged.empty());

  AsSecond();
  AddWork(second, {{"title", "Shared find"}, {"DOI", "10.1000/SAME"}});
  const SyncJob settled = SyncNow(second);
  ASSERT_EQ(settled.merged.size(), 1u);
  const cite::Library copy = Open(second);
  const std::string log = ReadBytes(second / "log" / (copy.device + ".jsonl"));
  EXPECT_EQ(ServerLog(copy.device), log);
  EXPECT_EQ(settled.outcome.sent,
            static_cast<std::uint64_t>(std::count(log.begin(), log.end(), '\n')));

  // The first computer receives the decision and has nothing left to merge.
  AsFirst();
  const SyncJob later = SyncNow(library_.path);
  EXPECT_GT(later.outcome.received, 0u);
  EXPECT_TRUE(later.merged.empty());
  EXPECT_EQ(ReadBytes(OwnLog()).find("\"pair\""), std::string::npos);
}

TEST_F(SyncCommandTest, TwoPapersOfOneVolumeStayApartAfterASync) {
  const fs::path second = SecondCopy();
  ImportAsOlderVersion(library_.path,
                       "@article{a, author = {Tyson, R.}, title = {Adaptive optics: a review},"
                       " journal = {Proc. SPIE}, year = 1991, isbn = {0-8194-1476-X}}",
                       "9780819414762");
  EXPECT_TRUE(SyncNow(library_.path).merged.empty());

  AsSecond();
  ImportAsOlderVersion(second,
                       "@article{b, author = {Welsh, B.}, title = {Laser guide stars},"
                       " journal = {Proc. SPIE}, year = 1991, isbn = {0-8194-1476-X}}",
                       "9780819414762");
  EXPECT_TRUE(SyncNow(second).merged.empty());
  EXPECT_EQ(ReadBytes(second / "log" / (Open(second).device + ".jsonl")).find("\"pair\""),
            std::string::npos);
}

}  // namespace
}  // namespace vesk::sync::testing
