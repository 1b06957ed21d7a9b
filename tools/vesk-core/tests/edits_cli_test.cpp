/*
 * Drives the library command line through edits of works, collections, notes and the Trash, and
 * checks both what each command prints and the log lines it appends. Each test makes works with
 * create, which parses the printed id. It then runs commands through ok or run, giving a computer
 * number and a clock time in milliseconds, and reads results back through view or
 * load-library-state. Log effects are checked by bracketing a command with mark and appended, or
 * by comparing log_size before and after to show a refused command wrote nothing. merge puts a
 * pair entry into another device's log file, so the library sees a merge it did not make itself.
 */
#include <gtest/gtest.h>

#include "cli_library.hpp"
#include "vesk/cite/store/id.hpp"
#include "vesk/cite/store/log.hpp"

namespace vesk::core::testing {
namespace {

using OrderedJson = nlohmann::ordered_json;

class EditsCliTest : public CliLibraryTest {
 protected:
  // Runs create-work as computer 1 at time now and returns the id, which the command prints as a
  // JSON string; fields defaults to a bare title.
  std::string create(std::uint64_t now, const std::string& fields = R"({"title":"A"})") {
    return OrderedJson::parse(ok(1, now, {"create-work", lib(), fields})).get<std::string>();
  }
  // The other computer's merge of a and b, as a sync brings it in.
  void merge(const std::string& a, const std::string& b, std::uint64_t ms) {
    // Writes into the log file of a fixed device id, so the pair shows up the way a synced log
    // from another computer would.
    auto log = cite::device_log_path(dir_ / "lib" / "log", "cccccccccccc");
    ASSERT_TRUE(log.ok());
    // The pair's id is a + ":" + b, with field relation and value same; its place among other
    // entries is set by ms, with count 0.
    cite::Entry same = cite::new_entry(cite::Hlc{"cccccccccccc", ms, 0}, cite::kPair, a + ":" + b,
                                       "relation", "same");
    ASSERT_TRUE(cite::append_entries(*log, {same}).ok());
  }
  // Parses work-to-csl for one id; a purged work comes back as JSON null, which the last test
  // relies on.
  OrderedJson view(const std::string& id) {
    return OrderedJson::parse(ok(1, 1, {"work-to-csl", lib(), id}));
  }
};

TEST_F(EditsCliTest, RatingFromASecondComputerIsAnEdit) {
  std::string id = create(1000, R"({"title":"A","type":"book"})");
  EXPECT_TRUE(cite::is_ulid(id));
  // set-rating prints null on success, and running as computer 2 adds a second log file beside the
  // first.
  EXPECT_EQ(ok(2, 2000, {"set-rating", lib(), id, "5"}), "null");
  EXPECT_EQ(log_files().size(), 2u);

  OrderedJson work = OrderedJson::parse(ok(1, 1, {"load-library-state", lib()}))["works"][id];
  EXPECT_EQ(work["fields"]["rating"], 5);
  // edited lists only fields changed after creation; the title and type given at creation are not
  // in it.
  EXPECT_EQ(work["edited"], OrderedJson::array({"rating"}));
  std::size_t rating_lines = 0;
  for (const std::string& line : log_lines()) {
    if (line.find("\"field\":\"rating\"") == std::string::npos) continue;
    ++rating_lines;
    // Exactly one log line carries the rating, and it ends with value, schema 1 and origin edit,
    // in that member order.
    EXPECT_TRUE(line.ends_with(R"("value":5,"schema":1,"origin":"edit"})")) << line;
  }
  EXPECT_EQ(rating_lines, 1u);

  // Taking the rating back with null keeps rating in edited; set-read-state with true shows up as
  // read-state read.
  ok(2, 2001, {"set-rating", lib(), id, "null"});
  ok(2, 2002, {"set-read-state", lib(), id, "true"});
  EXPECT_TRUE(view(id)["fields"]["rating"].is_null());
  EXPECT_EQ(view(id)["fields"]["read-state"], "read");
  EXPECT_EQ(view(id)["edited"], OrderedJson::array({"rating", "read-state"}));

  // The window's names: a favourite is a rating of 5, and none when taken back.
  ok(2, 2003, {"set-favourite", lib(), id, "true"});
  // set-read false shows as read-state unread, while set-favourite true wrote a rating of 5.
  ok(2, 2004, {"set-read", lib(), id, "false"});
  EXPECT_EQ(view(id)["fields"]["rating"], 5);
  EXPECT_EQ(view(id)["fields"]["read-state"], "unread");
  ok(2, 2005, {"set-favourite", lib(), id, "false"});
  EXPECT_TRUE(view(id)["fields"]["rating"].is_null());
}

// The commands the window has refuse what the window refuses: an id with no
// record, and one in the Trash but for set-trashed, which brings it back.
TEST_F(EditsCliTest, EditsOfOneWorkRefuseAnIdTheWindowRefuses) {
  const std::string trashed = create(1000);
  // A well-formed id that no record has.
  const std::string nobody = "01ARZ3NDEKTSV4RRFFQ69G5FAV";
  ok(1, 1001, {"set-trashed", lib(), trashed, "true"});
  const std::uintmax_t size = log_size();
  // Each case gives the command, the id and the argument, and the exact message expected on
  // standard error.
  const struct {
    std::vector<std::string> words;
    std::string sentence;
  } cases[] = {
      {{"set-favourite", nobody, "true"}, "No record " + nobody},
      {{"set-read", nobody, "true"}, "No record " + nobody},
      {{"set-trashed", nobody, "true"}, "No record " + nobody},
      {{"set-favourite", trashed, "false"}, "Record " + trashed + " is in the trash"},
      {{"set-read-state", trashed, "true"}, "Record " + trashed + " is in the trash"},
  };
  for (const auto& c : cases) {
    // The library path goes second, between the command name and the id.
    std::vector<std::string> args = {c.words[0], lib(), c.words[1], c.words[2]};
    CliResult result = run(1, 2000, args);
    EXPECT_EQ(result.exit_code, 1) << c.words[0] << " " << c.words[1];
    EXPECT_EQ(result.err, c.sentence + "\n");
  }
  // No refused command appended anything: the log is the same size as it was after trashing.
  EXPECT_EQ(log_size(), size);
  // set-trashed false on a trashed work is allowed, and it brings the work back.
  ok(1, 3000, {"set-trashed", lib(), trashed, "false"});
  EXPECT_FALSE(view(trashed)["deleted"].get<bool>());
}

TEST_F(EditsCliTest, TrashLinesCarryNoOrigin) {
  std::string id = create(1000);
  LogMark before = mark();
  ok(1, 2000, {"set-trashed", lib(), id, "true"});
  // set-trashed-many takes its ids as a JSON array; the same id twice gives two lines, which with
  // the single set-trashed makes three.
  ok(1, 2001, {"set-trashed-many", lib(), OrderedJson::array({id, id}).dump(), "false"});
  std::vector<OrderedJson> lines = appended(before);
  ASSERT_EQ(lines.size(), 3u);  // an id given twice is written twice
  for (const OrderedJson& line : lines) {
    EXPECT_EQ(line["field"], "deleted");
    // Trash lines are deleted lines without the origin member that the rating line carried.
    EXPECT_FALSE(line.contains("origin"));
  }
  EXPECT_FALSE(view(id)["deleted"].get<bool>());
}

TEST_F(EditsCliTest, NewWorkLinesAreMembersThenDateAddedThenKeys) {
  LogMark before = mark();
  // The clock time becomes date-added cut down to the second: 1999 ms is written as
  // 1970-01-01T00:00:01Z.
  std::string id = create(1999, R"({"type":"book","title":"T","DOI":"10.1000/xyz"})");
  std::vector<OrderedJson> lines = appended(before);
  std::vector<std::string> fields;
  for (const OrderedJson& line : lines) {
    if (line["entity"] == "work") fields.push_back(line["field"]);
  }
  // The member fields come out sorted as bytes (DOI, title, type, not the given type, title, DOI),
  // then date-added, then keys; lines of other entities are skipped here.
  EXPECT_EQ(fields, (std::vector<std::string>{"DOI", "title", "type", "date-added", "keys"}));
  for (const OrderedJson& line : lines) {
    if (line["field"] == "date-added") {
      EXPECT_EQ(line["value"], "1970-01-01T00:00:01Z");
    }
  }

  before = mark();
  // Two works made at the same millisecond with the same title still get different ids.
  std::string first = create(5000, R"({"title":"Plain"})");
  std::string second = create(5000, R"({"title":"Plain"})");
  EXPECT_NE(first, second);
  lines = appended(before);
  std::vector<std::string> plain;
  for (const OrderedJson& line : lines) plain.push_back(line["field"]);
  // No key can be derived from a title alone; the author line came with the first work.
  EXPECT_EQ(plain, (std::vector<std::string>{"title", "date-added", "title", "date-added"}));
  // The stamps of both creations rise strictly even though both ran at 5000 ms.
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_LT(lines[i - 1]["hlc"].get<std::string>(), lines[i]["hlc"].get<std::string>());
  }
}

TEST_F(EditsCliTest, CollectionsAndMemberships) {
  LogMark before = mark();
  // A collection without a colour takes two lines; the command prints its id.
  std::string plain = OrderedJson::parse(ok(1, 10, {"create-collection", lib(), "Read", "tag"}));
  EXPECT_EQ(appended(before).size(), 2u);
  before = mark();
  ok(1, 11, {"create-collection", lib(), "Work", "collection", "#336699"});
  std::vector<OrderedJson> coloured = appended(before);
  // A colour adds a third line, after name and kind.
  ASSERT_EQ(coloured.size(), 3u);
  EXPECT_EQ(coloured[0]["field"], "name");
  EXPECT_EQ(coloured[1]["field"], "kind");
  EXPECT_EQ(coloured[2]["field"], "color");

  std::string work = create(12);
  ok(1, 13, {"add-to-collection", lib(), plain, work});
  // Adding the same work twice is allowed, and one removal then reports 2, so both adds are undone
  // at once.
  ok(1, 14, {"add-to-collection", lib(), plain, work});
  EXPECT_EQ(ok(1, 15, {"remove-from-collection", lib(), plain, work}), "2");
  std::uintmax_t size = log_size();
  EXPECT_EQ(ok(1, 16, {"remove-from-collection", lib(), plain, work}), "0");
  // A removal with nothing left to remove writes no line and reports 0.
  EXPECT_EQ(log_size(), size);
}

TEST_F(EditsCliTest, RemovingByTheRepresentativeAfterAMerge) {
  std::string a = create(10);
  std::string b = create(11);
  std::string collection = OrderedJson::parse(ok(1, 12, {"create-collection", lib(), "C", "tag"}));
  ok(1, 13, {"add-to-collection", lib(), collection, b});
  // The pair names the smaller id first; removing by that id finds the membership added under b
  // and reports 1, whichever of a and b is smaller.
  merge(std::min(a, b), std::max(a, b), 14);
  EXPECT_EQ(ok(1, 15, {"remove-from-collection", lib(), collection, std::min(a, b)}), "1");
}

TEST_F(EditsCliTest, NotesOfTwoComputersBecomeOne) {
  std::string work = create(1000);
  // The second computer writes its note on a copy that has not seen the first's.
  std::filesystem::copy(dir_ / "lib", dir_ / "copy", std::filesystem::copy_options::recursive);
  ok(1, 3000, {"set-note", lib(), work, "a"});
  ok(2, 4000, {"set-note", (dir_ / "copy").string(), work, "b"});
  // Only the copy's log files are brought over; skip_existing keeps the library's own log, which
  // already holds note a.
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "copy" / "log")) {
    std::filesystem::copy_file(entry.path(), dir_ / "lib" / "log" / entry.path().filename(),
                               std::filesystem::copy_options::skip_existing);
  }
  OrderedJson notes = OrderedJson::parse(ok(1, 1, {"notes-of-work", lib(), work}));
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0]["body"], "a");  // the earlier id
  // work-note-text joins the note bodies with a blank line between them.
  EXPECT_EQ(ok(1, 1, {"work-note-text", lib(), work}), R"("a\n\nb")");

  LogMark before = mark();
  // A later set-note writes the new body onto the first note and a deleted line for the second, so
  // the two notes become one again.
  ok(1, 5000, {"set-note", lib(), work, "c"});
  std::vector<OrderedJson> lines = appended(before);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["id"], notes[0]["id"]);
  EXPECT_EQ(lines[0]["field"], "body");
  EXPECT_EQ(lines[1]["id"], notes[1]["id"]);
  EXPECT_EQ(lines[1]["field"], "deleted");
  EXPECT_EQ(ok(1, 1, {"work-note-text", lib(), work}), R"("c")");
}

