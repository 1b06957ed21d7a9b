/*
 * Works out the person's name from the account fields in settings.json, the system's full name and
 * the login variables. trimmed repairs the UTF-8 and trims the ends, while tidy_person_name merges
 * separator runs and caps the length. name_for_documents and saver_identity both load the settings
 * afresh on each call and differ only in the enabled flag, which saver_identity takes from the
 * suite preference.
 */
#include "vesk/signin/person_name.hpp"

#include "vesk/base/unicode.hpp"
#include "vesk/platform/environment.hpp"
#include "vesk/settings/settings_file.hpp"
#include "vesk/suite/prefs.hpp"

namespace vesk::signin {
namespace {

// Covers the C0 controls, DEL and the C1 range.
bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// `text` as valid UTF-8 without White_Space at either end; none when empty.
std::optional<std::string> trimmed(std::string_view text) {
  // The text is made valid first, so trimming works on whole characters.
  std::string valid = unicode::lossy_utf8(text);
  std::string_view kept = unicode::trim_white_space(valid);
  if (kept.empty()) return std::nullopt;
  return std::string(kept);
}

}  // namespace

std::optional<std::string> tidy_person_name(std::string_view text) {
  std::string out;
  std::size_t chars = 0;
  bool gap = false;  // a separator run was met since the last character kept
  // chars counts scalar values, not bytes. The loop ends once the cap is reached, and the rest of
  // the input goes unread.
  for (std::size_t pos = 0; pos < text.size() && chars < kMaxNameChars;) {
    char32_t c = unicode::next_char(text, pos);
    if (unicode::is_white_space(c) || is_control(c)) {
      gap = true;
      continue;
    }
    // A space is written only just before a kept character, so separators at either end disappear:
    // "  Ann \t Lee " becomes "Ann Lee".
    if (gap && !out.empty()) {
      out += ' ';
      ++chars;
      // Invariant: a cut never leaves a space at the end.
      if (chars == kMaxNameChars) {
        out.pop_back();
        break;
      }
    }
    gap = false;
    unicode::append_char(out, c);
    ++chars;
  }
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> login_name_from_env() {
  for (const char* name : {"USER", "LOGNAME", "USERNAME"}) {
    auto value = platform::environment_value(name);
    // Returns on the first variable that is set and valid, even when trimming leaves nothing, so a
    // blank USER hides LOGNAME.
    if (value && value->is_unicode) return trimmed(value->bytes);
  }
  return std::nullopt;
}

std::optional<std::string> computer_full_name() {
  auto name = platform::user_full_name();
  if (!name) return std::nullopt;
  return trimmed(*name);
}

std::optional<std::string> user_display_name(bool enabled,
                                             const std::optional<std::string>& given) {
  if (!enabled) return std::nullopt;
  if (given) {
    // A given name that tidies to nothing falls through to the computer's names.
    if (auto name = tidy_person_name(*given)) return name;
  }
  auto chosen = computer_full_name();
  if (!chosen) chosen = login_name_from_env();
  if (!chosen) return std::nullopt;
  return tidy_person_name(*chosen);
}

std::optional<std::string> account_display_name(const Json& settings) {
  if (!settings.is_object()) return std::nullopt;
  // The text member `key` of `object`, trimmed; none when blank or not a text.
  auto text = [](const Json& object, const char* key) -> std::optional<std::string> {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return trimmed(found->get_ref<const std::string&>());
  };
  if (auto name = text(settings, "accountName")) return name;
  auto state = settings.find("accountState");
  if (state == settings.end() || !state->is_object()) return std::nullopt;
  if (auto name = text(*state, "name")) return name;
  auto username = text(*state, "username");
  if (!username) return std::nullopt;
  return trimmed(std::string_view(*username).substr(0, username->find('@')));
}

std::optional<std::string> name_for_documents() {
  // The enabled flag is always true here, which is why nameInDocuments has no effect on this name.
  return user_display_name(true, account_display_name(settings::load_settings()));
}

std::optional<std::string> saver_identity() {
  return user_display_name(suite::name_in_documents(),
                           account_display_name(settings::load_settings()));
}

bool forward_name_in_documents() { return suite::name_in_documents(); }

Result<void> forward_set_name_in_documents(bool on) { return suite::set_name_in_documents(on); }

}  // namespace vesk::signin
