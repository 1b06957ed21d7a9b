/*
 * Checks how the command line creates, opens and adopts libraries on disk, and where it keeps each
 * account's device id. A library folder holds a library.json marker, a cache folder and a log
 * folder. The device id sits in a devices folder of a separate store, in a file named by the
 * library id. Changes to setup_.env and setup_.cwd within a test decide what the next run sees, so
 * the store and default paths move with them.
 */
#include <regex>

#include "cli_test.hpp"

namespace vesk::core::testing {
namespace {

namespace fs = std::filesystem;

class LibraryCliTest : public CliTest {
 protected:
  // Lists every file and folder under folder as relative paths, sorted so the comparison does not
  // depend on the order the directory yields them.
  std::vector<std::string> Listing(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      names.push_back(fs::relative(entry.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(LibraryCliTest, CreateMakesTheMarkerAndNeverWritesOverIt) {
  vesk::Json library = Ok({"create-library", Path("lib")});
  const std::string id = library["id"];
  EXPECT_TRUE(std::regex_match(id, std::regex("^[0-9A-HJKMNP-TV-Z]{26}$")));
  EXPECT_EQ(library["path"], Path("lib"));
  const std::string marker = Slurp(dir_ / "lib/library.json");
  // The marker is pretty-printed with two-space indents and ends at the closing brace, with no
  // newline after it.
  EXPECT_EQ(marker, "{\n  \"format\": \"veskcite-library\",\n  \"id\": \"" + id +
                        "\",\n  \"schema\": 1\n}");
  EXPECT_EQ(marker.back(), '}');
  EXPECT_EQ(Listing(dir_ / "lib"), (std::vector<std::string>{"cache", "library.json", "log"}));

  // A second create on the same path fails and leaves both the marker and the folder contents
  // exactly as they were.
  EXPECT_EQ(Failed({"create-library", Path("lib")}),
            Path("lib") + " is already there. Creating a library never writes over anything.");
  EXPECT_EQ(Slurp(dir_ / "lib/library.json"), marker);
  EXPECT_EQ(Listing(dir_ / "lib"), (std::vector<std::string>{"cache", "library.json", "log"}));
}

TEST_F(LibraryCliTest, EachComputerKeepsItsOwnDeviceId) {
  const std::string first = Ok({"create-library", Path("lib")})["device"];
  EXPECT_TRUE(std::regex_match(first, std::regex("^[0-9a-f]{12}$")));
  // Opening again reads back the same device id instead of minting a new one.
  EXPECT_EQ(Ok({"open-library", Path("lib")})["device"], first);
  EXPECT_EQ(Ok({"open-library", Path("lib")})["device"], first);
  (*setup_.env)["VESKCITE_STORE"] = Path("store2");
  const std::string second = Ok({"open-library", Path("lib")})["device"];
  EXPECT_TRUE(std::regex_match(second, std::regex("^[0-9a-f]{12}$")));
  EXPECT_NE(second, first);
}

TEST_F(LibraryCliTest, AFileThatHoldsNoDeviceIdIsLeftAlone) {
  const std::string id = Ok({"create-library", Path("lib")})["id"];
  const fs::path file = dir_ / "store/devices" / id;
  // Upper-case hex of the right length is still not a device id, which must be lower-case hex.
  std::ofstream(file, std::ios::trunc) << "ABCDEF012345";
  EXPECT_EQ(Failed({"open-library", Path("lib")}),
            file.string() +
                " does not hold a device id. Removing it mints a new one and orphans this "
                "device's log.");
  // The refused file is not touched.
  EXPECT_EQ(Slurp(file), "ABCDEF012345");
}

TEST_F(LibraryCliTest, AnAccountWithOnlyHomeGetsADefaultLibrary) {
  // With only HOME set, the library goes under HOME/.local/share and the state under
  // HOME/.local/state.
  setup_.env = Env{{"HOME", Path("home")}};
  vesk::Json library = Ok({"open-or-create-default-library"});
  EXPECT_EQ(library["path"], Path("home/.local/share/veskcite/Default.vkct"));
  EXPECT_TRUE(fs::exists(dir_ / "home/.local/share/veskcite/Default.vkct/library.json"));
  const std::string id = library["id"];
  // The device file holds exactly the device id, with nothing after it.
  EXPECT_EQ(Slurp(dir_ / "home/.local/state/veskcite/devices" / id), library["device"]);
  // A second call opens the same library instead of making another.
  EXPECT_EQ(Ok({"open-or-create-default-library"}), library);
  EXPECT_EQ(Ok({"default-library-path"}), Path("home/.local/share/veskcite/Default.vkct"));
  EXPECT_EQ(Ok({"state-dir"}), Path("home/.local/state/veskcite"));
}

TEST_F(LibraryCliTest, TheEnvironmentPlacesTheDefaultLibrary) {
  fs::create_directories(dir_ / "cwd");
  setup_.cwd = dir_ / "cwd";
  // Empty VESKCITE_DATA and VESKCITE_STORE put the default library and the devices folder in the
  // working folder, given as a relative path.
  setup_.env = Env{{"VESKCITE_DATA", ""}, {"VESKCITE_STORE", ""}};
  EXPECT_EQ(Ok({"default-library-path"}), "Default.vkct");
  EXPECT_EQ(Ok({"open-or-create-default-library"})["path"], "Default.vkct");
  EXPECT_TRUE(fs::exists(dir_ / "cwd/Default.vkct/library.json"));
  EXPECT_TRUE(fs::is_directory(dir_ / "cwd/devices"));

  // With both HOME and LOCALAPPDATA set, LOCALAPPDATA wins, and nothing is created under HOME.
  setup_.env = Env{{"HOME", Path("home")}, {"LOCALAPPDATA", Path("local")}};
  EXPECT_EQ(Ok({"default-library-path"}), Path("local/VeskCite/Libraries/Default.vkct"));
  EXPECT_EQ(Ok({"state-dir"}), Path("local/VeskCite/State"));
  EXPECT_FALSE(fs::exists(dir_ / "home"));

  setup_.env = Env{};
  // With no variables at all, each command fails and names the variables it looked for; the state
  // folder's message lists XDG_STATE_HOME where the others list XDG_DATA_HOME.
  EXPECT_EQ(Failed({"default-library-path"}),
            "no HOME, XDG_DATA_HOME or LOCALAPPDATA, so there is nowhere to keep a library");
  EXPECT_EQ(Failed({"state-dir"}),
            "no HOME, XDG_STATE_HOME or LOCALAPPDATA, so this account has nowhere to keep its "
            "device id");
  EXPECT_EQ(Failed({"open-or-create-default-library"}),
            "no HOME, XDG_DATA_HOME or LOCALAPPDATA, so there is nowhere to keep a library");
}

TEST_F(LibraryCliTest, AdoptingTheSameIdLeavesTheFilesAlone) {
  vesk::Json library = Ok({"create-library", Path("lib")});
  const fs::path marker = dir_ / "lib/library.json";
  const fs::path device = dir_ / "store/devices" / library["id"].get<std::string>();
  // Both files are dated a day back, so any rewrite would show up as a newer write time.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(marker, old);
  fs::last_write_time(device, old);
  EXPECT_EQ(Ok({"adopt-library", Path("lib"), library["id"]}), library);
  EXPECT_EQ(fs::last_write_time(marker), old);
  EXPECT_EQ(fs::last_write_time(device), old);
}

TEST_F(LibraryCliTest, AdoptingANewIdRewritesTheMarkerAndMovesTheDeviceFile) {
  vesk::Json library = Ok({"create-library", Path("lib")});
  const std::string old_id = library["id"], device = library["device"];
  // A well-formed library id that differs from the minted one.
  const std::string new_id = "01HACCOUNTLIBRARY000000000";
  vesk::Json adopted = Ok({"adopt-library", Path("lib"), new_id});
  EXPECT_EQ(adopted["id"], new_id);
  EXPECT_EQ(adopted["device"], device);
  EXPECT_EQ(
      Slurp(dir_ / "lib/library.json"),
      "{\n  \"format\": \"veskcite-library\",\n  \"id\": \"" + new_id + "\",\n  \"schema\": 1\n}");
  // The device id moves to a file named by the new id and the old file is gone, so this computer
  // keeps its device.
  EXPECT_EQ(Slurp(dir_ / "store/devices" / new_id), device);
  EXPECT_FALSE(fs::exists(dir_ / "store/devices" / old_id));
  EXPECT_EQ(Ok({"open-library", Path("lib")}), adopted);

  // A malformed id is refused with its own message.
  EXPECT_EQ(Failed({"adopt-library", Path("lib"), "not-an-id"}),
            "not-an-id is not a library id, so nothing adopts it");
}

TEST_F(LibraryCliTest, LogIsEmptyUntilSomethingIsAppended) {
  Ok({"create-library", Path("lib")});
  // A fresh library's log is empty, and one appended entry makes it non-empty.
  EXPECT_EQ(Ok({"log-is-empty", Path("lib")}), true);
  Ok({"append-to-own-log", Path("lib"), R"({"entity":"work","id":"W","field":"f","value":1})"});
  EXPECT_EQ(Ok({"log-is-empty", Path("lib")}), false);
}

}  // namespace
}  // namespace vesk::core::testing
