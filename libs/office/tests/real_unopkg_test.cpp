// Against the real LibreOffice. CTest runs this suite on its own through
// writer/tests/unprivileged, with a HOME of its own (and as nobody under root).
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include "vesk/office/writer_extension.hpp"
#include "vesk/testing/environment.hpp"

namespace vesk::office {
namespace {

namespace fs = std::filesystem;

class RealUnopkg : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/lib/libreoffice/program/unopkg")) {
      GTEST_SKIP() << "LibreOffice is not installed (scripts/install-deps installs it)";
    }
    if (::geteuid() == 0) GTEST_SKIP() << "unopkg refuses to work on a profile as root";
    std::string pattern = (fs::temp_directory_path() / "vesk-unopkg-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    temporary_ = pattern;
    environment_.Unset("VESKCITE_UNOPKG");
    environment_.Set("TMPDIR", temporary_.string());
  }
  void TearDown() override {
    if (!temporary_.empty()) {
      // LibreOffice keeps temporary files of its own there; ours must be gone.
      for (const auto& entry : fs::directory_iterator(temporary_)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("veskcite-writer-"))
            << entry.path();
      }
      std::error_code ignored;
      fs::remove_all(temporary_, ignored);
    }
  }

  fs::path temporary_;
  testing::ScopedEnvironment environment_;
};

TEST_F(RealUnopkg, InstallsIntoTheUsersProfileAndUpdates) {
  EXPECT_EQ(writer_extension_registered(), Registration::NotRegistered);
  auto installed = install_writer_extension_blocking();
  ASSERT_TRUE(installed) << installed.error().text;
  EXPECT_EQ(
      *installed,
      "VeskCite is now in LibreOffice Writer. If Writer is open, close it and open it again.");
  EXPECT_EQ(writer_extension_registered(), Registration::Registered);
  EXPECT_EQ(writer_extension_installed(), Json(true));

  auto again = install_writer_extension_blocking();
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(writer_extension_registered(), Registration::Registered);
}

}  // namespace
}  // namespace vesk::office
