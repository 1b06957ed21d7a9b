/*
 * Tests attachments and their blob files. A well-formed blob name is 64 lower-case hex digits, a
 * dot and an extension of 1 to 10 lower-case letters or digits. The tests cover the name helpers,
 * the removal of blobs left by purged works, and attach_file and its relatives against a real
 * library. Each attach hashes the source, copies it to a ".part" file named after the blob and the
 * process id, syncs it, renames it to the blob name and syncs the folders, and only then writes
 * its five log entries. ScopedFileSystem swaps in file systems that fail a chosen call, count
 * calls, or change the source during a copy.
 */
#include "vesk/cite/curation/attach.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "vesk/platform/faulty_file_system.hpp"
#include "vesk/platform/process.hpp"
#include "vesk/testing/environment.hpp"
#include "vesk/testing/log_entries.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;
using testing::ReadBytes;
using testing::write;
using testing::WriteBytes;
using Op = platform::FaultyFileSystem::Op;

// A bare digest with no extension, used as a case that must be rejected.
const std::string kDigest(64, 'a');

// Builds 64 copies of `digit`, a dot and the extension. For example, blob("pdf") is 64 'a's
// followed by ".pdf".
std::string blob(std::string_view extension, char digit = 'a') {
  return std::string(64, digit) + "." + std::string(extension);
}

class AttachTest : public ::testing::Test {
 protected:
  Library library() const { return Library{dir_.path(), "", ""}; }
  fs::path blobs() const { return dir_ / "blobs"; }

  // A state in which purged works left `purged` behind and live or detached
  // attachments name `in_use`.
  static LibraryState purged_state(std::initializer_list<std::string> purged,
                                   std::initializer_list<std::string> in_use) {
    LibraryState state;
    state.purged_blobs.insert(purged.begin(), purged.end());
    int n = 0;
    for (const std::string& name : in_use) {
      // Attachments are named att0, att1 and so on, in the order of `in_use`.
      ReplayedEntity& attachment = state.attachments["att" + std::to_string(n)];
      attachment.set_value("blob", Json(name));
      attachment.deleted = n++ % 2 == 1;  // a detached attachment still uses its blob
    }
    return state;
  }

  testing::ScratchFolder dir_;
};

TEST_F(AttachTest, BlobPathOnlyForWellFormedNames) {
  struct Case {
    std::string name;
    bool well_formed;
  } cases[] = {
      {blob("pdf"), true},
      {blob("bin"), true},
      {blob("0123456789"), true},
      {std::string(32, 'a') + std::string(32, '9') + ".gz", true},
      {blob("01234567890"), false},  // an extension of 11
      {blob(""), false},
      {kDigest, false},
      {blob("PDF"), false},
      {blob("pdf", 'A'), false},
      {blob("pdf", 'g'), false},
      {blob("tar.gz"), false},
      {blob("pd-f"), false},
      {std::string(63, 'a') + ".pdf", false},
      {std::string(65, 'a') + ".pdf", false},
      {"../" + std::string(61, 'a') + ".pdf", false},
      {std::string(64, 'a') + "./", false},
      {"." + blob("pdf") + ".123.part", false},
      {"", false},
  };
  for (const Case& c : cases) {
    // A name that is not well formed gets no path, so a name from a synced log cannot point
    // outside the blobs folder.
    auto path = blob_path(library(), c.name);
    if (c.well_formed) {
      EXPECT_EQ(path, dir_ / "blobs" / c.name) << c.name;
    } else {
      EXPECT_EQ(path, std::nullopt) << c.name;
    }
  }
}

TEST_F(AttachTest, RemovesOnlyUnusedBlobFilesOfPurgedWorks) {
  // Each blob file holds its own name as content.
  for (const std::string& name : {blob("pdf"), blob("txt"), blob("png"), blob("md", 'b')}) {
    WriteBytes(blobs() / name, name);
  }
  // Tracing the cases: txt is purged but used by att0, so it stays. png is used, and not purged
  // anyway. gz is purged but has no file. Only pdf and md remain to delete. All 'a' names sort
  // before all 'b' names, so pdf comes first.
  LibraryState state = purged_state({blob("md", 'b'), blob("pdf"), blob("txt"), blob("gz")},
                                    {blob("txt"), blob("png")});
  // Ascending names; the unpurged png stays, the used txt stays, the missing gz is passed over.
  EXPECT_EQ(remove_unused_blobs(library(), state),
            (std::vector<std::string>{blob("pdf"), blob("md", 'b')}));
  EXPECT_FALSE(fs::exists(blobs() / blob("pdf")));
  EXPECT_TRUE(fs::exists(blobs() / blob("txt")));
  EXPECT_TRUE(fs::exists(blobs() / blob("png")));
}

