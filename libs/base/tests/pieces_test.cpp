#include "vesk/base/pieces.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace vesk {
namespace {

// Every index is given to exactly one piece, whatever the count.
TEST(PiecesTest, PiecesCoverTheRangeOnce) {
  for (std::size_t count : {0u, 1u, 511u, 512u, 5000u, 100003u}) {
    std::vector<std::atomic<int>> seen(count);
    in_pieces(count, [&](std::size_t begin, std::size_t end) {
      EXPECT_LT(begin, end);
      for (std::size_t i = begin; i < end; ++i) ++seen[i];
    });
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i], 1) << count << " at " << i;
  }
}

// A failing piece does not leave the others running behind the caller.
TEST(PiecesTest, AFailureIsThrownOnceEveryPieceEnded) {
  constexpr std::size_t kCount = 100000;
  std::atomic<std::size_t> done{0};
  std::size_t first_end = 0;
  EXPECT_THROW(in_pieces(kCount,
                         [&](std::size_t begin, std::size_t end) {
                           if (begin == 0) {
                             first_end = end;
                             throw std::runtime_error("first piece");
                           }
                           done += end - begin;
                         }),
               std::runtime_error);
  EXPECT_EQ(done + first_end, kCount);
}

// Items taken in turn are each done once, also when there are fewer than threads.
TEST(PiecesTest, EveryItemIsDoneOnceInTurn) {
  for (std::size_t count : {0u, 1u, 2u, 7u, 64u}) {
    std::vector<std::atomic<int>> seen(count);
    each_in_turn(count, [&](std::size_t i) { ++seen[i]; });
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(seen[i], 1) << count << " at " << i;
  }
}

TEST(PiecesTest, AFailureInTurnIsThrownOnceEveryItemEnded) {
  constexpr std::size_t kCount = 32;
  std::atomic<std::size_t> done{0};
  EXPECT_THROW(each_in_turn(kCount,
                            [&](std::size_t i) {
                              if (i == 3) throw std::runtime_error("item 3");
                              ++done;
                            }),
               std::runtime_error);
  EXPECT_EQ(done, kCount - 1);
}

}  // namespace
}  // namespace vesk
