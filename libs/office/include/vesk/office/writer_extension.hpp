#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"
#include "vesk/office/unopkg.hpp"

// The Writer extension the program carries, and installing it for the current
// user with LibreOffice's extension tool. The tool keeps its registrations in
// the user's profile ($HOME/.config/libreoffice), unless a user installation
// (an office profile address) is given; the commands never give one.
namespace vesk::office {

// The identifier in the extension's description.xml.
inline constexpr std::string_view kWriterExtensionId = "org.veskoffice.veskcite.writer";
// The name of the archive the installation writes.
inline constexpr std::string_view kWriterExtensionFile = "veskcite-writer.oxt";

// The extension package, byte for byte as the build made it; static data.
std::string_view writer_extension_archive();

enum class Registration {
  NotRegistered = 0,
  Registered = 1,
  NoTool = 2,  // the tool was not found, could not start, or did not finish in time
};

// Whether the tool lists the extension. Blocks while the tool runs.
Registration writer_extension_registered(
    const std::optional<std::string>& user_installation = std::nullopt,
    std::chrono::milliseconds time_limit = kUnopkgTimeLimit);

// Writes the archive into a new private folder of the temporary folder, has the
// tool add it (replacing an installed copy) and checks that the tool then lists
// it; the folder is removed before it answers. Blocks while the tool runs.
// Success: the sentence for the person. Failure: one sentence for the person.
Result<std::string> install_writer_extension_blocking(
    const std::optional<std::string>& user_installation = std::nullopt,
    std::chrono::milliseconds time_limit = kUnopkgTimeLimit);

// Makes the folder "veskcite-writer-" + a ULID from `mint_ulid` in `parent`, only
// this user's (mode 0700). A name that is taken is followed by a fresh one, up to
// 10 names; then "Could not make a private folder for the extension.". Any other
// failure of the folder, or of `mint_ulid`, is the failure.
Result<std::filesystem::path> make_installation_folder(
    const std::filesystem::path& parent, const std::function<Result<std::string>()>& mint_ulid);

// The bodies of the window's two commands, to be run on the pool for blocking
// work. writer_extension_installed: true, false, or null when there is no tool.
// install_writer_extension: the success sentence as a JSON string.
Json writer_extension_installed();
Result<Json> install_writer_extension();

}  // namespace vesk::office
