/*
 * Tests creating, opening and adopting library folders, and the per-account device ids kept in a
 * separate store. A library folder holds a library.json marker with format, id and schema, beside
 * cache and log folders. Opening checks the marker and then reads or mints a device id at
 * store/devices/<library id>. The store is taken from VESKCITE_STORE or found by searching
 * home-folder variables. Adoption rewrites the marker under a new id and moves the device-id file.
 * Tests race threads on one path or route file calls through FaultyFileSystem to count or fail
 * single changes, then check what is left on disk.
 */
#include "vesk/cite/store/library.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <vector>

#include "vesk/cite/store/id.hpp"
#include "vesk/platform/clock.hpp"
#include "vesk/platform/faulty_file_system.hpp"
#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;
using platform::FaultyFileSystem;
using testing::ReadBytes;
using testing::WriteBytes;

// The target id in the adoption tests; adopt_library accepts it.
const std::string kNewId = "01HZZZZZZZZZZZZZZZZZZZZZZZ";

class LibraryTest : public ::testing::Test {
 protected:
  // Each test keeps device ids in a store inside its scratch folder, so tests can check whether
  // anything was minted.
  LibraryTest() { env_.Set("VESKCITE_STORE", (dir_ / "store").string()); }

  // On failure the error is recorded and an empty Library is returned, so the test goes on to its
  // later checks.
  Library Create(const std::string& name) {
    auto library = create_library(dir_ / name);
    EXPECT_TRUE(library.ok()) << (library.ok() ? "" : library.error().text);
    return library.ok() ? *library : Library{};
  }
  // A library folder whose marker is `marker`, made by hand.
  fs::path Folder(const std::string& name, std::string_view marker) {
    WriteBytes(dir_ / name / "library.json", marker);
    return dir_ / name;
  }
  // Where the device id of a library id is kept.
  fs::path DeviceFile(const std::string& id) { return dir_ / "store" / "devices" / id; }
  // Returns "opened" on success, so a case that expects an error fails with a readable message.
  std::string OpenError(const fs::path& path) {
    auto library = open_library(path);
    return library.ok() ? "opened" : library.error().text;
  }
  // Sorted, so listings compare the same whatever the directory order.
  std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  testing::ScratchFolder dir_;
  testing::EnvironmentWithoutPlaces env_;
};

// The marker has two-space indentation, sorted keys, schema 1 and no trailing newline. The parent
// holds no leftover build folder, and the store holds one device file named by the library id.
TEST_F(LibraryTest, CreateWritesTheFiveLineMarkerAndTheFolders) {
  Library library = Create("a/b/lib");
  EXPECT_EQ(library.path, dir_ / "a/b/lib");
  EXPECT_TRUE(is_ulid(library.id));
  EXPECT_TRUE(is_device_id(library.device));
  EXPECT_EQ(ReadBytes(dir_ / "a/b/lib/library.json"),
            "{\n  \"format\": \"veskcite-library\",\n  \"id\": \"" + library.id +
                "\",\n  \"schema\": 1\n}");
  EXPECT_EQ(Names(dir_ / "a/b/lib"), (std::vector<std::string>{"cache", "library.json", "log"}));
  EXPECT_EQ(Names(dir_ / "a/b"), std::vector<std::string>{"lib"});  // no temporary left
  EXPECT_EQ(ReadBytes(DeviceFile(library.id)), library.device);
  EXPECT_EQ(Names(dir_ / "store" / "devices"), std::vector<std::string>{library.id});
}

// An empty folder, a plain file and a dangling symlink all count as taken, and each is left as it
// was.
TEST_F(LibraryTest, CreateNeverWritesOverAnything) {
  fs::create_directory(dir_ / "empty");
  WriteBytes(dir_ / "file", "x");
  fs::create_symlink("nowhere", dir_ / "dangling");
  for (const char* name : {"empty", "file", "dangling"}) {
    auto library = create_library(dir_ / name);
    ASSERT_FALSE(library.ok());
    EXPECT_EQ(library.error().text,
              (dir_ / name).string() +
                  " is already there. Creating a library never writes over anything.");
  }
  EXPECT_TRUE(fs::is_empty(dir_ / "empty"));
  EXPECT_EQ(ReadBytes(dir_ / "file"), "x");
}

