/*
 * Exercises the platform file layer through file_system() and the helpers built on it, each test
 * in a fresh scratch folder. A Failure is false on success; when set, it dereferences to "path:
 * reason" text and reports its kind through not_found, already_there or kind. FaultyFileSystem is
 * installed for a block by ScopedFileSystem. It fails chosen operations, counts calls and
 * disk-changing operations, and can cap the space of one folder, so the tests show what each
 * helper leaves on disk when a step fails.
 */
#include "vesk/platform/files.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "vesk/platform/faulty_file_system.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::platform {
namespace {

namespace fs = std::filesystem;

class FilesTest : public ::testing::Test {
 protected:
  // Read records a read failure without stopping the test and then returns whatever text was
  // filled, so callers can compare contents directly.
  std::string Read(const fs::path& path) {
    std::string text;
    EXPECT_FALSE(read_file(path, text)) << path;
    return text;
  }
  // create_new refuses a name that exists, so Write only makes fresh files; its ASSERTs return
  // from Write alone, not from the calling test.
  void Write(const fs::path& path, std::string_view bytes) {
    std::unique_ptr<File> file;
    ASSERT_FALSE(file_system().create_new(path, file));
    ASSERT_FALSE(file->write(bytes));
  }
  std::size_t Entries() {
    // Counts the entries directly in dir_; the tests use it to prove that no temporary or part
    // file was left beside a target.
    return std::distance(fs::directory_iterator(dir_), fs::directory_iterator());
  }

