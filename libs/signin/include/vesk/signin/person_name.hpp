#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"

// The person's name as documents and logs record it. Nothing here fails: a
// name that cannot be had is none, and every call reads the settings, the suite
// preferences and the environment, and asks the system, afresh. Safe on any
// thread.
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

// The signed-in account's name in a settings object: accountName trimmed of
// white space when it is a text that is not blank; else, when accountState is
// an object, its member "name" trimmed, else its member "username" trimmed, cut
// before its first "@" and trimmed again; none when nothing is left.
std::optional<std::string> account_display_name(const Json& settings);

// The name a save would record with the preference on: user_display_name with
// the account's name from settings.json. Ignores nameInDocuments, so that the
// window can show the name while the switch is off.
std::optional<std::string> name_for_documents();

// The name a save records now: as name_for_documents, but none while the suite
// preference nameInDocuments is off. The source of the name that the window
// application installs into the library core.
std::optional<std::string> saver_identity();

// The suite preference, for the commands name_in_documents_get and
// name_in_documents_set.
bool forward_name_in_documents();
Result<void> forward_set_name_in_documents(bool on);

}  // namespace vesk::signin