// Six threads create one path at once. Exactly one succeeds, and the rest get the "already there"
// error.
TEST_F(LibraryTest, CreatorsRacingForOnePathMakeOneLibrary) {
  const fs::path path = dir_ / "raced";
  // Each slot starts as an error, so a thread that never ran counts as a failure.
  std::vector<Result<Library>> results(6, CiteError::message("not run"));
  std::vector<std::thread> threads;
  for (auto& result : results) threads.emplace_back([&] { result = create_library(path); });
  for (auto& thread : threads) thread.join();
  int made = 0;
  for (const auto& result : results) {
    if (result.ok()) {
      ++made;
      // The winner's id is the one later opens read from disk.
      EXPECT_EQ(result->id, open_library(path)->id);
    } else {
      EXPECT_TRUE(
          result.error().text.ends_with(" is already there. Creating a library never "
                                        "writes over anything."))
          << result.error().text;
    }
  }
  EXPECT_EQ(made, 1);
  // The losers leave no build folders behind.
  EXPECT_EQ(Names(dir_.path()).size(), 2u);  // the library and the store
}

// The trailing slash names the folder itself, not an empty-named child inside it.
TEST_F(LibraryTest, CreateWithATrailingSeparatorMakesTheNamedFolder) {
  auto library = create_library(dir_.path().string() + "/slash/");
  ASSERT_TRUE(library.ok()) << library.error().text;
  EXPECT_TRUE(fs::exists(dir_ / "slash" / "library.json"));
}

// Each case fixes the start of the message. It covers non-folders, a folder with no marker file
// (even when library.json is a folder), JSON errors placed at the closing brace, a format that
// differs by case or by a space, and ids refused for their length (9 and 41 characters, where 10
// and 40 pass below) or for their characters.
TEST_F(LibraryTest, OpenRefusesWhatIsNotALibrary) {
  WriteBytes(dir_ / "file", "x");
  fs::create_directories(dir_ / "bare");
  fs::create_directories(dir_ / "marker-folder" / "library.json");
  const std::string not_marker = "/library.json is not readable as a library marker: ";
  struct Case {
    fs::path path;
    std::string error;
  } cases[] = {
      {dir_ / "missing", "/missing is not a folder, and a library is one"},
      {dir_ / "file", "/file is not a folder, and a library is one"},
      {dir_ / "bare", "/bare has no library.json, so it is a folder and not a library"},
      {dir_ / "marker-folder",
       "/marker-folder has no library.json, so it is a folder and not a library"},
      {Folder("no-schema", R"({"format":"veskcite-library","id":"0123456789"})"),
       "/no-schema" + not_marker + "missing field `schema` at line 1 column 47"},
      {Folder("two-ids", R"({"format":"veskcite-library","id":"0123456789","id":"x","schema":1})"),
       "/two-ids" + not_marker + "duplicate field `id` at line 1 column 67"},
      {Folder("trailing", R"({"format":"veskcite-library","id":"0123456789","schema":1} x)"),
       "/trailing" + not_marker},
      {Folder("space", R"({"format":"veskcite-library ","id":"0123456789","schema":1})"),
       "/space/library.json says it is veskcite-library , which is not a library"},
      {Folder("case", R"({"format":"VeskCite-Library","id":"0123456789","schema":1})"),
       "/case/library.json says it is VeskCite-Library, which is not a library"},
      {Folder("nine", R"({"format":"veskcite-library","id":"012345678","schema":1})"),
       "/nine/library.json has an id that is not a library id (\"012345678\"), so it is not "
       "opened"},
      {Folder("forty-one",
              R"({"format":"veskcite-library","id":"01234567890123456789012345678901234567890",)"
              R"("schema":1})"),
       "/forty-one/library.json has an id that is not a library id "
       "(\"01234567890123456789012345678901234567890\"), so it is not opened"},
      {Folder("hyphen", R"({"format":"veskcite-library","id":"../../etc/x","schema":1})"),
       "/hyphen/library.json has an id that is not a library id (\"../../etc/x\"), so it is not "
       "opened"},
  };
  // Only prefixes are compared, so the trailing-text case matches whatever detail the JSON error
  // adds.
  for (const auto& c : cases) {
    std::string error = OpenError(c.path);
    EXPECT_TRUE(error.starts_with(dir_.path().string() + c.error)) << error;
  }
  // Refused before any device id is read or minted.
  EXPECT_FALSE(fs::exists(dir_ / "store"));
}