// Blob names arrive in synced logs: no name outside the form, and no link or
// folder at a well-formed name, is ever deleted.
TEST_F(AttachTest, NeverDeletesWhatIsNoBlobFile) {
  WriteBytes(dir_ / "library.json", "{}");
  WriteBytes(dir_ / "outside" / blob("pdf"), "keep");
  fs::create_directories(blobs() / blob("odt"));
  fs::create_symlink(dir_ / "outside" / blob("pdf"), blobs() / blob("pdf"));
  // The "../" names fail the name form. The odt folder and the pdf symlink have well-formed names
  // but are not regular files.
  LibraryState state =
      purged_state({"../library.json", "../outside/" + blob("pdf"), blob("odt"), blob("pdf")}, {});
  EXPECT_EQ(remove_unused_blobs(library(), state), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(dir_ / "library.json"));
  EXPECT_TRUE(fs::exists(dir_ / "outside" / blob("pdf")));
  EXPECT_TRUE(fs::is_symlink(blobs() / blob("pdf")));
  EXPECT_TRUE(fs::is_directory(blobs() / blob("odt")));
}

TEST_F(AttachTest, FailedDeletionIsPassedOver) {
  WriteBytes(blobs() / blob("pdf"), "1");
  WriteBytes(blobs() / blob("txt"), "2");
  platform::FaultyFileSystem faulty;
  platform::ScopedFileSystem swap(faulty);
  // The first removal fails. Ascending order makes that the pdf, so only txt is removed and
  // reported.
  faulty.fail(platform::FaultyFileSystem::Op::Remove, 1);
  EXPECT_EQ(remove_unused_blobs(library(), purged_state({blob("pdf"), blob("txt")}, {})),
            std::vector<std::string>{blob("txt")});
  EXPECT_TRUE(fs::exists(blobs() / blob("pdf")));
}

// The text after the last dot of the last path component is taken, and it counts only when it is 1
// to 10 ASCII letters or digits. A leading dot alone is no extension: ".profile" gives bin, while
// ".hidden.TXT" gives txt. A dot in a folder name does not count.
TEST(BlobNamesTest, ExtensionOfTheLastComponentLowerCasedElseBin) {
  struct Case {
    const char* path;
    const char* extension;
  } cases[] = {
      {"Paper.PDF", "pdf"},
      {"dir/archive.tar.gz", "gz"},
      {"x.0123456789", "0123456789"},
      {"x.TOOLONGEXTENSION", "bin"},
      {"x.01234567890", "bin"},
      {"notes", "bin"},
      {".profile", "bin"},
      {".hidden.TXT", "txt"},
      {"name.", "bin"},
      {"x.p-f", "bin"},
      {"x.p\u00e9", "bin"},
      {"folder.d/plain", "bin"},
      {"..", "bin"},
  };
  for (const Case& c : cases) EXPECT_EQ(blob_extension(c.path), c.extension) << c.path;
}

