#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

// The build facts that About shows in every application of the suite, so that a
// bug report can say which code was running, and the suite's way of naming an
// application in what it writes.
namespace vesk::suite {

// The reply of about_info. All but app, version and framework are fixed when
// the program is built.
struct About {
  std::string app;            // the application's name, from the caller
  std::string version;        // the application's version, from the caller
  std::string suite_version;  // "suiteVersion"
  std::string release;        // the release batch; empty for a development build
  std::string build;          // a build number that only goes up; empty when not recorded
  std::string commit;         // the source commit, abbreviated
  std::string commit_date;    // "commitDate", ISO 8601; empty when not recorded
  bool modified = false;      // the source had uncommitted changes
  std::string git_state;      // "gitState"; begins "git failed" when git could not say
  std::string built;          // when it was built, ISO 8601; empty when not recorded
  std::string target;         // the platform it was built for, as a target triple
  std::string profile;        // "release" or "debug"
  std::string framework;      // the framework's version text, from the caller
};

// A new About holding the three texts given and this build's facts.
About suite_build_info(std::string_view app, std::string_view version, std::string_view framework);

// The record as the page reads it: every member, in the order declared above,
// under its camel-case name.
nlohmann::ordered_json about_to_json(const About& about);

// "VeskOffice" and the application's name (trimmed; a leading "Vesk" dropped
// before an upper-case letter; only ASCII letters and digits kept), then the
// second text (trimmed; ASCII letters, digits, ".", "+" and "-" kept) when
// anything is left of each: keep_name_chars applied to both.
std::string suite_display_name(std::string_view name, std::string_view tag);

// The characters of `text` that are ASCII letters, ASCII digits or among
// `extra` (ASCII characters), in order.
std::string keep_name_chars(std::string_view text, std::string_view extra);

}  // namespace vesk::suite
