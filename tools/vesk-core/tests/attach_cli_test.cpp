/*
 * Exercises the attachment subcommands of the command-line tool against a library that the
 * fixture's constructor creates in the test's scratch folder. Helpers write input files under
 * files/ and attach them at a fixed --now. They then inspect the library directly: the file names
 * in lib/blobs, the newline count across lib/log, and digests from the system's sha256sum to
 * compare against. The tests cover blob naming by digest and extension, re-attaching without a
 * write, detaching and purging, one-sentence failures, and the citation set that work-for-document
 * returns.
 */
#include <stdio.h>

#include <algorithm>

#include "cli_test.hpp"

namespace vesk::core::testing {
namespace {

namespace fs = std::filesystem;
using vesk::Json;

// The --now value every attach and log write here passes, so each entry gets the same clock.
constexpr const char* kNow = "1700000000000";
// The digest hash-file is expected to report for a file of zero bytes, checked later in the first
// test.
const std::string kEmptyDigest = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Every subcommand runs against the library at Path("lib"), which exists before any test body
// starts.
class AttachCliTest : public CliTest {
 protected:
  // Ok records a failure if create-library exits nonzero, so a broken library shows up in every
  // test.
  AttachCliTest() { Ok({"create-library", Path("lib")}); }

  // Creates files/ on demand, writes the bytes unchanged in binary mode and returns the full path
  // that attach-file is given.
  std::string File(const std::string& name, std::string_view bytes) {
    fs::create_directories(dir_ / "files");
    std::ofstream(dir_ / "files" / name, std::ios::binary) << bytes;
    return Path("files/" + name);
  }
  // Returns the attachment id that attach-file prints, so tests can compare ids across repeated
  // attaches.
  std::string Attach(const std::string& work, const std::string& file) {
    return Ok({"--now", kNow, "attach-file", Path("lib"), work, file});
  }
  // The digest as coreutils computes it.
  static std::string Sha256sum(const std::string& path) {
    // The path goes in single quotes, so spaces in scratch paths reach sha256sum as one argument.
    std::string command = "sha256sum '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    char digest[65] = {};
    // A digest counts only if all 64 hex characters were read; the rest of sha256sum's line is
    // ignored.
    const bool read = pipe != nullptr && ::fread(digest, 1, 64, pipe) == 64;
    if (pipe != nullptr) ::pclose(pipe);
    // On any failure the empty string comes back, so the blob-name comparisons that use it fail
    // instead of crashing.
    return read ? digest : "";
  }
  std::vector<std::string> Blobs() {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code form yields an empty list when lib/blobs does not exist yet, which the
    // failure test relies on.
    for (const auto& entry : fs::directory_iterator(dir_ / "lib/blobs", ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }
  std::size_t LogLines() {
    std::size_t lines = 0;
    // Without an error_code this throws if lib/log is missing; it is only called after an attach
    // has written to the log.
    for (const auto& entry : fs::directory_iterator(dir_ / "lib/log")) {
      std::string text = Slurp(entry.path());
      lines += std::count(text.begin(), text.end(), '\n');
    }
    return lines;
  }
  // Writes one raw work field through append-to-own-log, giving a work a title, authors or keys
  // without any import path.
  void Work(const std::string& id, const std::string& field, const Json& value) {
    Json entry = {{"entity", "work"}, {"id", id}, {"field", field}, {"value", value}};
    Ok({"--now", kNow, "append-to-own-log", Path("lib"), entry.dump()});
  }
};

TEST_F(AttachCliTest, AFileIsStoredUnderItsDigestAndAttachedOnce) {
  const std::string paper = File("Paper.PDF", "%PDF-1.4 a paper");
  const std::string id = Attach("W", paper);
  // The blob name keeps the lower-cased extension: "Paper.PDF" is stored as "<digest>.pdf".
  const std::string blob = Sha256sum(paper) + ".pdf";
  EXPECT_EQ(Blobs(), std::vector<std::string>{blob});
  EXPECT_EQ(Slurp(dir_ / "lib/blobs" / blob), "%PDF-1.4 a paper");

  // The row's members in declared order.
  EXPECT_EQ(
      Run({"list-attachments", Path("lib"), "W"}).out,
      R"([{"id":")" + id + R"(","work":"W","blob":")" + blob +
          R"(","name":"Paper.PDF","media_type":"application/pdf","available":true,"size":16}])"
          "\n");