TEST_F(EditsCliTest, PurgingALiveWorkIsRefused) {
  std::string work = create(1000);
  std::uintmax_t size = log_size();
  // purge-works takes its ids as a JSON array and refuses a work that is not in the Trash.
  CliResult result = run(1, 2000, {"purge-works", lib(), OrderedJson::array({work}).dump()});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, work + " is not in the Trash; move it there before deleting it for good\n");
  EXPECT_EQ(log_size(), size);
  // An id that is not in the library is refused with its own sentence, and again nothing is
  // written.
  result = run(1, 2000, {"set-trashed-many", lib(), R"(["nothing"])", "true"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "There is no reference nothing in this library\n");
  EXPECT_EQ(log_size(), size);
}

// As the window refuses it: a favourite of no work, or of one in the Trash,
// writes nothing.
TEST_F(EditsCliTest, AFavouriteOfNoLiveWorkIsRefused) {
  std::string trashed = create(1000);
  ok(1, 1001, {"set-trashed", lib(), trashed, "true"});
  std::uintmax_t size = log_size();
  const struct {
    std::string id, sentence;
  } cases[] = {{"01ARZ3NDEKTSV4RRFFQ69G5FAV", "No record 01ARZ3NDEKTSV4RRFFQ69G5FAV\n"},
               {trashed, "Record " + trashed + " is in the trash\n"}};
  for (const auto& c : cases) {
    // Both cases exit 1 with the window's sentence, and the log size stays the same.
    CliResult result = run(1, 2000, {"set-favourite", lib(), c.id, "true"});
    EXPECT_EQ(result.exit_code, 1) << c.id;
    EXPECT_EQ(result.err, c.sentence);
  }
  EXPECT_EQ(log_size(), size);
}

