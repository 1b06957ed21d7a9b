#pragma once

#include <cstdint>
#include <string>

#include "vesk/cite/store/log.hpp"

// Log entries for tests that replay lists held in memory.
namespace vesk::cite::testing {

inline const std::string kDeviceA = "aaaaaaaaaaaa";
inline const std::string kDeviceB = "bbbbbbbbbbbb";

inline Hlc at(std::uint64_t ms, const std::string& device = kDeviceA) { return Hlc{device, ms, 0}; }

// An import-style write (no "origin").
inline Entry write(std::uint64_t ms, const Entity& entity, std::string id, std::string field,
                   Json value) {
  return new_entry(at(ms), entity, std::move(id), std::move(field), std::move(value));
}

inline Entry work(std::uint64_t ms, std::string id, std::string field, Json value) {
  return write(ms, kWork, std::move(id), std::move(field), std::move(value));
}

// A write as the library's edits make it.
inline Entry edit(std::uint64_t ms, std::string id, std::string field, Json value) {
  return mark_edit_origin(work(ms, std::move(id), std::move(field), std::move(value)));
}

}  // namespace vesk::cite::testing
