#pragma once

#include <optional>
#include <string>
#include <string_view>

// The person's name as documents and logs record it. Nothing here fails: a
// name that cannot be had is none, and every call asks the system afresh.
namespace vesk::signin {

// The longest name kept, in Unicode scalar values.
inline constexpr std::size_t kMaxNameChars = 255;

// `text` with every run of white space and control characters made one space,
// none at either end, cut to kMaxNameChars; none when nothing is left. Invalid
// UTF-8 reads as U+FFFD.
std::optional<std::string> tidy_person_name(std::string_view text);

// The first of USER, LOGNAME and USERNAME that is set and valid UTF-8, trimmed;
// none when that one is blank (the later ones are not asked then).
std::optional<std::string> login_name_from_env();

// The full name of the account the program runs under, as the system keeps it
// (on Linux the GECOS field up to its first comma), trimmed; none when blank.
std::optional<std::string> computer_full_name();

// The person's name: none unless `enabled`; else `given` when it tidies to a
// name, else the tidied computer_full_name, or login_name_from_env when the
// computer has no full name.
std::optional<std::string> user_display_name(bool enabled, const std::optional<std::string>& given);

}  // namespace vesk::signin