  testing::ScratchFolder scratch_;
  // Members are built in declaration order, so scratch_ exists before its path is read here;
  // swapping the two would read an unbuilt folder.
  fs::path dir_ = scratch_.path();
};

TEST_F(FilesTest, LockExcludesAnotherOpenFileOfThisProcess) {
  const fs::path path = dir_ / "log";
  std::unique_ptr<File> first, second;
  ASSERT_FALSE(file_system().open_to_append(path, first));
  ASSERT_FALSE(file_system().open_to_read(path, second));  // a reader can lock too
  ASSERT_FALSE(first->lock());
  std::atomic<bool> locked{false};
  // The second lock is taken on another thread because it must block until the first handle
  // unlocks. After the 50 ms sleep, locked still being false shows the thread is waiting rather
  // than holding the lock.
  std::thread other([&] {
    EXPECT_FALSE(second->lock());
    locked = true;
    EXPECT_FALSE(second->unlock());
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(locked);
  ASSERT_FALSE(first->unlock());
  other.join();
  EXPECT_TRUE(locked);
}

TEST_F(FilesTest, AppendCreatesTheFileAndWritesAtTheEnd) {
  const fs::path path = dir_ / "log";
  for (std::string_view line : {"one\n", "two\n"}) {
    std::unique_ptr<File> file;
    ASSERT_FALSE(file_system().open_to_append(path, file));
    ASSERT_FALSE(file->write(line));
    ASSERT_FALSE(file->sync());
  }
  EXPECT_EQ(Read(path), "one\ntwo\n");

  std::unique_ptr<File> file;
  ASSERT_FALSE(file_system().open_to_append(path, file));
  std::uint64_t size = 0;
  ASSERT_FALSE(file->size(size));
  // The two appends make "one\ntwo\n", 8 bytes. A 10-byte read from offset 6 returns only the 2
  // bytes left, without failing.
  EXPECT_EQ(size, 8u);
  std::string last;
  ASSERT_FALSE(file->read_at(size - 1, 1, last));
  EXPECT_EQ(last, "\n");
  ASSERT_FALSE(file->read_at(6, 10, last));
  EXPECT_EQ(last, "o\n");  // fewer bytes at the end of the file
  ASSERT_FALSE(file->write("three"));
  // Truncating back to the size taken before "three" was appended removes it, so truncate can undo
  // an append.
  ASSERT_FALSE(file->truncate(size));
  EXPECT_EQ(Read(path), "one\ntwo\n");
}

TEST_F(FilesTest, AppendNeverFollowsASymbolicLink) {
  Write(dir_ / "target", "x");
  fs::create_symlink("target", dir_ / "link");
  std::unique_ptr<File> file;
  // A set Failure and an unchanged target show the link was refused rather than written through.
  EXPECT_TRUE(file_system().open_to_append(dir_ / "link", file));
  EXPECT_EQ(Read(dir_ / "target"), "x");
}

TEST_F(FilesTest, ReadFileReadsTheWholeFileWhateverItsSizeSays) {
  Write(dir_ / "empty", "");
  EXPECT_EQ(Read(dir_ / "empty"), "");
  std::string bytes(300000, '\0');
  // i * 7 cast to char repeats every 256 bytes and includes zero bytes, so a reader that stops at
  // a NUL or loses a chunk would not match.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  Write(dir_ / "large", bytes);
  EXPECT_EQ(Read(dir_ / "large"), bytes);
  // The system says this file is empty until it is read.
  EXPECT_TRUE(Read("/proc/self/status").starts_with("Name:"));
}

// A FIFO would make a plain open wait for a writer for ever.
TEST_F(FilesTest, OpenRegularRefusesAnythingElseWithoutWaiting) {
  Write(dir_ / "file", "bytes");
  fs::create_symlink("file", dir_ / "link");
  for (const char* name : {"file", "link"}) {
    std::unique_ptr<File> file;
    ASSERT_FALSE(file_system().open_regular_to_read(dir_ / name, file)) << name;
    std::string bytes;
    ASSERT_FALSE(file->read_at(0, 100, bytes));
    EXPECT_EQ(bytes, "bytes");
  }
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  struct Case {
    fs::path path;
    std::string failure;
  } cases[] = {
      {dir_ / "fifo", "Not a regular file"},
      {"/dev/null", "Not a regular file"},
      {dir_, "Is a directory"},
      {dir_ / "missing", "No such file or directory"},
  };
  for (const Case& c : cases) {
    std::unique_ptr<File> file;
    Failure failure = file_system().open_regular_to_read(c.path, file);
    // A successful open is compared as "opened", so a wrong success shows up in the message
    // instead of dereferencing an empty Failure.
    EXPECT_EQ(failure ? *failure : "opened", c.path.string() + ": " + c.failure);
    EXPECT_EQ(file, nullptr);
  }
}

TEST_F(FilesTest, FailuresSayWhatKindTheyAre) {
  std::string text;
  Failure missing = read_file(dir_ / "missing", text);
  EXPECT_TRUE(missing.not_found());
  EXPECT_EQ(*missing, (dir_ / "missing").string() + ": No such file or directory");
  // *missing carries the path prefix, while reason() is the system text alone.
  EXPECT_EQ(missing.reason(), "No such file or directory");

  Write(dir_ / "there", "x");
  fs::create_symlink("nowhere", dir_ / "dangling");
  // A dangling link counts as already there: the name is taken even though nothing it names
  // exists.
  for (const char* name : {"there", "dangling"}) {
    std::unique_ptr<File> file;
    EXPECT_TRUE(file_system().create_new(dir_ / name, file).already_there()) << name;
  }
  Failure folder = read_file(dir_, text);
  ASSERT_TRUE(folder);
  EXPECT_EQ(folder.kind(), Failure::Kind::Other);
}

TEST_F(FilesTest, RenameNewAndLinkNewNeverReplace) {
  Write(dir_ / "a", "a");
  Write(dir_ / "b", "b");
  fs::create_directory(dir_ / "empty");
  fs::create_directory(dir_ / "full");
  Write(dir_ / "full" / "x", "x");

  EXPECT_TRUE(file_system().rename_new(dir_ / "a", dir_ / "b").already_there());
  EXPECT_TRUE(file_system().link_new(dir_ / "a", dir_ / "b").already_there());
  // A plain POSIX rename would replace an empty folder with another folder; rename_new refuses
  // that too.
  EXPECT_TRUE(file_system().rename_new(dir_ / "full", dir_ / "empty").already_there());
  EXPECT_EQ(Read(dir_ / "b"), "b");
  EXPECT_TRUE(fs::exists(dir_ / "empty"));
  EXPECT_TRUE(fs::exists(dir_ / "full" / "x"));

  EXPECT_FALSE(file_system().rename_new(dir_ / "full", dir_ / "moved"));
  EXPECT_EQ(Read(dir_ / "moved" / "x"), "x");
  EXPECT_FALSE(file_system().link_new(dir_ / "a", dir_ / "c"));
  EXPECT_EQ(Read(dir_ / "c"), "a");
  EXPECT_FALSE(file_system().rename_over(dir_ / "a", dir_ / "b"));
  EXPECT_EQ(Read(dir_ / "b"), "a");
  EXPECT_FALSE(file_system().sync_folder(dir_));
}

TEST_F(FilesTest, PublishFileNeverReplacesAndLeavesNoTemporary) {
  const fs::path target = dir_ / "id";
  EXPECT_FALSE(publish_file(target, "first"));
  EXPECT_TRUE(publish_file(target, "second").already_there());
  EXPECT_EQ(Read(target), "first");
  // Only the target remains in dir_, after both the first publish and the refused second one.
  EXPECT_EQ(Entries(), 1u);
}

TEST_F(FilesTest, ReplaceFileWritesTheWholeFileOrNothing) {
  const fs::path target = dir_ / "marker";
  EXPECT_FALSE(replace_file(target, "old"));
  EXPECT_FALSE(replace_file(target, "new"));
  EXPECT_EQ(Read(target), "new");

  // Each operation is failed in turn on a fresh FaultyFileSystem. Every time, the failure must
  // name the target, the target must still read "new", and nothing else may be left in dir_.
  for (auto op : {FaultyFileSystem::Op::Create, FaultyFileSystem::Op::Write,
                  FaultyFileSystem::Op::Sync, FaultyFileSystem::Op::Rename}) {
    FaultyFileSystem faulty;
    faulty.fail(op);
    ScopedFileSystem scope(faulty);
    // Also when the temporary file failed: its name would mean nothing to a person.
    EXPECT_EQ(*replace_file(target, "lost"), target.string() + ": Input/output error");
    EXPECT_EQ(Read(target), "new");
    EXPECT_EQ(Entries(), 1u);
  }
}

// The export's way of writing: the old file stays whole until the new one is.
TEST_F(FilesTest, SaveFileReplacesThroughAPartFileBesideIt) {
  const fs::path target = dir_ / "refs.bib";
  Write(target, "old");
  // A stale .part is present before the failing save; Entries() being 1 afterwards shows it is
  // gone rather than left.
  Write(dir_ / "refs.bib.part", "left by a save that was cut short");
  {
    FaultyFileSystem faulty;
    faulty.fail(FaultyFileSystem::Op::Permissions);
    ScopedFileSystem scope(faulty);
    // Unlike replace_file, this failure names the .part file rather than the target.
    EXPECT_EQ(*save_file(target, "lost"),
              path_text(dir_ / "refs.bib.part") + ": Input/output error");
  }
  EXPECT_EQ(Read(target), "old");
  EXPECT_EQ(Entries(), 1u);

  EXPECT_FALSE(save_file(target, "new"));
  EXPECT_EQ(Read(target), "new");
  EXPECT_EQ(Entries(), 1u);

  // A link that names nothing is no file to keep: the new file takes its place.
  fs::create_symlink(dir_ / "gone.bib", dir_ / "dangling.bib");
  EXPECT_FALSE(save_file(dir_ / "dangling.bib", "text"));
  EXPECT_FALSE(fs::is_symlink(dir_ / "dangling.bib"));
  EXPECT_EQ(Read(dir_ / "dangling.bib"), "text");

  fs::create_directory(dir_ / "folder.bib");
  EXPECT_EQ(*save_file(dir_ / "folder.bib", "text"),
            path_text(dir_ / "folder.bib") + ": Is a directory");
  // The folder is refused by name, and no .part is created or left beside it.
  EXPECT_FALSE(fs::exists(dir_ / "folder.bib.part"));
}

TEST_F(FilesTest, ReadRegularFileRefusesAFifoWithoutWaiting) {
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  std::string text = "untouched";
  EXPECT_EQ(*read_regular_file(dir_ / "pipe", text),
            path_text(dir_ / "pipe") + ": Not a regular file");
  // On failure the output string is left as it was.
  EXPECT_EQ(text, "untouched");
  Write(dir_ / "file", std::string(200000, 'x'));
  EXPECT_FALSE(read_regular_file(dir_ / "file", text));
  EXPECT_EQ(text.size(), 200000u);
}

TEST_F(FilesTest, TemporaryNeighbourIsAHiddenSibling) {
  fs::path name = temporary_neighbour(dir_ / "library.json");
  EXPECT_EQ(name.parent_path(), dir_);
  std::string file = name.filename().string();
  EXPECT_TRUE(file.starts_with(".library.json.")) << file;
  EXPECT_TRUE(file.ends_with(".tmp")) << file;
  // ".library.json." is 14 characters, so the name is 14 + 12 + 4 = 30 long; two calls give
  // different names.
  EXPECT_EQ(file.size(), std::string(".library.json.").size() + 12 + 4);
  EXPECT_NE(name, temporary_neighbour(dir_ / "library.json"));
}

TEST_F(FilesTest, FaultyFileSystemFailsTheChosenCall) {
  FaultyFileSystem faulty;
  ScopedFileSystem scope(faulty);
  const fs::path path = dir_ / "log";
  std::unique_ptr<File> file;
  ASSERT_FALSE(file_system().open_to_append(path, file));

  faulty.fail_short_write(2);
  // After fail_short_write(2), "abcd" goes through whole. Of "efgh" only "ef" reaches the file
  // before the no-space failure, which names the file's own path.
  ASSERT_FALSE(file->write("abcd"));
  EXPECT_EQ(*file->write("efgh"), path.string() + ": No space left on device");
  EXPECT_EQ(Read(path), "abcdef");  // half of the second write

  faulty.fail_change(2);
  // fail_change(2) lets the sync through and fails the truncate after it; the retry succeeds. Both
  // truncate attempts are counted as calls.
  EXPECT_FALSE(file->sync());
  EXPECT_TRUE(file->truncate(0));
  EXPECT_FALSE(file->truncate(0));
  EXPECT_EQ(Read(path), "");
  EXPECT_EQ(faulty.changes(), 5);
  EXPECT_EQ(faulty.calls(FaultyFileSystem::Op::Truncate), 2);

  faulty.fail(FaultyFileSystem::Op::Lock);
  // clear drops the Lock failure set just before, so the lock succeeds.
  faulty.clear();
  EXPECT_FALSE(file->lock());
}

// Only the files inside the limited folder share its space, and a file removed
// or replaced gives its space back, wherever it was renamed to.
TEST_F(FilesTest, FaultyFileSystemLimitsTheSpaceOfOneFolder) {
  FaultyFileSystem faulty;
  ScopedFileSystem scope(faulty);
  fs::create_directories(dir_ / "disk");
  faulty.limit_space(dir_ / "disk", 6);
  std::unique_ptr<File> outside, first, second;
  ASSERT_FALSE(file_system().open_to_append(dir_ / "outside", outside));
  ASSERT_FALSE(file_system().create_new(dir_ / "disk" / "first.tmp", first));
  ASSERT_FALSE(file_system().create_new(dir_ / "disk" / "second", second));
  EXPECT_FALSE(outside->write("0123456789"));
  EXPECT_FALSE(first->write("abcd"));
  // The 6-byte cap counts only files under disk: "outside" takes 10 bytes freely. first uses 4, so
  // second gets 2 of its 4 bytes before the no-space failure.
  EXPECT_EQ(*second->write("efgh"),
            (dir_ / "disk" / "second").string() + ": No space left on device");
  EXPECT_EQ(Read(dir_ / "disk" / "second"), "ef");

  ASSERT_FALSE(file_system().rename_new(dir_ / "disk" / "first.tmp", dir_ / "disk" / "first"));
  // Removing first, even after it was renamed, gives back its 4 bytes. The 2 bytes used plus
  // "ghij" fill the cap exactly, so the next single byte fails and writes nothing.
  ASSERT_FALSE(file_system().remove(dir_ / "disk" / "first"));
  EXPECT_FALSE(second->write("ghij"));
  EXPECT_TRUE(second->write("k"));

  faulty.clear();
  EXPECT_FALSE(second->write("klmnop"));
  // With the cap cleared, "klmnop" follows "efghij", confirming that the refused "k" left no byte.
  EXPECT_EQ(Read(dir_ / "disk" / "second"), "efghijklmnop");
}

TEST_F(FilesTest, ListFolderNamesEveryEntryButNoneTwice) {
  Write(dir_ / "a", "");
  Write(dir_ / "b", "");
  fs::create_directory(dir_ / "folder");
  fs::create_symlink("nowhere", dir_ / "dangling");
  std::vector<fs::path> names;
  // The order of entries is not fixed, so the names are sorted before comparing; a dangling link
  // is still listed.
  ASSERT_FALSE(file_system().list_folder(dir_, names));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<fs::path>{"a", "b", "dangling", "folder"}));
  // Reusing names shows list_folder replaces the vector's contents instead of appending to them.
  ASSERT_FALSE(file_system().list_folder(dir_ / "folder", names));
  EXPECT_TRUE(names.empty());

  Failure missing = file_system().list_folder(dir_ / "missing", names);
  EXPECT_TRUE(missing.not_found());
  EXPECT_EQ(*missing, (dir_ / "missing").string() + ": No such file or directory");
  EXPECT_EQ(*file_system().list_folder(dir_ / "a", names),
            (dir_ / "a").string() + ": Not a directory");
}

TEST_F(FilesTest, FactsFollowLinksAndLinkFactsDoNot) {
  Write(dir_ / "file", "bytes");
  fs::create_directory(dir_ / "folder");
  fs::create_symlink("file", dir_ / "link");
  fs::create_symlink("nowhere", dir_ / "dangling");
  fs::create_hard_link(dir_ / "file", dir_ / "second name");
  FileFacts file, folder, link, second;
  ASSERT_FALSE(file_system().facts(dir_ / "file", file));
  EXPECT_TRUE(file.is_regular());
  EXPECT_EQ(file.size, 5u);
  ASSERT_FALSE(file_system().facts(dir_ / "folder", folder));
  EXPECT_TRUE(folder.is_folder());
  EXPECT_FALSE(folder.same_file(file));
  ASSERT_FALSE(file_system().facts(dir_ / "link", link));
  EXPECT_TRUE(link.is_regular());
  // facts follows the link, so the link and the hard link both report the same file as the
  // original.
  EXPECT_TRUE(link.same_file(file));
  ASSERT_FALSE(file_system().facts(dir_ / "second name", second));
  EXPECT_TRUE(second.same_file(file));

  ASSERT_FALSE(file_system().link_facts(dir_ / "link", link));
  EXPECT_EQ(link.type, FileFacts::Type::Link);
  // facts on a dangling link is not found, while link_facts describes the link itself.
  EXPECT_TRUE(file_system().facts(dir_ / "dangling", link).not_found());
  ASSERT_FALSE(file_system().link_facts(dir_ / "dangling", link));
  EXPECT_EQ(link.type, FileFacts::Type::Link);
}

TEST_F(FilesTest, CreateFoldersMakesOnlyWhatIsMissing) {
  FaultyFileSystem counting;
  ScopedFileSystem scope(counting);
  ASSERT_FALSE(create_folders(dir_ / "a/b/c"));
  EXPECT_TRUE(fs::is_directory(dir_ / "a/b/c"));
  // Three missing levels cost exactly three MakeFolder calls.
  EXPECT_EQ(counting.calls(FaultyFileSystem::Op::MakeFolder), 3);
  ASSERT_FALSE(create_folders(dir_ / "a/b/c"));
  ASSERT_FALSE(create_folders(dir_ / "a/b/"));
  EXPECT_EQ(counting.changes(), 3);  // a folder that is there costs no change
  ASSERT_FALSE(create_folders(dir_ / "d/"));
  EXPECT_TRUE(fs::is_directory(dir_ / "d"));

  Write(dir_ / "file", "x");
  // A file in the way is named, whether it is the last part of the path or a parent of it.
  EXPECT_EQ(*create_folders(dir_ / "file"), (dir_ / "file").string() + ": Not a directory");
  EXPECT_EQ(*create_folders(dir_ / "file/sub"), (dir_ / "file").string() + ": Not a directory");
  fs::create_symlink("nowhere", dir_ / "dangling");
  EXPECT_EQ(*create_folders(dir_ / "dangling"), (dir_ / "dangling").string() + ": File exists");

  // A folder that cannot be made is named; the ones above it stay.
  counting.fail(FaultyFileSystem::Op::MakeFolder, 2);
  // With the MakeFolder failure set to 2, e is made and the attempt at e/f fails, so the failure
  // names e/f and e stays.
  EXPECT_EQ(*create_folders(dir_ / "e/f/g"), (dir_ / "e/f").string() + ": Input/output error");
  EXPECT_TRUE(fs::is_directory(dir_ / "e"));
  EXPECT_FALSE(fs::exists(dir_ / "e/f"));
}

TEST_F(FilesTest, RemoveTreeRemovesLinksButNotWhatTheyName) {
  fs::create_directories(dir_ / "tree/inner");
  Write(dir_ / "tree/inner/file", "x");
  fs::create_directory(dir_ / "outside");
  Write(dir_ / "outside/kept", "x");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "tree/link");
  ASSERT_FALSE(file_system().remove_tree(dir_ / "tree"));
  EXPECT_FALSE(fs::exists(dir_ / "tree"));
  EXPECT_EQ(Read(dir_ / "outside/kept"), "x");

