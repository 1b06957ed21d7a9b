/*
 * Checks and installs the Writer extension through unopkg. A check runs list with the extension id
 * and looks for the id in the tool's output. An install finds the tool and makes a fresh private
 * folder in the temporary folder. It writes and syncs the archive there, runs add with --force and
 * --suppress-license, and removes the folder. Success then needs both a zero exit and a second
 * check that says Registered. The two JSON functions wrap these for the window's commands, with no
 * user installation.
 */
#include "vesk/office/writer_extension.hpp"

#include <memory>

#include "vesk/base/unicode.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/platform/clock.hpp"
#include "vesk/platform/files.hpp"
#include "vesk/platform/temporary.hpp"

namespace vesk::office {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFolderPrefix = "veskcite-writer-";
// Ten taken names in a row end the attempt.
constexpr int kFolderAttempts = 10;

constexpr std::string_view kNotFound =
    "LibreOffice was not found on this computer. Install LibreOffice, then try again.";
constexpr std::string_view kNoFolder = "Could not make a private folder for the extension.";
constexpr std::string_view kInstalled =
    "VeskCite is now in LibreOffice Writer. If Writer is open, close it and open it again.";

std::string would_not_add(std::string_view reason) {
  return "LibreOffice would not add the extension: " + std::string(reason) +
         ". If LibreOffice is open, close it and try again.";
}

// "3 minutes", "90 seconds", "200 milliseconds".
std::string in_words(std::chrono::milliseconds limit) {
  // Adds s to every count except exactly one, so 1 minute but 2 minutes and 0 milliseconds.
  auto counted = [](long long n, const char* unit) {
    return std::to_string(n) + " " + unit + (n == 1 ? "" : "s");
  };
  const long long ms = limit.count();
  // Picks the largest whole unit. 180000 ms is 3 minutes; 90000 ms is not whole minutes and gives
  // 90 seconds; 200 gives 200 milliseconds. Zero and negative limits stay in milliseconds.
  if (ms > 0 && ms % 60000 == 0) return counted(ms / 60000, "minute");
  if (ms > 0 && ms % 1000 == 0) return counted(ms / 1000, "second");
  return counted(ms, "millisecond");
}

Registration registered_with(const fs::path& tool,
                             const std::optional<std::string>& user_installation,
                             std::chrono::milliseconds time_limit) {
  auto run =
      run_unopkg(tool, {"list", std::string(kWriterExtensionId)}, user_installation, time_limit);
  // A run that could not start or ran past its limit says nothing about registration, so it is
  // reported like a missing tool.
  if (!run || run->timed_out) return Registration::NoTool;
  if (run->exit_code != 0) return Registration::NotRegistered;
  // A zero exit alone is not enough: the id must appear in the output, read as lossy UTF-8.
  return unicode::lossy_utf8(run->out).find(kWriterExtensionId) != std::string::npos
             ? Registration::Registered
             : Registration::NotRegistered;
}

// A new file, never one that was there (nor a link planted in its place),
// flushed to the disk before the tool reads it.
platform::Failure write_archive(const fs::path& path) {
  std::unique_ptr<platform::File> file;
  // create_new refuses a path that exists, and sync runs only after the whole archive is written.
  if (auto failure = platform::file_system().create_new(path, file)) return failure;
  if (auto failure = file->write(writer_extension_archive())) return failure;
  return file->sync();
}

}  // namespace

Registration writer_extension_registered(const std::optional<std::string>& user_installation,
                                         std::chrono::milliseconds time_limit) {
  auto tool = find_unopkg();
  if (!tool) return Registration::NoTool;
  return registered_with(*tool, user_installation, time_limit);
}

Result<fs::path> make_installation_folder(const fs::path& parent,
                                          const std::function<Result<std::string>()>& mint_ulid) {
  for (int attempt = 0; attempt < kFolderAttempts; ++attempt) {
    // A fresh ULID is minted for each attempt, and a failure to mint ends the loop at once.
    auto ulid = mint_ulid();
    if (!ulid) return std::move(ulid).error();
    fs::path folder = parent / (std::string(kFolderPrefix) + *ulid);
    auto failure = platform::make_private_folder(folder);
    if (!failure) return folder;
    // A taken name tries again; any other failure to make the folder is returned as an io error.
    if (!failure.already_there()) return CiteError::io(*failure);
  }
  return CiteError::message(std::string(kNoFolder));
}

Result<std::string> install_writer_extension_blocking(
    const std::optional<std::string>& user_installation, std::chrono::milliseconds time_limit) {
  auto tool = find_unopkg();
  if (!tool) return CiteError::message(std::string(kNotFound));
  auto folder = make_installation_folder(platform::temporary_folder(),
                                         [] { return cite::mint_ulid(platform::unix_time_ms()); });
  if (!folder) return std::move(folder).error();

  const fs::path archive = *folder / kWriterExtensionFile;
  // A write failure removes the folder first. An error from that removal is ignored, so the write
  // failure is what is reported.
  if (auto failure = write_archive(archive)) {
    (void)platform::remove_tree(*folder);
    return CiteError::io(*failure);
  }
  // --force replaces an installed copy (which is how an update works);
  // --suppress-license skips a prompt nobody could answer.
  auto added = run_unopkg(*tool, {"add", "--force", "--suppress-license", archive.string()},
                          user_installation, time_limit);
  (void)platform::remove_tree(*folder);
  // The folder is already gone here, whatever the tool did. A failure to run carries run_unopkg's
  // sentence.
  if (!added) return std::move(added).error();
  // A timeout becomes the reason, for example unopkg did not finish within 3 minutes.
  if (added->timed_out) {
    return CiteError::message(
        would_not_add("unopkg did not finish within " + in_words(time_limit)));
  }
  // The second check uses the same tool and time limit. If add exited 0 but the list lacks the id,
  // the reason is still read from add's output, which may give unopkg gave no reason.
  if (added->exit_code == 0 &&
      registered_with(*tool, user_installation, time_limit) == Registration::Registered) {
    return std::string(kInstalled);
  }
  return CiteError::message(would_not_add(unopkg_reason(added->out, added->err)));
}

Json writer_extension_installed() {
  // NoTool breaks out so the function ends with null.
  switch (writer_extension_registered()) {
    case Registration::Registered:
      return true;
    case Registration::NotRegistered:
      return false;
    case Registration::NoTool:
      break;
  }
  return nullptr;
}

Result<Json> install_writer_extension() {
  auto installed = install_writer_extension_blocking();
  if (!installed) return std::move(installed).error();
  return Json(*installed);
}

}  // namespace vesk::office