TEST_F(EditsCliTest, EmptyingTheTrashPurgesInIdOrder) {
  // Four works are made; three are trashed in a scrambled order, and ids[3] stays live.
  std::vector<std::string> ids = {create(1000), create(1001), create(1002), create(1003)};
  ok(1, 2000,
     {"set-trashed-many", lib(), OrderedJson::array({ids[2], ids[0], ids[1]}).dump(), "true"});
  LogMark before = mark();
  // empty-trash prints how many works it purged.
  EXPECT_EQ(ok(1, 3000, {"empty-trash", lib()}), "3");
  std::vector<OrderedJson> lines = appended(before);
  ASSERT_EQ(lines.size(), 3u);
  std::vector<std::string> purged;
  for (const OrderedJson& line : lines) {
    EXPECT_EQ(line["field"], "purged");
    purged.push_back(line["id"]);
  }
  std::vector<std::string> trashed = {ids[0], ids[1], ids[2]};
  // The purge lines follow sorted id order, not the order the works were trashed.
  std::sort(trashed.begin(), trashed.end());
  EXPECT_EQ(purged, trashed);
  // A second empty-trash finds nothing and prints 0.
  EXPECT_EQ(ok(1, 3001, {"empty-trash", lib()}), "0");
  EXPECT_FALSE(view(ids[3]).is_null());
  // The purged work reads back as null, while the untrashed one is still there.
  EXPECT_TRUE(view(ids[0]).is_null());
}

}  // namespace
}  // namespace vesk::core::testing
