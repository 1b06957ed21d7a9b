#pragma once

#include <cstdint>
#include <string>

#include "vesk/cite/store/log.hpp"

// Log entries for tests that replay lists held in memory. For tests that link
// vesk_cite.
namespace vesk::testing {

inline const std::string kDeviceA = "aaaaaaaaaaaa";
inline const std::string kDeviceB = "bbbbbbbbbbbb";

inline cite::Hlc at(std::uint64_t ms, const std::string& device = kDeviceA) {
  return cite::Hlc{device, ms, 0};
}

// An import-style write (no "origin").
inline cite::Entry write(std::uint64_t ms, const cite::Entity& entity, std::string id,
                         std::string field, Json value) {
  return cite::new_entry(at(ms), entity, std::move(id), std::move(field), std::move(value));
}

inline cite::Entry work(std::uint64_t ms, std::string id, std::string field, Json value) {
  return write(ms, cite::kWork, std::move(id), std::move(field), std::move(value));
}

// A write as the library's edits make it.
inline cite::Entry edit(std::uint64_t ms, std::string id, std::string field, Json value) {
  return cite::mark_edit_origin(work(ms, std::move(id), std::move(field), std::move(value)));
}

}  // namespace vesk::testing
