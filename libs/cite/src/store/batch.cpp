/*
 * Gathers entries under a clock read from the library at start. Each add ticks that clock first,
 * so every entry gets a stamp later than the one before it and later than the starting clock.
 * Append then moves all the entries to this device's log.
 */
#include "vesk/cite/store/batch.hpp"

#include <utility>

namespace vesk::cite {

Result<Batch> Batch::start(const Library& library, std::uint64_t now) {
  auto clock = library_clock(library, now);
  if (!clock) return std::move(clock).error();
  return Batch{std::move(*clock), now, {}};
}

Result<Batch> Batch::start(HeldLibrary& library, std::uint64_t now) {
  auto clock = library.clock(now);
  if (!clock) return std::move(clock).error();
  return Batch{std::move(*clock), now, {}};
}

Entry& Batch::add(const Entity& entity, std::string id, std::string field, Json value) {
  clock = tick(clock, now);
  entries.push_back(new_entry(clock, entity, std::move(id), std::move(field), std::move(value)));
  return entries.back();
}

Result<void> Batch::append(const Library& library) {
  return append_to_own_log(library, std::move(entries));
}

Result<void> Batch::append(HeldLibrary& library) { return library.append(std::move(entries)); }

}  // namespace vesk::cite