// Extra whitespace, extra keys, any key order, any schema number and the three-item array form
// (format, id, schema) are all accepted.
TEST_F(LibraryTest, OpenAcceptsEveryMarkerForm) {
  struct Case {
    std::string marker;
    std::string id;
  } cases[] = {
      {R"({"format":"veskcite-library","id":"0123456789","schema":1})", "0123456789"},
      {R"({"format":"veskcite-library","id":"abcdefghijABCDEFGHIJ0123456789abcdefghij","schema":1})",
       "abcdefghijABCDEFGHIJ0123456789abcdefghij"},
      {R"( {"schema":7, "extra":[1], "id":"Library001", "format":"veskcite-library"} )"
       "\n",
       "Library001"},
      {R"(["veskcite-library","ArrayForm1",1])", "ArrayForm1"},
  };
  // Each marker gets its own folder: form0, form1 and so on.
  int n = 0;
  for (const auto& c : cases) {
    auto library = open_library(Folder("form" + std::to_string(n++), c.marker));
    ASSERT_TRUE(library.ok()) << c.marker << ": " << library.error().text;
    EXPECT_EQ(library->id, c.id);
  }
}

// read_marker checks types only. Schema must be an integer from 0 to 4294967295, id and format
// must be strings, the array needs all three items, and a bare string is refused. Format "x" and
// id "y" pass here and are judged by open_library.
TEST_F(LibraryTest, MarkerFieldsHaveTheirTypes) {
  for (const char* text : {
           R"({"format":"veskcite-library","id":"0123456789","schema":1.0})",
           R"({"format":"veskcite-library","id":"0123456789","schema":-1})",
           R"({"format":"veskcite-library","id":"0123456789","schema":4294967296})",
           R"({"format":"veskcite-library","id":1234567890,"schema":1})",
           R"({"format":null,"id":"0123456789","schema":1})",
           R"(["veskcite-library","0123456789"])",
           R"("veskcite-library")",
       }) {
    auto marker = read_marker(text);
    ASSERT_FALSE(marker.ok()) << text;
    EXPECT_EQ(marker.error().kind, CiteError::Kind::Json);
  }
  auto marker = read_marker(R"({"format":"x","id":"y","schema":4294967295})");
  ASSERT_TRUE(marker.ok());
  EXPECT_EQ(marker->schema, 4294967295u);
}

// Device ids belong to a store, not a library: the same library id under another VESKCITE_STORE
// gets another device id.
TEST_F(LibraryTest, OpeningKeepsOneDeviceIdPerStore) {
  Library library = Create("lib");
  EXPECT_EQ(open_library(library.path)->device, library.device);
  env_.Set("VESKCITE_STORE", (dir_ / "other-store").string());
  auto elsewhere = open_library(library.path);
  ASSERT_TRUE(elsewhere.ok());
  EXPECT_NE(elsewhere->device, library.device);
  EXPECT_EQ(elsewhere->id, library.id);
}