  // Attaching the same file to the same work again must return the first id and add no line to any
  // log.
  const std::size_t lines = LogLines();
  EXPECT_EQ(Attach("W", paper), id);
  EXPECT_EQ(LogLines(), lines);

  // A zero-byte file is still hashed and attached; size 0 comes back from both hash-file and
  // work-attachments.
  const std::string empty = File("empty.txt", "");
  EXPECT_EQ(Ok({"hash-file", empty}).dump(), R"({"sha256":")" + kEmptyDigest + R"(","size":0})");
  Attach("W", empty);
  Json rows = Ok({"work-attachments", Path("lib"), "W"});
  ASSERT_EQ(rows.size(), 2u);
  // The test expects the empty file's row first in work-attachments, with the digest plus ".txt"
  // as its blob and text/plain as its media type.
  EXPECT_EQ(rows[0]["blob"], kEmptyDigest + ".txt");
  EXPECT_EQ(rows[0]["size"], 0);
  EXPECT_EQ(rows[0]["media_type"], "text/plain");
}

// Only the last dot-part counts as the extension ("archive.tar.gz" gives ".gz"); one judged too
// long is replaced by ".bin".
TEST_F(AttachCliTest, BlobNamesTakeAShortExtensionAndDetachingAnythingAppendsOneLine) {
  Attach("W", File("archive.tar.gz", "a"));
  Attach("W", File("x.TOOLONGEXTENSION", "b"));
  std::vector<std::string> blobs = {Sha256sum(Path("files/archive.tar.gz")) + ".gz",
                                    Sha256sum(Path("files/x.TOOLONGEXTENSION")) + ".bin"};
  std::sort(blobs.begin(), blobs.end());
  EXPECT_EQ(Blobs(), blobs);
  const std::size_t lines = LogLines();
  // Both spellings of the detach command print null for an id that names no attachment.
  for (const char* detach : {"detach", "detach-attachment"}) {
    EXPECT_EQ(Ok({"--now", kNow, detach, Path("lib"), "01HNOSUCHATTACHMENT0000000"}), nullptr);
  }
  // Even for an unknown id, each detach appends exactly one log line, so two commands add two.
  EXPECT_EQ(LogLines(), lines + 2);
  // Neither detach touched the two real attachments of W.
  EXPECT_EQ(Ok({"list-attachments", Path("lib"), "W"}).size(), 2u);
}

TEST_F(AttachCliTest, PurgingTheLastWorkOfABlobDeletesItsFile) {
  Work("A", "title", "Purged");
  Work("B", "title", "Kept");
  // Sha256sum takes the path File returns, so each blob name is computed before the attach that
  // stores it.
  const std::string only_a = Sha256sum(File("only-a.pdf", "a")) + ".pdf";
  const std::string shared = Sha256sum(File("shared.pdf", "s")) + ".pdf";
  Attach("A", Path("files/only-a.pdf"));
  Attach("A", Path("files/shared.pdf"));
  const std::string of_b = Attach("B", Path("files/shared.pdf"));
  // B's attachment to the shared blob is detached, leaving A as the only work attached to it.
  Ok({"--now", kNow, "detach-attachment", Path("lib"), of_b});
  // collect-blob-names prints the names sorted, so the expected array is ordered by comparing the
  // two digests.
  EXPECT_EQ(Ok({"collect-blob-names", Path("lib")}),
            only_a < shared ? Json::array({only_a, shared}) : Json::array({shared, only_a}));

  // A work must be trashed before purge-works takes it; the command prints how many works it
  // purged.
  Ok({"--now", kNow, "set-trashed", Path("lib"), "A", "true"});
  EXPECT_EQ(Ok({"--now", kNow, "purge-works", Path("lib"), R"(["A"])"}), 1);
  // The detached attachment of B still names the shared blob.
  EXPECT_EQ(Blobs(), std::vector<std::string>{shared});
  // Both lookup commands map a blob name to its path under lib/blobs.
  for (const char* find : {"find-attachment", "blob-path"}) {
    EXPECT_EQ(Ok({find, Path("lib"), shared}), Path("lib/blobs/" + shared));
    // A name that leads out of lib/blobs is answered with null, not a path.
    EXPECT_EQ(Ok({find, Path("lib"), "../library.json"}), nullptr);
  }
}

