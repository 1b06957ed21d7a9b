#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/cite/store/held_library.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/log.hpp"

namespace vesk::cite {

// The entries one operation writes, stamped in the order they are made: the
// first ticks from the library clock, each later one from the stamp before, so
// the stamps of a batch strictly increase. They reach the log in one append.
struct Batch {
  Hlc clock;  // the stamp made last: every entry is stamped by add(), never by hand
  std::uint64_t now = 0;
  std::vector<Entry> entries;

  // Takes the library clock from every log of the library; its failure is returned.
  static Result<Batch> start(const Library& library, std::uint64_t now);
  // Takes the library clock as `library` holds it.
  static Result<Batch> start(HeldLibrary& library, std::uint64_t now);
  // Starts from a library clock already taken.
  static Batch after(Hlc clock, std::uint64_t now) { return Batch{std::move(clock), now, {}}; }

  // Stamps an entry of schema 1 without extra keys and keeps it; returns it so
  // that a caller can add keys (mark_edit_origin) before the append.
  Entry& add(const Entity& entity, std::string id, std::string field, Json value);

  // Appends every entry to this computer's log in one write; none writes nothing.
  Result<void> append(const Library& library);
  // The same through `library`, whose state then holds the entries.
  Result<void> append(HeldLibrary& library);
};

}  // namespace vesk::cite