// Surrounding whitespace, a non-ASCII space included, is trimmed on reading, and the file is never
// rewritten. Uppercase, 11 or 13 characters, a stray byte or an empty file are refused, and the
// file is left untouched.
TEST_F(LibraryTest, DeviceIdFileIsReadTrimmedOrRefusedUnchanged) {
  const std::string id = "0123456789";
  Folder("lib", R"({"format":"veskcite-library","id":"0123456789","schema":1})");
  for (std::string held : {"abcdef012345\n", "  abcdef012345 \t",
                           "\xe2\x80\x83"
                           "abcdef012345"}) {
    WriteBytes(DeviceFile(id), held);
    auto library = open_library(dir_ / "lib");
    ASSERT_TRUE(library.ok()) << library.error().text;
    EXPECT_EQ(library->device, "abcdef012345");
    EXPECT_EQ(ReadBytes(DeviceFile(id)), held);
  }
  for (std::string held : {"ABCDEF012345", "abcdef01234", "abcdef0123456", "abcdef01234\xff", ""}) {
    WriteBytes(DeviceFile(id), held);
    EXPECT_EQ(OpenError(dir_ / "lib"),
              DeviceFile(id).string() +
                  " does not hold a device id. Removing it mints a new one and orphans this "
                  "device's log.");
    EXPECT_EQ(ReadBytes(DeviceFile(id)), held);
  }
}

// Creating the device file over a dangling link fails with the system's "File exists" message. The
// link is left in place, and no temporary file is left beside it.
TEST_F(LibraryTest, ADanglingLinkInPlaceOfTheDeviceIdFileFailsOnce) {
  fs::create_directories(dir_ / "store" / "devices");
  fs::create_symlink("nowhere", DeviceFile("LinkedLibrary1"));
  auto device = device_id_for_library("LinkedLibrary1");
  ASSERT_FALSE(device.ok());
  EXPECT_EQ(device.error().text, DeviceFile("LinkedLibrary1").string() + ": File exists");
  EXPECT_TRUE(fs::is_symlink(DeviceFile("LinkedLibrary1")));
  EXPECT_EQ(Names(dir_ / "store" / "devices"), std::vector<std::string>{"LinkedLibrary1"});
}

// The id is checked before it becomes a file name, so a bad id creates nothing, not even the store
// folder.
TEST_F(LibraryTest, DeviceIdForLibraryChecksTheIdFirst) {
  for (const char* bad : {"short", "has a space", "../../../../x"}) {
    auto device = device_id_for_library(bad);
    ASSERT_FALSE(device.ok());
    EXPECT_EQ(device.error().text, quote_id(bad) + " is not a library id");
  }
  EXPECT_FALSE(fs::exists(dir_ / "store"));
}