// A name with no dot is taken whole as the extension, so "pdf" maps to PDF. Only the last
// extension counts, so "archive.pdf.gz" maps to the gz type, which is unknown.
TEST(BlobNamesTest, MediaTypeFromTheTextAfterTheLastDotWhateverItsCase) {
  struct Case {
    const char* name;
    const char* media_type;
  } cases[] = {
      {"paper.pdf", "application/pdf"},
      {"Paper.PDF", "application/pdf"},
      {"pdf", "application/pdf"},
      {"x.", "application/octet-stream"},
      {"book.epub", "application/epub+zip"},
      {"page.htm", "text/html"},
      {"page.HTML", "text/html"},
      {"a.txt", "text/plain"},
      {"a.md", "text/markdown"},
      {"a.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"a.odt", "application/vnd.oasis.opendocument.text"},
      {"a.png", "image/png"},
      {"a.jpg", "image/jpeg"},
      {"a.Jpeg", "image/jpeg"},
      {"archive.pdf.gz", "application/octet-stream"},
      {"a.pdfx", "application/octet-stream"},
      {"", "application/octet-stream"},
  };
  for (const Case& c : cases) EXPECT_EQ(media_type_of(c.name), c.media_type) << c.name;
}

// A library of this computer and files to attach to it.
class AttachFileTest : public ::testing::Test {
 protected:
  AttachFileTest() {
    // The store and the library both live in the scratch folder. If creation fails, library_ stays
    // default-built and the EXPECT reports it.
    env_.Set("VESKCITE_STORE", (dir_ / "store").string());
    auto created = create_library(dir_ / "lib");
    EXPECT_TRUE(created.ok());
    if (created) library_ = *created;
  }

  fs::path File(const std::string& name, std::string_view bytes) {
    WriteBytes(dir_ / "files" / name, bytes);
    return dir_ / "files" / name;
  }
  std::string Attach(const std::string& work, const fs::path& source) {
    // A failure is printed with its error text, and "" is returned so the test can go on.
    auto id = attach_file(library_, work, source, kNow);
    EXPECT_TRUE(id.ok()) << (id ? "" : id.error().text);
    return id ? *id : "";
  }
  std::string Failure(const std::string& work, const fs::path& source) {
    auto id = attach_file(library_, work, source, kNow);
    EXPECT_FALSE(id.ok());
    return id ? "" : id.error().text;
  }
  std::vector<Entry> OwnEntries() {
    DeviceLogs logs;
    // This device's own log is log/<device>.jsonl. A failed read gives no entries.
    auto read = read_device_log(library_.path / "log" / (library_.device + ".jsonl"), logs);
    return read ? logs.entries : std::vector<Entry>{};
  }
  LibraryState State() {
    auto loaded = load_library_state(library_);
    EXPECT_TRUE(loaded.ok());
    return loaded ? std::move(*loaded) : LibraryState{};
  }
  std::vector<std::string> Blobs() { return testing::FileNames(library_.path / "blobs"); }

  // A fixed time in milliseconds, passed to every attach as the current time.
  static constexpr std::uint64_t kNow = 1700000000000;

  testing::ScratchFolder dir_;
  testing::EnvironmentWithoutPlaces env_;
  Library library_;
};

TEST_F(AttachFileTest, HashMatchesKnownDigestsAcrossReadChunks) {
  struct Case {
    std::string bytes;
    const char* sha256;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // Longer than one 64 KiB read.
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Known SHA-256 digests. A FileDigest pairs the lower-case hex digest with the byte count.
  for (const Case& c : cases) {
    auto digest = hash_file(File("f", c.bytes));
    ASSERT_TRUE(digest.ok());
    EXPECT_EQ(*digest, (FileDigest{c.sha256, c.bytes.size()}));
  }
  // A missing file gives an I/O error whose text is the path followed by the system's message.
  EXPECT_EQ(hash_file(dir_ / "missing").error(),
            CiteError::io((dir_ / "missing").string() + ": No such file or directory"));
}

TEST_F(AttachFileTest, CopiesUnderTheDigestNameAndWritesFiveEntries) {
  // The blob name is the digest of "abc" plus the lower-cased extension. The name entry keeps
  // "Paper.PDF" as given.
  const std::string id = Attach("W1", File("Paper.PDF", "abc"));
  EXPECT_TRUE(is_ulid(id));
  const std::string blob = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.pdf";
  EXPECT_EQ(Blobs(), std::vector<std::string>{blob});  // no temporary copy is left
  EXPECT_EQ(ReadBytes(library_.path / "blobs" / blob), "abc");

  std::vector<Entry> entries = OwnEntries();
  ASSERT_EQ(entries.size(), 5u);
  // The order of the five entries is fixed: work, blob, name, media-type, size.
  const std::pair<const char*, Json> expected[] = {
      {"work", "W1"}, {"blob", blob}, {"name", "Paper.PDF"}, {"media-type", "application/pdf"},
      {"size", 3u},
  };
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].entity, kAttachment);
    EXPECT_EQ(entries[i].id, id);
    EXPECT_EQ(entries[i].field, expected[i].first);
    EXPECT_EQ(entries[i].value, expected[i].second);
    EXPECT_EQ(entries[i].hlc.device, library_.device);
    if (i > 0) {
      EXPECT_LT(entries[i - 1].hlc, entries[i].hlc);
    }
  }
}

