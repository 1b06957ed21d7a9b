/*
 * Finds LibreOffice's extension tool, runs it, and turns its output into a one-line reason.
 * find_unopkg tries the variable first, then absolute PATH entries, then a fixed Debian path.
 * run_unopkg adds the profile option and hands the run to platform::run_program. unopkg_reason
 * scans standard output, then standard error, line by line.
 */
#include "vesk/office/unopkg.hpp"

#include "vesk/base/unicode.hpp"
#include "vesk/platform/environment.hpp"

namespace vesk::office {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMarker = "ERROR:";

}  // namespace

std::optional<fs::path> find_unopkg() {
  // A set variable decides even when empty: an empty or non-executable value gives nothing,
  // without searching PATH.
  if (auto chosen = platform::environment_value("VESKCITE_UNOPKG")) {
    if (!chosen->bytes.empty() && platform::is_executable_file(chosen->bytes)) {
      return fs::path(chosen->bytes);
    }
    return std::nullopt;
  }
  if (auto search = platform::environment_value("PATH")) {
    std::string_view rest = search->bytes;
    while (true) {
      // substr with npos takes the rest, so the last entry is read too. With PATH :.:/usr/bin,
      // only /usr/bin is checked.
      const std::size_t colon = rest.find(':');
      const std::string_view folder = rest.substr(0, colon);
      if (!folder.empty() && folder.front() == '/') {
        fs::path candidate = fs::path(folder) / "unopkg";
        if (platform::is_executable_file(candidate)) return candidate;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  fs::path debian = "/usr/lib/libreoffice/program/unopkg";
  if (platform::is_executable_file(debian)) return debian;
  return std::nullopt;
}

Result<platform::ProgramRun> run_unopkg(const fs::path& program, std::vector<std::string> arguments,
                                        const std::optional<std::string>& user_installation,
                                        std::chrono::milliseconds time_limit) {
  if (user_installation) arguments.push_back("-env:UserInstallation=" + *user_installation);
  platform::ProgramRun run;
  // Only a failure to run is an error here; a nonzero exit or a timeout is left in run for the
  // caller.
  if (auto failure = platform::run_program(program, arguments, time_limit, run)) {
    return CiteError::message("Could not run LibreOffice's extension tool: " + *failure);
  }
  return run;
}

std::string unopkg_reason(std::string_view out, std::string_view err) {
  // The line feed between the two keeps err's first line separate when out does not end with one.
  const std::string text = unicode::lossy_utf8(out) + "\n" + unicode::lossy_utf8(err);
  std::string_view rest = text;
  while (true) {
    const std::size_t end = rest.find('\n');
    // Trimming takes a carriage return before the line feed with it.
    std::string_view line = unicode::trim_white_space(rest.substr(0, end));
    while (line.starts_with(kMarker)) line.remove_prefix(kMarker.size());
    // Markers are stripped before this trim, so ERROR:ERROR:  msg gives msg, but ERROR: ERROR:
    // msg keeps the second marker.
    line = unicode::trim_white_space(line);
    // Only the exact line unopkg failed. is skipped; unopkg failed. more is a reason.
    if (!line.empty() && line != "unopkg failed.") return std::string(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return "unopkg gave no reason";
}

}  // namespace vesk::office