  // Removing a tree that is gone is a not-found failure; a plain file is removed like a tree.
  EXPECT_TRUE(file_system().remove_tree(dir_ / "tree").not_found());
  Write(dir_ / "file", "x");
  EXPECT_FALSE(file_system().remove_tree(dir_ / "file"));
  EXPECT_FALSE(fs::exists(dir_ / "file"));
}

TEST_F(FilesTest, FaultyFileSystemFailsListingsFoldersAndTreesNamingTheirPaths) {
  FaultyFileSystem faulty;
  ScopedFileSystem scope(faulty);
  using Op = FaultyFileSystem::Op;
  fs::create_directory(dir_ / "tree");
  FileFacts info;
  std::vector<fs::path> names;
  faulty.fail(Op::Inspect);
  faulty.fail(Op::List);
  faulty.fail(Op::MakeFolder);
  faulty.fail(Op::RemoveTree);
  const std::string tree = (dir_ / "tree").string();
  EXPECT_EQ(*file_system().facts(dir_ / "tree", info), tree + ": Input/output error");
  EXPECT_EQ(*file_system().list_folder(dir_ / "tree", names), tree + ": Input/output error");
  EXPECT_EQ(*file_system().make_folder(dir_ / "new", FolderAccess::Shared),
            (dir_ / "new").string() + ": Input/output error");
  EXPECT_EQ(*file_system().remove_tree(dir_ / "tree"), tree + ": Input/output error");
  EXPECT_TRUE(fs::exists(dir_ / "tree"));
  EXPECT_FALSE(fs::exists(dir_ / "new"));
  // Making a folder and removing a tree change the disk; looking does not.
  EXPECT_EQ(faulty.changes(), 2);
  EXPECT_FALSE(file_system().link_facts(dir_ / "tree", info));
  EXPECT_EQ(faulty.calls(Op::Inspect), 2);
}