// Eight threads meeting a new id at once all get the device id that ends up on disk, in one file.
TEST_F(LibraryTest, ProcessesMeetingANewLibraryAtOnceGetOneDeviceId) {
  std::vector<std::string> devices(8);
  std::vector<std::thread> threads;
  for (auto& device : devices) {
    threads.emplace_back([&] { device = device_id_for_library("RacedLibrary1").value(); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& device : devices) EXPECT_EQ(device, devices[0]);
  EXPECT_EQ(ReadBytes(DeviceFile("RacedLibrary1")), devices[0]);
  EXPECT_EQ(Names(dir_ / "store" / "devices"), std::vector<std::string>{"RacedLibrary1"});
}

// Each row sets variables on a cleared environment and expects both the data path and the state
// folder. A set but empty variable still counts, giving a relative or empty path. VESKCITE_ values
// with invalid UTF-8 are skipped, while XDG_ ones are used as they are. HOME comes first only when
// its .local folders exist. Otherwise the order is LOCALAPPDATA, then USERPROFILE/AppData/Local,
// then HOME anyway.
TEST_F(LibraryTest, FolderSearchTakesTheFirstRowThatApplies) {
  const std::string home = (dir_ / "home").string();
  fs::create_directories(dir_ / "made" / ".local/share/veskcite");
  fs::create_directories(dir_ / "made" / ".local/state/veskcite");
  const std::string made = (dir_ / "made").string();
  struct Case {
    std::vector<std::pair<const char*, std::string>> set;
    std::string data;  // empty: no place
    std::string state;
  } cases[] = {
      {{{"VESKCITE_DATA", ""}, {"VESKCITE_STORE", ""}, {"HOME", home}}, "Default.vkct", ""},
      {{{"VESKCITE_DATA", "/d"}, {"VESKCITE_STORE", "/s"}, {"XDG_DATA_HOME", "/x"}},
       "/d/Default.vkct",
       "/s"},
      {{{"VESKCITE_DATA", "/d\xff"},
        {"VESKCITE_STORE", "/s\xff"},
        {"XDG_DATA_HOME", "/x"},
        {"XDG_STATE_HOME", "/y"}},
       "/x/veskcite/Default.vkct",
       "/y/veskcite"},
      {{{"XDG_DATA_HOME", "/x\xff"}, {"XDG_STATE_HOME", ""}},
       "/x\xff/veskcite/Default.vkct",
       "veskcite"},
      {{{"HOME", made}, {"LOCALAPPDATA", "/l"}},
       made + "/.local/share/veskcite/Default.vkct",
       made + "/.local/state/veskcite"},
      {{{"HOME", home}, {"LOCALAPPDATA", "/l"}, {"USERPROFILE", "/u"}},
       "/l/VeskCite/Libraries/Default.vkct",
       "/l/VeskCite/State"},
      {{{"USERPROFILE", "/u"}},
       "/u/AppData/Local/VeskCite/Libraries/Default.vkct",
       "/u/AppData/Local/VeskCite/State"},
      {{{"HOME", home}, {"USERPROFILE", "/u"}},
       "/u/AppData/Local/VeskCite/Libraries/Default.vkct",
       "/u/AppData/Local/VeskCite/State"},
      {{{"HOME", home}},
       home + "/.local/share/veskcite/Default.vkct",
       home + "/.local/state/veskcite"},
      {{}, "", ""},
  };
  for (const auto& c : cases) {
    testing::EnvironmentWithoutPlaces env;
    for (const auto& [name, value] : c.set) env.Set(name, value);
    auto data = default_library_path();
    auto state = state_dir();
    if (c.set.empty()) {
      ASSERT_FALSE(data.ok());
      EXPECT_EQ(data.error().text,
                "no HOME, XDG_DATA_HOME or LOCALAPPDATA, so there is nowhere to keep a library");
      ASSERT_FALSE(state.ok());
      EXPECT_EQ(state.error().text,
                "no HOME, XDG_STATE_HOME or LOCALAPPDATA, so this account has nowhere to keep "
                "its device id");
      continue;
    }
    ASSERT_TRUE(data.ok() && state.ok()) << c.data;
    EXPECT_EQ(data->native(), c.data);
    EXPECT_EQ(state->native(), c.state);
  }
  EXPECT_FALSE(fs::exists(dir_ / "home"));  // the search creates nothing
}

// The first call creates the library and its device file under HOME, and the second opens the same
// library. Once the marker is removed, the call refuses the folder rather than creating over it.
TEST_F(LibraryTest, DefaultLibraryIsCreatedUnderHomeThenOpened) {
  testing::EnvironmentWithoutPlaces env;
  env.Set("HOME", (dir_ / "home").string());
  auto created = open_or_create_default_library();
  ASSERT_TRUE(created.ok()) << created.error().text;
  EXPECT_EQ(created->path, dir_ / "home/.local/share/veskcite/Default.vkct");
  EXPECT_EQ(ReadBytes(dir_ / "home/.local/state/veskcite/devices" / created->id), created->device);
  auto opened = open_or_create_default_library();
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened->id, created->id);
  EXPECT_EQ(opened->device, created->device);

  fs::remove(opened->path / "library.json");
  EXPECT_EQ(open_or_create_default_library().error().text,
            opened->path.string() + " has no library.json, so it is a folder and not a library");
}

// Unlike create_library racers, every concurrent caller succeeds, so losing the race to create
// still ends in an open of the same library.
TEST_F(LibraryTest, ProcessesOpeningTheDefaultLibraryAtOnceAllOpenOne) {
  testing::EnvironmentWithoutPlaces env;
  env.Set("HOME", (dir_ / "home").string());
  std::vector<Result<Library>> results(6, CiteError::message("not run"));
  std::vector<std::thread> threads;
  for (auto& result : results) {
    threads.emplace_back([&] { result = open_or_create_default_library(); });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) {
    ASSERT_TRUE(result.ok()) << result.error().text;
    EXPECT_EQ(result->id, results[0]->id);
    EXPECT_EQ(result->device, results[0]->device);
  }
}

// Adopting the current id changes no file and reads none.
TEST_F(LibraryTest, AdoptingTheSameIdTouchesNothing) {
  Library library = Create("lib");
  FaultyFileSystem counting;
  platform::ScopedFileSystem scope(counting);
  const Library before = library;
  ASSERT_TRUE(adopt_library(library, library.id).ok());
  EXPECT_EQ(counting.changes(), 0);
  EXPECT_EQ(counting.calls(FaultyFileSystem::Op::Read), 0);
  EXPECT_EQ(library.id, before.id);
}

// The marker is rewritten in the standard form, keeping schema 7 but dropping the unknown "more"
// key. The device id moves from the old id's file to the new one's.
TEST_F(LibraryTest, AdoptRewritesTheMarkerAndMovesTheDeviceId) {
  Folder("lib", R"({"schema":7,"format":"veskcite-library","id":"OldLibrary1","more":true})");
  Library library = open_library(dir_ / "lib").value();
  ASSERT_TRUE(adopt_library(library, kNewId).ok());
  EXPECT_EQ(library.id, kNewId);
  EXPECT_EQ(
      ReadBytes(dir_ / "lib/library.json"),
      "{\n  \"format\": \"veskcite-library\",\n  \"id\": \"" + kNewId + "\",\n  \"schema\": 7\n}");
  EXPECT_EQ(ReadBytes(DeviceFile(kNewId)), library.device);
  EXPECT_FALSE(fs::exists(DeviceFile("OldLibrary1")));
  EXPECT_EQ(Names(dir_ / "lib"), std::vector<std::string>{"library.json"});
  EXPECT_EQ(open_library(dir_ / "lib")->device, library.device);
}

// A malformed id is refused by name, before anything else. A device file for the target holding
// another device id is refused and kept. An unreadable one is not written over either, and yields
// an Io error. One holding this library's own device id, even padded, is accepted and rewritten
// trimmed.
TEST_F(LibraryTest, AdoptRefusesAnotherDevicesIdAndABadId) {
  Library library = Create("lib");
  const Library before = library;
  auto bad = adopt_library(library, "not-an-id");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text, "not-an-id is not a library id, so nothing adopts it");

  WriteBytes(DeviceFile(kNewId), "ffffffffffff\n");
  auto other = adopt_library(library, kNewId);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().text, "this computer has been in " + kNewId +
                                    " before, under another device id. Open that copy instead "
                                    "of adopting it here.");
  EXPECT_EQ(ReadBytes(DeviceFile(kNewId)), "ffffffffffff\n");

  // A device-id file that cannot be read may hold another id: it is not written over.
  {
    FaultyFileSystem faulty;
    faulty.fail(FaultyFileSystem::Op::Read);
    platform::ScopedFileSystem scope(faulty);
    auto unreadable = adopt_library(library, kNewId);
    ASSERT_FALSE(unreadable.ok());
    EXPECT_EQ(unreadable.error().kind, CiteError::Kind::Io);
  }

  WriteBytes(DeviceFile(kNewId), " " + library.device + "\n");
  ASSERT_TRUE(adopt_library(library, kNewId).ok());
  EXPECT_EQ(ReadBytes(DeviceFile(kNewId)), before.device);
  EXPECT_EQ(open_library(library.path)->id, kNewId);
}

