/*
 * Checks open_handle, which gives one shared LibraryHandle per library folder and id. Different
 * spellings of one folder return the same pointer, while another folder or a newly adopted id
 * returns another. Every holder's hold() reaches the same session, and the handle expires with its
 * last shared_ptr.
 */
#include "vesk/cite/store/library_handle.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "scratch_folder.hpp"
#include "vesk/cite/curation/edits.hpp"
#include "vesk/cite/store/library.hpp"

namespace vesk::cite {
namespace {

using testing::ScopedEnvironment;
using testing::ScratchFolder;

// A fixed millisecond timestamp for edits, so the result does not depend on the clock.
constexpr std::uint64_t kNow = 1'700'000'000'000;

class LibraryHandleTest : public ::testing::Test {
 protected:
  // Device ids go to a store inside the scratch folder, then the shared library is created.
  LibraryHandleTest() {
    environment_.Set("VESKCITE_STORE", (folder_ / "state").string());
    auto library = create_library(folder_ / "lib");
    EXPECT_TRUE(library);
    library_ = std::move(*library);
  }

  ScratchFolder folder_;
  ScopedEnvironment environment_;
  Library library_;
};

TEST_F(LibraryHandleTest, OneFolderHasOneHandleHoweverItsPathIsSpelled) {
  auto other = create_library(folder_ / "other");
  ASSERT_TRUE(other);
  auto first = open_handle(library_);
  // Trailing slash, "." and a ".." detour all name one folder, so lookup goes by folder and not by
  // path text.
  for (const auto& path : {folder_ / "lib/", folder_ / "./lib", folder_ / "other/../lib"}) {
    auto library = open_library(path);
    ASSERT_TRUE(library) << path;
    EXPECT_EQ(open_handle(*library), first) << path;
  }
  EXPECT_NE(open_handle(*other), first);
}

// A write through one holder is seen by a read through the other, and each hold() call raises
// holds() by one. A count of one whole reading shows that both holders shared a single session.
TEST_F(LibraryHandleTest, EveryHolderWorksOnTheOneSession) {
  auto window = open_handle(library_);
  auto service = open_handle(library_);
  ASSERT_TRUE(window->hold()->run(
      [](HeldLibrary& held) { return set_work_field(held, "W1", "title", "One", kNow); }));
  const std::uint64_t holds = service->holds();
  auto state = service->hold()->state();
  ASSERT_TRUE(state);
  EXPECT_TRUE((*state)->works.contains("W1"));
  EXPECT_EQ(service->holds(), holds + 1);
  EXPECT_EQ(window->hold()->whole_readings(), 1u);
}

// A folder that takes another library id is another library: whoever had the
// old one keeps it, and the folder's handle from then on is the new one.
TEST_F(LibraryHandleTest, AFolderUnderAnotherIdGetsAnotherHandle) {
  // The holder of the old handle keeps the old id, and later opens return the new handle.
  auto before = open_handle(library_);
  Library adopted = library_;
  ASSERT_TRUE(adopt_library(adopted, "ACCOUNTLIBRARY0001"));
  auto after = open_handle(adopted);
  EXPECT_NE(after, before);
  EXPECT_EQ(before->library().id, library_.id);
  EXPECT_EQ(after->library().id, "ACCOUNTLIBRARY0001");
  EXPECT_EQ(open_handle(adopted), after);
}

// A new handle after the last holder is gone starts a fresh session with no whole reading, even
// though the old one had read state.
TEST_F(LibraryHandleTest, TheLastHolderClosesTheHandle) {
  auto held = open_handle(library_);
  ASSERT_TRUE(held->hold()->state());
  std::weak_ptr<LibraryHandle> kept = held;
  auto second = open_handle(library_);
  held.reset();
  EXPECT_FALSE(kept.expired());
  second.reset();
  EXPECT_TRUE(kept.expired());
  EXPECT_EQ(open_handle(library_)->hold()->whole_readings(), 0u);
}

}  // namespace
}  // namespace vesk::cite
