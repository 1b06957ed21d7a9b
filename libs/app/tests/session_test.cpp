/*
 * Checks that inside one Session::run a Batch appended to the held library already shows in
 * held.state(), and that the session's state afterwards holds the same edit. Each test gets a
 * fresh library whose store state lives in a scratch folder.
 */
#include "vesk/app/session.hpp"

#include <gtest/gtest.h>

#include "scratch_folder.hpp"
#include "vesk/cite/store/batch.hpp"

namespace vesk::app {
namespace {

using cite::testing::ScopedEnvironment;
using cite::testing::ScratchFolder;

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    environment_.Set("VESKCITE_STORE", (folder_ / "state").string());
    auto library = cite::create_library(folder_ / "lib");
    EXPECT_TRUE(library);
    library_ = std::move(*library);
  }

  ScratchFolder folder_;
  ScopedEnvironment environment_;
  cite::Library library_;
};

TEST_F(SessionTest, AnAppendReachesTheStateOfTheSameOperation) {
  Session session(library_);
  auto done = session.run([](cite::HeldLibrary& held) -> Result<std::size_t> {
    auto batch = cite::Batch::start(held, 1000);
    if (!batch) return std::move(batch).error();
    batch->add(cite::kWork, "W1", "title", "One");
    if (auto appended = batch->append(held); !appended) return std::move(appended).error();
    // The state is read only after the append, so a count of 1 shows the same operation already
    // sees its own write.
    auto state = held.state();
    if (!state) return std::move(state).error();
    return (*state)->works.size();
  });
  ASSERT_TRUE(done);
  EXPECT_EQ(*done, 1u);
  auto state = session.state();
  ASSERT_TRUE(state);
  EXPECT_EQ((*state)->works.at("W1").fields.at("title"), "One");
}

}  // namespace
}  // namespace vesk::app