// Failed requires exit code 1 and empty stdout, and strips the trailing line feed from the
// message.
TEST_F(AttachCliTest, WhatFailsIsSaidInOneSentence) {
  EXPECT_EQ(Failed({"attach-file", Path("lib"), "W", Path("missing.pdf")}),
            Path("missing.pdf") + ": No such file or directory");
  EXPECT_EQ(Failed({"attach-file", Path("lib"), "W", Path("lib")}),
            Path("lib") + ": Is a directory");
  // A device file such as /dev/null is refused as not a regular file.
  EXPECT_EQ(Failed({"hash-file", "/dev/null"}), "/dev/null: Not a regular file");
  // None of the failed attaches created the blobs folder.
  EXPECT_FALSE(fs::exists(dir_ / "lib/blobs"));
}

TEST_F(AttachCliTest, ADocumentGetsTheCitationVariablesKeysAndClock) {
  // The library's id from open-library is the first member of the expected source triple.
  const std::string library_id = Ok({"open-library", Path("lib")})["id"];
  const Json author = Json::parse(R"([{"family":"Smith","given":"Ann"}])");
  for (const auto& [field, value] : std::vector<std::pair<std::string, Json>>{
           {"title", "On Things"},
           {"author", author},
           {"note", "not for documents"},
           {"editor", author},
           {"number", "7"},
           {"keys", Json::parse(R"([{"keying":2,"kind":"doi","value":"10.1/x"}])")}}) {
    // Fields are appended in the listed order, so W holds title, author, note, editor, number and
    // keys.
    Work("W", field, value);
  }
  Json set = Ok({"--now", kNow, "work-for-document", Path("lib"), "W"});
  EXPECT_EQ(set["format"], "veskoffice/citations");
  EXPECT_EQ(set["version"], "1.0.0");
  EXPECT_EQ(set["schema"], 1);
  // The source is the library id, an empty string and null, in that order.
  EXPECT_EQ(set["source"], Json::parse(R"([")" + library_id + R"(","",null])"));
  ASSERT_EQ(set["cited_works"].size(), 1u);
  const Json& cited = set["cited_works"][0];
  EXPECT_EQ(cited["id"], "W");
  // Of the fields set, only author and title appear in the CSL object; note, editor and number are
  // not carried over.
  EXPECT_EQ(cited["csl"].dump(),
            R"({"author":[{"family":"Smith","given":"Ann"}],"title":"On Things"})");
  EXPECT_EQ(cited["keys"], Json::parse(R"([{"keying":2,"kind":"doi","value":"10.1/x"}])"));

  // The clock is compared as a string, so a later time must sort after an earlier one.
  const std::string before = cited["clock"];
  // A change to W through a collection at a later --now must move the clock that work-for-document
  // reports.
  Ok({"--now", "1800000000000", "add-to-collection", Path("lib"), "C", "W"});
  const std::string after = Ok({"work-for-document", Path("lib"), "W"})["cited_works"][0]["clock"];
  EXPECT_GT(after, before);
  // Its first 24 characters are the --now of the last change, written as an ISO 8601 time in UTC.
  EXPECT_EQ(after.substr(0, 24), "2027-01-15T08:00:00.000Z");

  // When one of the requested ids names no work, the whole command fails and names the missing id.
  EXPECT_EQ(Failed({"work-for-document", Path("lib"), "W", "nothing"}),
            "this library holds no work nothing");
}

}  // namespace
}  // namespace vesk::core::testing