// First counts the changes of a successful adoption, then fails each change in turn on a fresh
// library. After each failure the library must still open with its old device id, and a retry must
// finish the adoption.
TEST_F(LibraryTest, AdoptSurvivesAFailureAtEveryStep) {
  int steps = 0;
  {
    Library library = Create("counted");
    FaultyFileSystem counting;
    platform::ScopedFileSystem scope(counting);
    ASSERT_TRUE(adopt_library(library, kNewId).ok());
    steps = counting.changes();
  }
  // Two files published whole (create, write, flush, rename, flush the folder)
  // and the old device file removed.
  ASSERT_EQ(steps, 11);
  for (int step = 1; step <= steps; ++step) {
    SCOPED_TRACE("failing step " + std::to_string(step));
    // A distinct target per step keeps each step's device file apart from the others.
    const std::string new_id = "AdoptedLibrary" + std::to_string(step);
    const Library before = Create("lib" + std::to_string(step));
    Library library = before;
    Result<void> adopted;
    {
      FaultyFileSystem faulty;
      faulty.fail_change(step);
      platform::ScopedFileSystem scope(faulty);
      adopted = adopt_library(library, new_id);
    }
    auto reopened = open_library(before.path);
    ASSERT_TRUE(reopened.ok()) << reopened.error().text;
    EXPECT_EQ(reopened->device, before.device);
    // Until adoption reports success, the old device file must still exist, so the device id is
    // never held by neither file.
    EXPECT_TRUE(fs::exists(DeviceFile(before.id)) || adopted.ok());
    // At five changes per published file, steps 1 to 5 publish the device file and 6 to 10 the
    // marker, whose rename is step 9. A failure before step 10 therefore leaves the old marker in
    // place.
    if (step < 10) {
      ASSERT_FALSE(adopted.ok());
      // The new device file (or its folder) first, then the marker.
      const fs::path named = step < 5    ? DeviceFile(new_id)
                             : step == 5 ? dir_ / "store" / "devices"
                                         : before.path / "library.json";
      EXPECT_EQ(adopted.error().text, named.string() + ": Input/output error");
      EXPECT_EQ(library.id, before.id);
      EXPECT_EQ(reopened->id, before.id);
    } else {
      // The marker is in place; only the flush of its folder (reported) or the
      // removal of the old device file (not needed) failed.
      EXPECT_EQ(reopened->id, new_id);
    }
    // No temporary marker is left in the library folder, whichever step failed.
    EXPECT_EQ(Names(before.path), (std::vector<std::string>{"cache", "library.json", "log"}));

    // The retry starts from the original Library value, whatever partial state the failure left.
    Library retried = before;
    ASSERT_TRUE(adopt_library(retried, new_id).ok());
    EXPECT_EQ(open_library(before.path)->id, new_id);
    EXPECT_EQ(open_library(before.path)->device, before.device);
    EXPECT_FALSE(fs::exists(DeviceFile(before.id)));
  }
  // No temporary device file is left in the store.
  for (const auto& name : Names(dir_ / "store" / "devices")) {
    EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }
}