mode_t ModeOf(const fs::path& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask keeps the permission bits and drops the file type and setuid, setgid and sticky bits.
  return st.st_mode & 0777;
}

// Restores the umask when it ends.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : saved_(::umask(mask)) {}
  // umask returns the mask it replaces, so the constructor saves the old mask and the destructor
  // puts it back.
  ~ScopedUmask() { ::umask(saved_); }

 private:
  mode_t saved_;
};

TEST_F(FilesTest, PrivateFileIsTheOwnersAloneWhateverTheUmask) {
  // With a zero umask, nothing masks group or other bits, so 0600 shows create_new_private sets
  // the mode itself.
  ScopedUmask permissive(0);
  std::unique_ptr<File> file;
  ASSERT_FALSE(file_system().create_new_private(dir_ / "secret", file));
  EXPECT_EQ(ModeOf(dir_ / "secret"), 0600u);
  file.reset();
  EXPECT_TRUE(file_system().create_new_private(dir_ / "secret", file).already_there());
}

TEST_F(FilesTest, OverwriteCreatesOrEmptiesTheFile) {
  const fs::path path = dir_ / "prefs.tmp";
  for (std::string_view bytes : {"a longer text", "short"}) {
    std::unique_ptr<File> file;
    ASSERT_FALSE(file_system().open_to_overwrite(path, file));
    ASSERT_FALSE(file->write(bytes));
  }
  // The longer first text is emptied before "short" is written, so no tail of it remains.
  EXPECT_EQ(Read(path), "short");
}

