#pragma once

#include <cstddef>
#include <functional>

// Work over a long range split between threads: the rows of a library just
// opened are made one per work, independently, and one core makes 50,000 of
// them in about as long as the replay itself takes.
namespace vesk {

// Calls `work(begin, end)` on consecutive pieces that cover [0, count), on as
// many threads as the machine has cores (at most 8), this one among them; a
// short range runs here alone. Returns when every piece is done. The first
// exception a piece throws is thrown here, after the others finished.
void in_pieces(std::size_t count, const std::function<void(std::size_t, std::size_t)>& work);

// Calls `work(i)` once for each i in [0, count), on as many threads as the
// machine has cores (at most 8, and at most `count`), this one among them; each
// thread takes the next index as it finishes one, so items of uneven cost
// share the threads out. One item runs here alone. Returns when every item is
// done; the first exception an item throws is thrown here, after the others.
void each_in_turn(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace vesk
