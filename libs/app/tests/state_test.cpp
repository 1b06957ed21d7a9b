/*
 * Tests Poisonable, a value behind a lock that breaks for good once an exception leaves the scope
 * of a guard that holds it. lock() returns something that tests false when broken, and its error
 * carries the poisoned-lock text. broken() reports the same state without taking the lock.
 */
#include "vesk/app/dispatch/state.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

namespace vesk::app {
namespace {

TEST(PoisonableTest, AnErrorResultLeavesTheLockWhole) {
  Poisonable<int> value(1);
  {
    auto guard = value.lock();
    ASSERT_TRUE(guard);
    **guard = 2;
  }
  auto again = value.lock();
  ASSERT_TRUE(again);
  EXPECT_EQ(**again, 2);
  EXPECT_FALSE(value.broken());
}

TEST(PoisonableTest, AnExceptionThatLeavesAHolderBreaksTheLockForGood) {
  Poisonable<int> value(1);
  try {
    auto guard = value.lock();
    **guard = 2;
    throw std::runtime_error("half done");
  } catch (const std::runtime_error&) {
  }
  // The write of 2 happened, but what the lock guards is never handed out again.
  EXPECT_TRUE(value.broken());
  // Checked twice to show the break does not clear after it has been reported once.
  for (int i = 0; i < 2; ++i) {
    auto guard = value.lock();
    ASSERT_FALSE(guard);
    EXPECT_EQ(guard.error().text, "poisoned lock: another task failed inside");
  }
}

TEST(PoisonableTest, AnExceptionCaughtWhileTheLockIsHeldDoesNotBreakIt) {
  Poisonable<int> value(1);
  {
    auto guard = value.lock();
    try {
      throw std::runtime_error("handled");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(value.broken());
}

// What counts is whether an exception leaves this guard's own scope. An exception already in
// flight when the guard is taken does not count.
TEST(PoisonableTest, ATakingThatBeganDuringUnwindingIsJudgedByItsOwnException) {
  Poisonable<int> value(1);
  struct TakesDuringUnwinding {
    Poisonable<int>& value;
    ~TakesDuringUnwinding() {
      auto guard = value.lock();  // left normally, though another exception is in flight
    }
  };
  try {
    TakesDuringUnwinding taker{value};
    throw std::runtime_error("elsewhere");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.broken());
}

TEST(PoisonableTest, AHolderOnAnotherThreadBreaksItForEveryone) {
  Poisonable<int> value(1);
  std::thread([&] {
    try {
      auto guard = value.lock();
      throw std::runtime_error("task failed");
    } catch (const std::runtime_error&) {
    }
  }).join();
  // The break is shared state: a failure on one thread refuses a lock taken later on another.
  EXPECT_FALSE(value.lock());
}

}  // namespace
}  // namespace vesk::app