TEST_F(FilesTest, CreateFoldersMakesTheMissingOnesWithTheirAccess) {
  ScopedUmask usual(022);
  fs::create_directory(dir_ / "kept");
  fs::permissions(dir_ / "kept", fs::perms(0750));
  ASSERT_FALSE(create_folders(dir_ / "kept/a/b", FolderAccess::OwnerOnly));
  // An existing folder keeps its 0750; new OwnerOnly levels get 0700. Shared gives 0755 here under
  // the 022 umask.
  EXPECT_EQ(ModeOf(dir_ / "kept"), 0750u);
  EXPECT_EQ(ModeOf(dir_ / "kept/a"), 0700u);
  EXPECT_EQ(ModeOf(dir_ / "kept/a/b"), 0700u);
  ASSERT_FALSE(create_folders(dir_ / "shared/c/", FolderAccess::Shared));
  EXPECT_EQ(ModeOf(dir_ / "shared/c"), 0755u);
  EXPECT_FALSE(create_folders(dir_ / "kept/a", FolderAccess::Shared));  // exists

  Write(dir_ / "file", "x");
  auto failure = create_folders(dir_ / "file/d", FolderAccess::Shared);
  ASSERT_TRUE(failure);
  EXPECT_EQ(*failure, (dir_ / "file").string() + ": Not a directory");
}