TEST_F(AttachFileTest, SameFileToTheSameWorkIsOneAttachmentUntilDetached) {
  const fs::path paper = File("paper.pdf", "abc");
  const std::string first = Attach("W1", paper);
  // Attaching the same bytes to the same work again returns the existing id and writes no entries,
  // so there are still only five.
  EXPECT_EQ(Attach("W1", paper), first);
  EXPECT_EQ(OwnEntries().size(), 5u);

  // Another work, or the same bytes under another extension, is another attachment.
  const std::string second = Attach("W2", paper);
  EXPECT_NE(second, first);
  // The same bytes under ".txt" make a second blob file beside the ".pdf" one.
  Attach("W1", File("paper.txt", "abc"));
  EXPECT_EQ(Blobs().size(), 2u);

  ASSERT_TRUE(detach_attachment(library_, first, kNow).ok());
  const std::string again = Attach("W1", paper);
  // Once the first attachment is detached, attaching the same file again mints a new id. W1 then
  // lists the txt attachment and the new one, but not the detached one.
  EXPECT_NE(again, first);
  EXPECT_EQ(list_attachments(library_, State(), "W1").size(), 2u);
}

// An import attaches thousands of files; reading the growing logs for each
// would make it quadratic.
TEST_F(AttachFileTest, AttachingManyFilesReadsTheLogsOnceAndActsAsOneByOne) {
  const fs::path paper = File("paper.pdf", "abc");
  const std::string first = Attach("W1", paper);
  platform::FaultyFileSystem faulty;
  platform::ScopedFileSystem swap(faulty);
  Attach("W0", File("one.txt", "one"));
  // The first Attach ran before the swap, so only this single attach's reads are counted.
  const int reads_for_one = faulty.calls(Op::Read);

  std::vector<Result<std::string>> ids = attach_files(library_,
                                                      {{"W1", paper},
                                                       {"W2", paper},
                                                       {"W2", paper},
                                                       {"W3", dir_ / "missing.pdf"},
                                                       {"W3", File("notes.txt", "notes")}},
                                                      kNow);
  // Five requests cost the reads of two single attaches, not five.
  EXPECT_EQ(faulty.calls(Op::Read), 2 * reads_for_one);
  ASSERT_EQ(ids.size(), 5u);
  // W1 already had this file, so its existing id comes back.
  EXPECT_EQ(*ids[0], first);
  EXPECT_NE(*ids[1], first);
  EXPECT_EQ(*ids[2], *ids[1]);  // a file named twice for one work is one attachment
  // A failed source fails only its own slot; the requests after it still go through.
  EXPECT_EQ(ids[3].error(),
            CiteError::io((dir_ / "missing.pdf").string() + ": No such file or directory"));
  EXPECT_NE(*ids[4], *ids[1]);

  std::vector<Entry> entries = OwnEntries();
  // The total is 20 entries: 5 for the first attach, 5 for W0, and 5 each for the new W2 and W3
  // attachments. The batch writes nothing for the repeated or failed requests.
  ASSERT_EQ(entries.size(), 20u);
  // Entries written by the batch keep strictly rising stamps, the same as attaches made one at a
  // time.
  for (std::size_t i = 1; i < entries.size(); ++i) EXPECT_LT(entries[i - 1].hlc, entries[i].hlc);
  EXPECT_EQ(list_attachments(library_, State(), "W2").size(), 1u);
  EXPECT_EQ(list_attachments(library_, State(), "W3").size(), 1u);
}

TEST_F(AttachFileTest, ABlobThatIsThereIsUsedWithoutCopying) {
  const std::string blob = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.pdf";
  WriteBytes(library_.path / "blobs" / blob, "already here");
  Attach("W1", File("paper.pdf", "abc"));
  // An existing blob file is neither overwritten nor checked against the source.
  EXPECT_EQ(ReadBytes(library_.path / "blobs" / blob), "already here");
}

