/*
 * Fills the About record from the caller's three texts and the constants of build_facts, and turns
 * it into an ordered JSON object under camel-case keys. Also builds the suite's display name for
 * an application from a name and a tag. Both parts of that name go through the keep_name_chars
 * filter.
 */
#include "vesk/suite/about.hpp"

#include "build_facts.hpp"
#include "vesk/base/unicode.hpp"

namespace vesk::suite {

About suite_build_info(std::string_view app, std::string_view version, std::string_view framework) {
  // Designated initializers must follow the declared member order, so these stay in the header's
  // order.
  return About{
      .app = std::string(app),
      .version = std::string(version),
      .suite_version = std::string(build_facts::kSuiteVersion),
      .release = std::string(build_facts::kRelease),
      .build = std::string(build_facts::kBuild),
      .commit = std::string(build_facts::kCommit),
      .commit_date = std::string(build_facts::kCommitDate),
      .modified = build_facts::kModified,
      .git_state = std::string(build_facts::kGitState),
      .built = std::string(build_facts::kBuilt),
      .target = std::string(build_facts::kTarget),
      .profile = std::string(build_facts::kProfile),
      .framework = std::string(framework),
  };
}

nlohmann::ordered_json about_to_json(const About& about) {
  // ordered_json keeps insertion order, so the members come out in the order assigned below rather
  // than sorted.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["app"] = about.app;
  out["version"] = about.version;
  out["suiteVersion"] = about.suite_version;
  out["release"] = about.release;
  out["build"] = about.build;
  out["commit"] = about.commit;
  out["commitDate"] = about.commit_date;
  out["modified"] = about.modified;
  out["gitState"] = about.git_state;
  out["built"] = about.built;
  out["target"] = about.target;
  out["profile"] = about.profile;
  out["framework"] = about.framework;
  return out;
}

std::string keep_name_chars(std::string_view text, std::string_view extra) {
  std::string out;
  for (char c : text) {
    // Bytes of non-ASCII characters are never letters, digits or extras.
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        extra.find(c) != std::string_view::npos) {
      out += c;
    }
  }
  return out;
}

std::string suite_display_name(std::string_view name, std::string_view tag) {
  name = unicode::trim_white_space(name);
  // 'Vesk' is dropped only before a capital: 'VeskMd' becomes 'Md', while 'Veskmd' and a bare
  // 'Vesk' stay as they are.
  if (name.size() > 4 && name.starts_with("Vesk") && name[4] >= 'A' && name[4] <= 'Z') {
    name.remove_prefix(4);
  }
  const std::string shown = keep_name_chars(name, "");
  const std::string kept_tag = keep_name_chars(unicode::trim_white_space(tag), ".+-");
  // An empty name gives the bare suite name even when a tag is left. For example, (' VeskMd ', '
  // 1.2 beta') gives 'VeskOffice Md 1.2beta', because the space inside the tag is filtered out.
  if (shown.empty()) return "VeskOffice";
  if (kept_tag.empty()) return "VeskOffice " + shown;
  return "VeskOffice " + shown + " " + kept_tag;
}

}  // namespace vesk::suite