TEST_F(FilesTest, FactsAndResolveFollowLinks) {
  fs::create_directory(dir_ / "folder");
  Write(dir_ / "file", "x");
  fs::create_symlink(dir_ / "folder", dir_ / "to-folder");
  fs::create_symlink(dir_ / "file", dir_ / "to-file");
  fs::create_symlink(dir_ / "gone", dir_ / "dangling");
  struct Case {
    const char* name;
    std::optional<FileFacts::Type> type;
  } cases[] = {
      {"folder", FileFacts::Type::Folder}, {"to-folder", FileFacts::Type::Folder},
      {"file", FileFacts::Type::Regular},  {"to-file", FileFacts::Type::Regular},
      {"dangling", std::nullopt},          {"missing", std::nullopt},
  };
  for (const Case& c : cases) {
    FileFacts facts;
    Failure failure = file_system().facts(dir_ / c.name, facts);
    if (c.type) {
      EXPECT_FALSE(failure) << c.name;
      EXPECT_EQ(facts.type, *c.type) << c.name;
    } else {
      EXPECT_TRUE(failure.not_found()) << c.name;
    }
  }

  fs::path resolved;
  // to-folder/.. passes through the link to dir_ and then resolves to-file, so the result is the
  // canonical path of file itself, not the link.
  ASSERT_FALSE(file_system().resolve(dir_ / "to-folder/../to-file", resolved));
  EXPECT_EQ(resolved, fs::canonical(dir_ / "file"));
  EXPECT_TRUE(file_system().resolve(dir_ / "dangling", resolved).not_found());
}

}  // namespace
}  // namespace vesk::platform