// A process that had this id and stopped mid-copy left its temporary copy, named
// after the blob and the process id; the next attach starts it afresh.
TEST_F(AttachFileTest, AStaleTemporaryCopyOfThisProcessIdIsReplaced) {
  const std::string blob = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.pdf";
  // The temporary copy is named "." + blob + "." + process id + ".part".
  const std::string part = "." + blob + "." + std::to_string(::getpid()) + ".part";
  WriteBytes(library_.path / "blobs" / part, "a");
  Attach("W1", File("paper.pdf", "abc"));
  // After the attach only the blob remains, and it holds the new bytes rather than the stale "a".
  EXPECT_EQ(Blobs(), std::vector<std::string>{blob});
  EXPECT_EQ(ReadBytes(library_.path / "blobs" / blob), "abc");
}

// Saves the source once more while attach_file copies it, as an editor that
// is still writing the file would.
class SavingFileSystem final : public platform::FileSystem {
 public:
  // Every call is passed on to the system file system. The one exception is opening `source_` with
  // open_regular_to_read, which is wrapped in Saving.
  explicit SavingFileSystem(fs::path source) : source_(std::move(source)) {}

  platform::Failure read_file(const fs::path& path, std::string& contents) override {
    return base_.read_file(path, contents);
  }
  platform::Failure open_to_read(const fs::path& path,
                                 std::unique_ptr<platform::File>& out) override {
    return base_.open_to_read(path, out);
  }
  platform::Failure open_regular_to_read(const fs::path& path,
                                         std::unique_ptr<platform::File>& out) override {
    auto failure = base_.open_regular_to_read(path, out);
    if (!failure && path == source_) out = std::make_unique<Saving>(std::move(out), source_);
    return failure;
  }
  platform::Failure open_to_append(const fs::path& path,
                                   std::unique_ptr<platform::File>& out) override {
    return base_.open_to_append(path, out);
  }
  platform::Failure create_new(const fs::path& path,
                               std::unique_ptr<platform::File>& out) override {
    return base_.create_new(path, out);
  }
  platform::Failure create_new_private(const fs::path& path,
                                       std::unique_ptr<platform::File>& out) override {
    return base_.create_new_private(path, out);
  }
  platform::Failure open_to_overwrite(const fs::path& path,
                                      std::unique_ptr<platform::File>& out) override {
    return base_.open_to_overwrite(path, out);
  }
  platform::Failure resolve(const fs::path& path, fs::path& out) override {
    return base_.resolve(path, out);
  }
  platform::Failure sync_folder(const fs::path& folder) override {
    return base_.sync_folder(folder);
  }
  platform::Failure rename_over(const fs::path& from, const fs::path& to) override {
    return base_.rename_over(from, to);
  }
  platform::Failure rename_new(const fs::path& from, const fs::path& to) override {
    return base_.rename_new(from, to);
  }
  platform::Failure link_new(const fs::path& from, const fs::path& to) override {
    return base_.link_new(from, to);
  }
  platform::Failure remove(const fs::path& path) override { return base_.remove(path); }
  platform::Failure facts(const fs::path& path, platform::FileFacts& out) override {
    return base_.facts(path, out);
  }
  platform::Failure link_facts(const fs::path& path, platform::FileFacts& out) override {
    return base_.link_facts(path, out);
  }
  platform::Failure list_folder(const fs::path& folder, std::vector<fs::path>& names) override {
    return base_.list_folder(folder, names);
  }
  platform::Failure make_folder(const fs::path& path, platform::FolderAccess access) override {
    return base_.make_folder(path, access);
  }
  platform::Failure remove_tree(const fs::path& path) override { return base_.remove_tree(path); }

