#pragma once

#include <optional>
#include <string>
#include <string_view>

// Environment variables and the account the program runs under.
namespace vesk::platform {

struct EnvironmentValue {
  std::string bytes;        // as the system holds it; on Linux any bytes but NUL
  bool is_unicode = false;  // the bytes are valid UTF-8
};

// The variable's value, or nothing when it is not set. An empty value is set.
std::optional<EnvironmentValue> environment_value(const char* name);

// The full name of the account the program runs under (the GECOS field of its
// password entry up to the first comma), or nothing when there is none.
std::optional<std::string> user_full_name();
// The full name that a GECOS field holds: the part before the first comma.
std::string full_name_from_gecos(std::string_view gecos);

}  // namespace vesk::platform
