/*
 * Stands in for xdg-open in tests. A shell script of that name under folder_/bin, placed first on
 * PATH, appends each call's arguments as one line to log(), and Opened polls that log until a
 * whole line has arrived.
 */
#include "vesk/testing/fake_opener.hpp"

#include <chrono>
#include <thread>

namespace vesk::testing {

namespace fs = std::filesystem;

FakeOpener::FakeOpener() {
  // Each argument is followed by a bar, so `xdg-open a b` logs the line "a|b|".
  Run("line=\n"
      "for a in \"$@\"; do line=\"$line$a|\"; done\n"
      "printf '%s\\n' \"$line\" >> '" +
      log().string() + "'");
  environment_.PrependToPath(folder_ / "bin");
}

void FakeOpener::Run(std::string_view body) {
  const fs::path opener = folder_ / "bin" / "xdg-open";
  // Written aside and moved into place, so that a call never starts half of it.
  WriteBytes(opener.string() + ".new", "#!/bin/sh\n" + std::string(body) + "\n");
  fs::permissions(opener.string() + ".new", fs::perms(0755));
  fs::rename(opener.string() + ".new", opener);
}

void FakeOpener::Remove() { environment_.Set("PATH", (folder_ / "empty").string()); }

std::string FakeOpener::Opened() const {
  std::string text;
  // Polls up to 2000 times, 10 ms apart (about 20 seconds), for a finished line, then returns
  // whatever text is there.
  for (int i = 0; i < 2000; ++i) {
    text = ReadBytes(log());
    if (text.ends_with('\n')) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return text;
}

void FakeOpener::ClearLog() const {
  std::error_code ec;
  fs::remove(log(), ec);
}

}  // namespace vesk::testing