 private:
  // The second read from the start (the copy's) finds the file saved again.
  class Saving final : public platform::File {
   public:
    Saving(std::unique_ptr<platform::File> base, fs::path path)
        : base_(std::move(base)), path_(std::move(path)) {}
    platform::Failure lock() override { return base_->lock(); }
    platform::Failure unlock() override { return base_->unlock(); }
    platform::Failure size(std::uint64_t& out) override { return base_->size(out); }
    platform::Failure facts(platform::FileFacts& out) override { return base_->facts(out); }
    platform::Failure read_at(std::uint64_t offset, std::size_t count, std::string& out) override {
      // Only reads that start at offset 0 are counted. The append happens on the second such start
      // and never again, so the hash pass and the copy pass see different bytes.
      if (offset == 0 && ++starts_ == 2) std::ofstream(path_, std::ios::app) << " saved again";
      return base_->read_at(offset, count, out);
    }
    platform::Failure write(std::string_view bytes) override { return base_->write(bytes); }
    platform::Failure sync() override { return base_->sync(); }
    platform::Failure truncate(std::uint64_t size) override { return base_->truncate(size); }

   private:
    std::unique_ptr<platform::File> base_;
    fs::path path_;
    int starts_ = 0;
  };

  platform::FileSystem& base_ = platform::system_file_system();
  fs::path source_;
};

TEST_F(AttachFileTest, AFileSavedWhileItIsCopiedIsNotAttached) {
  const fs::path paper = File("paper.pdf", "first draft");
  {
    SavingFileSystem saving(paper);
    platform::ScopedFileSystem swap(saving);
    // The changed source is refused with this exact text. The block then ends, which restores the
    // real file system.
    EXPECT_EQ(Failure("W1", paper), kFileChangedWhileAttaching);
  }
  EXPECT_EQ(Blobs(), std::vector<std::string>{});
  EXPECT_EQ(OwnEntries().size(), 0u);
  // Once saved, it attaches.
  Attach("W1", paper);
  // With the file no longer changing, the same path attaches normally.
  EXPECT_EQ(Blobs().size(), 1u);
}

TEST_F(AttachFileTest, AFailedCopyLeavesNoBlobAndNoEntry) {
  const fs::path paper = File("paper.pdf", "abc");
  const std::string blob = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad.pdf";
  // The sentence names what failed: the blobs folder, this process's copy, or the blob.
  const fs::path copy = library_.path / "blobs" /
                        ("." + blob + "." + std::to_string(platform::process_id()) + ".part");
  struct Case {
    Op op;
    fs::path named;
  } cases[] = {
      {Op::MakeFolder, library_.path / "blobs"},  // first, while there is no blobs folder
      {Op::Create, copy},
      {Op::Write, copy},
      {Op::Sync, copy},
      {Op::Rename, library_.path / "blobs" / blob},
  };
  // Each case uses a fresh faulty file system that fails the first call of its operation. The
  // error must name the path that call used, and no blob may be left behind.
  for (const Case& c : cases) {
    platform::FaultyFileSystem faulty;
    platform::ScopedFileSystem swap(faulty);
    faulty.fail(c.op);
    EXPECT_EQ(Failure("W1", paper), c.named.string() + ": Input/output error");
    EXPECT_EQ(Blobs(), std::vector<std::string>{}) << static_cast<int>(c.op);
  }
  // None of the five failures wrote a log entry.
  EXPECT_EQ(OwnEntries().size(), 0u);
}

// The blob's rename and the new blobs folder itself are made durable before
// any entry names the blob; the blob, once whole under its name, may stay.
TEST_F(AttachFileTest, AnEntryNamesOnlyABlobThatOutlivesACrash) {
  const fs::path paper = File("paper.pdf", "abc");
  for (int nth : {1, 2}) {
    platform::FaultyFileSystem faulty;
    platform::ScopedFileSystem swap(faulty);
    // The first folder sync covers the blobs folder and the second covers the library folder that
    // holds it. Removing blobs after each round makes the next round create the folder again, so
    // both syncs happen.
    faulty.fail(Op::SyncFolder, nth);
    const fs::path folder = nth == 1 ? library_.path / "blobs" : library_.path;
    EXPECT_EQ(Failure("W1", paper), folder.string() + ": Input/output error");
    std::error_code ec;
    fs::remove_all(library_.path / "blobs", ec);
  }
  EXPECT_EQ(OwnEntries().size(), 0u);
}

