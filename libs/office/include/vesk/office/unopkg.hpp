#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/platform/program.hpp"

// LibreOffice's extension tool, unopkg: finding it, running it and reading its
// reason when it fails.
namespace vesk::office {

// How long one run of the tool may take. A tool waiting for a locked profile
// would otherwise leave its command unanswered for ever.
inline constexpr std::chrono::milliseconds kUnopkgTimeLimit = std::chrono::minutes(3);

// The tool to run, or nothing. When VESKCITE_UNOPKG is set it decides alone: the
// file it names, when that is an executable file (links followed). Otherwise
// the first executable "unopkg" in a folder of PATH, then Debian's
// /usr/lib/libreoffice/program/unopkg. PATH entries that are empty or relative
// are passed over, so the current folder never supplies the tool. Each call
// looks afresh.
std::optional<std::filesystem::path> find_unopkg();

// Runs `program` with `arguments`, then "-env:UserInstallation=" +
// `user_installation` when one is given (an office profile address), with empty
// input and both outputs captured, and waits for it to end or `time_limit` to
// pass. Failure: "Could not run LibreOffice's extension tool: " + the reason.
Result<platform::ProgramRun> run_unopkg(const std::filesystem::path& program,
                                        std::vector<std::string> arguments,
                                        const std::optional<std::string>& user_installation,
                                        std::chrono::milliseconds time_limit = kUnopkgTimeLimit);

// The tool's reason for a failure: the first line of its output (standard
// output, a line feed, standard error, each read as UTF-8) that is neither empty
// nor "unopkg failed." once trimmed and rid of the "ERROR:" markers that lead
// it; "unopkg gave no reason" when no line is.
std::string unopkg_reason(std::string_view out, std::string_view err);

}  // namespace vesk::office