TEST_F(LibraryTest, LogIsEmptyUntilADeviceLogHasContent) {
  Library library = Create("lib");
  fs::remove(library.path / "log");
  EXPECT_TRUE(*log_is_empty(library));
  WriteBytes(library.path / "log/0123456789ab.jsonl", "");
  WriteBytes(library.path / "log/notes.txt", "x");
  WriteBytes(library.path / "log/upper.JSONL", "x");
  WriteBytes(library.path / "log/other.json", "x");
  WriteBytes(library.path / "log/.jsonl", "x");
  fs::create_directories(library.path / "log/folder.jsonl");
  fs::create_symlink("nowhere", library.path / "log/dangling.jsonl");
  EXPECT_TRUE(*log_is_empty(library));
  WriteBytes(library.path / "log/0123456789ab.jsonl", "{}\n");
  EXPECT_FALSE(*log_is_empty(library));
}

// A log path that is a file, a failed listing, or a log file that cannot be inspected gives an Io
// error naming that path, never an answer of empty.
TEST_F(LibraryTest, LogThatCannotBeListedIsNotCalledEmpty) {
  Library library = Create("lib");
  fs::remove(library.path / "log");
  WriteBytes(library.path / "log", "not a folder");
  auto empty = log_is_empty(library);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().kind, CiteError::Kind::Io);
  EXPECT_EQ(empty.error().text, (library.path / "log").string() + ": Not a directory");

  // A listing that fails, or a log in it that cannot be looked at.
  fs::remove(library.path / "log");
  WriteBytes(library.path / "log/0123456789ab.jsonl", "");
  for (auto op : {FaultyFileSystem::Op::List, FaultyFileSystem::Op::Inspect}) {
    FaultyFileSystem faulty;
    platform::ScopedFileSystem scope(faulty);
    faulty.fail(op);
    empty = log_is_empty(library);
    ASSERT_FALSE(empty.ok());
    const fs::path named = op == FaultyFileSystem::Op::List
                               ? library.path / "log"
                               : library.path / "log/0123456789ab.jsonl";
    EXPECT_EQ(empty.error().text, named.string() + ": Input/output error");
  }
}