TEST_F(AttachFileTest, OnlyRegularFilesAreAttached) {
  // A named pipe, a character device, a folder and a missing path are each refused with their own
  // message.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(Failure("W1", dir_ / "fifo"), (dir_ / "fifo").string() + ": Not a regular file");
  EXPECT_EQ(Failure("W1", "/dev/zero"), "/dev/zero: Not a regular file");
  EXPECT_EQ(Failure("W1", dir_.path()), dir_.path().string() + ": Is a directory");
  EXPECT_EQ(Failure("W1", dir_ / "missing.pdf"),
            (dir_ / "missing.pdf").string() + ": No such file or directory");
  EXPECT_EQ(OwnEntries().size(), 0u);
}

TEST_F(AttachFileTest, DetachingWritesOneEntryWhateverTheIdNames) {
  // The id is not checked. Detaching always writes a single deleted=true entry.
  ASSERT_TRUE(detach_attachment(library_, "no such attachment", kNow).ok());
  std::vector<Entry> entries = OwnEntries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].entity, kAttachment);
  EXPECT_EQ(entries[0].id, "no such attachment");
  EXPECT_EQ(entries[0].field, "deleted");
  EXPECT_EQ(entries[0].value, true);
}

// Builds one attachment entry stamped at `ms`.
Entry attachment(std::uint64_t ms, const std::string& id, std::string field, Json value) {
  return write(ms, kAttachment, id, std::move(field), std::move(value));
}

TEST_F(AttachFileTest, ListingFollowsMergesAndSortsByLowerCaseName) {
  WriteBytes(library_.path / "blobs" / blob("pdf"), "here");
  // A and B are merged by the pair relation, so B's T1 also lists under A. T3 is deleted and T4
  // belongs to C, so neither appears.
  LibraryState state = replay_entries({
      testing::work(1, "A", "title", "A"),
      testing::work(2, "B", "title", "B"),
      write(3, kPair, "A:B", "relation", "same"),
      attachment(4, "T1", "work", "B"),
      attachment(5, "T1", "blob", blob("pdf")),
      attachment(6, "T1", "name", "beta.pdf"),
      attachment(7, "T1", "media-type", "application/pdf"),
      attachment(8, "T1", "size", 4),
      attachment(9, "T2", "work", "A"),
      attachment(10, "T2", "blob", blob("txt")),
      attachment(11, "T2", "name", "Alpha.txt"),
      attachment(12, "T2", "size", -1),
      attachment(13, "T0", "work", "A"),
      attachment(14, "T0", "name", "alpha.txt"),
      attachment(15, "T0", "blob", "../library.json"),
      attachment(16, "T3", "work", "A"),
      attachment(17, "T3", "deleted", true),
      attachment(18, "T4", "work", "C"),
  });
  // "alpha.txt" and "Alpha.txt" tie in lower case. Only T1 has its blob file present. A missing or
  // negative size shows as 0, and a missing media type as "".
  const std::vector<AttachmentRow> of_a = {
      {"T0", "A", "../library.json", "alpha.txt", "", false, 0},
      {"T2", "A", blob("txt"), "Alpha.txt", "", false, 0},
      {"T1", "A", blob("pdf"), "beta.pdf", "application/pdf", true, 4},
  };
  EXPECT_EQ(list_attachments(library_, state, "A"), of_a);
  std::vector<AttachmentRow> of_b = of_a;
  // The work column shows the work that was asked for, not the one the entry named.
  for (AttachmentRow& row : of_b) row.work = "B";
  EXPECT_EQ(list_attachments(library_, state, "B"), of_b);
  EXPECT_EQ(list_attachments(library_, state, "nothing"), std::vector<AttachmentRow>{});
}

TEST_F(AttachFileTest, BlobNamesForSyncAreTheLiveWellFormedOnesOnce) {
  LibraryState state = replay_entries({
      attachment(1, "T1", "blob", blob("pdf")),
      attachment(2, "T2", "blob", blob("pdf")),
      attachment(3, "T3", "blob", blob("txt")),
      attachment(4, "T3", "deleted", true),
      attachment(5, "T4", "blob", "../../etc/passwd"),
      attachment(6, "T5", "blob", 7),
      attachment(7, "T6", "blob", blob("gz", 'b')),
  });
  // The result holds each blob name once. Deleted attachments, names outside the form and values
  // that are not strings are all left out.
  EXPECT_EQ(collect_blob_names(state), (IdSet{blob("pdf"), blob("gz", 'b')}));
}

}  // namespace
}  // namespace vesk::cite
