/*
 * Runs a callback over the indices 0 to count-1 on a few threads and then passes on any failure.
 * in_pieces cuts the range into contiguous slices, one per thread. each_in_turn hands out single
 * indices from a shared counter instead. The calling thread always does a share of the work. Both
 * functions join every thread they started before rethrowing the first captured exception.
 */
#include "vesk/base/pieces.hpp"

#include <algorithm>
#include <atomic>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

namespace vesk {
namespace {

// Below this many items a thread costs more than it saves.
constexpr std::size_t kLeastPerThread = 512;
// Upper bound on threads, applied even when the machine reports more cores.
constexpr std::size_t kMostThreads = 8;

// hardware_concurrency may report 0, so the result is raised to at least 1.
std::size_t cores() { return std::max<std::size_t>(std::thread::hardware_concurrency(), 1); }

}  // namespace

// Calls work(begin, end) on disjoint slices that together cover [0, count); returns only after
// every slice has finished.
void in_pieces(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work) {
  // One piece per full 512 items, from 1 up to min(cores, 8); with 2000 items and 8 cores, 2000 /
  // 512 = 3 pieces.
  const std::size_t pieces =
      std::clamp<std::size_t>(count / kLeastPerThread, 1, std::min(cores(), kMostThreads));
  if (pieces == 1) {
    // An empty range never calls work.
    if (count > 0) work(0, count);
    return;
  }
  // Each piece writes only its own slot, so the threads share this vector without a lock.
  std::vector<std::exception_ptr> failures(pieces);
  auto run = [&](std::size_t piece) {
    try {
      // Slice bounds from integer division touch end to end and differ in size by at most one:
      // 2000 items in 3 pieces give [0,666), [666,1333) and [1333,2000).
      work(count * piece / pieces, count * (piece + 1) / pieces);
    } catch (...) {
      failures[piece] = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(pieces - 1);
  try {
    // Piece 0 is kept for the calling thread, so only pieces 1 onward get new threads.
    for (std::size_t piece = 1; piece < pieces; ++piece) threads.emplace_back(run, piece);
  } catch (const std::system_error&) {
    // No thread to spare: what is left runs on this one.
    for (std::size_t piece = threads.size() + 1; piece < pieces; ++piece) run(piece);
  }
  // The caller does its own slice while the started threads run theirs.
  run(0);
  // The threads hold references to the locals here, so they must all be joined before anything is
  // rethrown or unwound.
  for (std::thread& thread : threads) thread.join();
  // Only the failure of the lowest-numbered piece is rethrown; any others are dropped.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

// Calls work(i) once for each i in [0, count), in no fixed order across threads.
void each_in_turn(std::size_t count, const std::function<void(std::size_t)>& work) {
  // No more threads than items; with 3 items on 8 cores, 3 threads share them.
  const std::size_t threads = std::min({count, cores(), kMostThreads});
  if (threads <= 1) {
    for (std::size_t i = 0; i < count; ++i) work(i);
    return;
  }
  std::vector<std::exception_ptr> failures(count);
  std::atomic<std::size_t> next{0};
  auto run = [&] {
    // Each fetch of next claims one index, so faster threads simply take more of them.
    for (std::size_t i = next++; i < count; i = next++) {
      try {
        work(i);
      } catch (...) {
        failures[i] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> started;
  started.reserve(threads - 1);
  try {
    // If a start fails, the shared counter still lets the threads already running, plus the
    // caller, take every index.
    for (std::size_t i = 1; i < threads; ++i) started.emplace_back(run);
  } catch (const std::system_error&) {
    // No thread to spare: the ones there are, this one among them, take it all.
  }
  run();
  for (std::thread& thread : started) thread.join();
  // The failure with the lowest index is the one rethrown.
  for (const std::exception_ptr& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
}

}  // namespace vesk