// A clock reading before 1970, -5 ms here, is minted as time 0.
TEST_F(LibraryTest, CreateMintsTheIdFromTheClockAndZeroBefore1970) {
  for (std::int64_t ms : {std::int64_t{1700000000000}, std::int64_t{-5}}) {
    platform::ScopedClock clock(ms);
    Library library = Create("lib" + std::to_string(ms));
    auto expected = mint_ulid(ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
    ASSERT_TRUE(expected.ok());
    // The first ten characters of a ULID are its time.
    EXPECT_EQ(library.id.substr(0, 10), expected->substr(0, 10)) << ms;
  }
}

// Fails both the marker's creation and the removal of the build folder. Cleanup is tried once, and
// the error names library.json rather than the cleanup. The target name stays free, so a later
// create succeeds.
TEST_F(LibraryTest, ACreateThatFailsAndCannotCleanUpReportsWhatFailedFirst) {
  fs::create_directory(dir_ / "parent");
  Result<Library> created = CiteError::message("not run");
  {
    FaultyFileSystem faulty;
    platform::ScopedFileSystem scope(faulty);
    faulty.fail(FaultyFileSystem::Op::Create);  // library.json
    faulty.fail(FaultyFileSystem::Op::RemoveTree);
    created = create_library(dir_ / "parent/lib");
    EXPECT_EQ(faulty.calls(FaultyFileSystem::Op::RemoveTree), 1);
  }
  ASSERT_FALSE(created.ok());
  EXPECT_TRUE(created.error().text.ends_with("/library.json: Input/output error"))
      << created.error().text;
  // Only the hidden folder it was built in is left, which nothing takes for a library.
  std::vector<std::string> left = Names(dir_ / "parent");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left[0].starts_with(".lib.") && left[0].ends_with(".tmp")) << left[0];
  EXPECT_TRUE(create_library(dir_ / "parent/lib").ok());
}

TEST_F(LibraryTest, QuotedIdsEscapeWhatCouldMislead) {
  struct Case {
    std::string id;
    std::string quoted;
  } cases[] = {
      {"0123456789", "\"0123456789\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"l\nt\tr\r", "\"l\\nt\\tr\\r\""},
      {std::string("n\0x", 3) + "\x1b\x7f", "\"n\\u{0}x\\u{1b}\\u{7f}\""},
      {"\xc2\x85 caf\xc3\xa9", "\"\\u{85} caf\xc3\xa9\""},
      {"bad\xff", "\"bad\xef\xbf\xbd\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_id(c.id), c.quoted);
}

// No kind prefix is added: each kind prints its text unchanged.
TEST_F(LibraryTest, PrintedErrorIsTheTextAlone) {
  for (auto error : {CiteError::message("a sentence"), CiteError::io("No such file or directory"),
                     CiteError::json("missing field `id` at line 1 column 2")}) {
    EXPECT_EQ(print_cite_error(error), error.text);
  }
}

}  // namespace
}  // namespace vesk::cite
