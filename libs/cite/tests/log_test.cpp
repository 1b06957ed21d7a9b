/*
 * Tests the log store: the one-line JSON form of an entry, reading it back whole or in place, the
 * errors for lines that are not entries, and reading a folder of device logs with skipped lines,
 * torn ends and stamp order. Appending is checked to lock the file, write a batch wholly or not at
 * all, end a torn last line and refuse other devices' entries. The library clock is checked as the
 * fold of all stamps. Failures are produced through a FaultyFileSystem installed with
 * ScopedFileSystem for one scope, and a scratch folder holds each test's files. A last test covers
 * lines received from another computer.
 */
#include "vesk/cite/store/log.hpp"

#include <gtest/gtest.h>

#include <random>

#include "vesk/base/unicode.hpp"
#include "vesk/platform/faulty_file_system.hpp"
#include "vesk/testing/scratch_folder.hpp"

namespace vesk::cite {
namespace {

namespace fs = std::filesystem;
using platform::FaultyFileSystem;
using testing::ReadBytes;
using testing::WriteBytes;

// Device ids of twelve lowercase hex digits; the own log is named after kDev.
const std::string kDev = "0123456789ab";
const std::string kOther = "ffffffffffff";

// Prints a clock stamp for the given time and count, on the own device unless another is given.
std::string Stamp(std::uint64_t ms, std::uint16_t count = 0, const std::string& device = kDev) {
  return print_hlc({device, ms, count});
}

// A log line with the six keys, `rest` spliced in before the closing brace.
std::string Line(const std::string& stamp, std::string_view rest = "") {
  return R"({"hlc":")" + stamp +
         R"(","entity":"work","id":"W1","field":"title","value":"T","schema":1)" +
         std::string(rest) + "}";
}

std::string LineOf(const Entry& entry) {
  std::string out;
  EXPECT_TRUE(append_entry_line(out, entry).ok());
  return out;
}

// A work entry for id W1 with count 0, on the own device unless another is given.
Entry Work(std::uint64_t ms, std::string field = "title", Json value = "T",
           const std::string& device = kDev) {
  return new_entry({device, ms, 0}, kWork, "W1", std::move(field), std::move(value));
}

class LogTest : public ::testing::Test {
 protected:
  fs::path LogDir() { return dir_ / "log"; }
  fs::path OwnLog() { return LogDir() / (kDev + ".jsonl"); }
  // Also makes the log folder, since device_log_path creates it.
  DeviceLog Log() { return device_log_path(LogDir(), kDev).value(); }
  // A failed read is recorded as a test failure and returns empty logs, so later checks still run.
  DeviceLogs Read() {
    auto logs = read_device_logs(LogDir());
    EXPECT_TRUE(logs.ok()) << logs.error().text;
    return logs.ok() ? std::move(logs).value() : DeviceLogs{};
  }

  testing::ScratchFolder dir_;
};

// The fixed keys come first, then schema, then any extra keys sorted by bytes, with the edit
// origin after schema.
TEST_F(LogTest, LineFormPutsExtraKeysInByteOrderAfterSchema) {
  Entry entry = Work(0);
  entry.extra["zeta"] = 1;
  entry.extra["alpha"] = Json::array({true});
  EXPECT_EQ(LineOf(entry), Line(Stamp(0), R"(,"alpha":[true],"zeta":1)") + "\n");
  EXPECT_TRUE(LineOf(mark_edit_origin(Work(0)))
                  .ends_with(R"("schema":1,"origin":"edit"})"
                             "\n"));
  // The entity keeps the case of its name, the quote in the id is escaped and a null value is
  // written as null.
  Entry odd = new_entry({kDev, 5, 1}, Entity::from_name("Work"), "i\"d", "f", nullptr);
  EXPECT_EQ(LineOf(odd), R"({"hlc":")" + Stamp(5, 1) +
                             R"(","entity":"Work","id":"i\"d","field":"f","value":null,"schema":1})"
                             "\n");
}

// Each line reads and is written back in the line form. Carriage returns and surrounding white
// space drop away, and any key order is accepted. Repeated extra keys keep the last value. Schema
// -0 becomes 0, escapes are decoded, and an unknown entity with a later schema is kept. Object
// keys inside the value get sorted while 1.0 stays 1.0.
TEST_F(LogTest, LinesReadWhateverTheirLayout) {
  const std::string stamp = Stamp(7, 2);
  struct Case {
    std::string line;
    std::string rewritten;  // the line form it reads back as
  } cases[] = {
      {Line(stamp), Line(stamp)},
      {Line(stamp) + "\r", Line(stamp)},
      {" \t" + Line(stamp) + "  ", Line(stamp)},
      {R"({ "schema" : 1, "value":"T", "field":"title",
          "id":"W1", "entity":"work", "hlc":")" +
           stamp + "\"}",
       Line(stamp)},
      {Line(stamp, R"(,"zeta":1,"alpha":2,"zeta":3)"), Line(stamp, R"(,"alpha":2,"zeta":3)")},
      {R"({"hlc":")" + stamp +
           R"(","entity":"work","id":"W1","field":"title","value":"T","schema":-0})",
       R"({"hlc":")" + stamp +
           R"(","entity":"work","id":"W1","field":"title","value":"T","schema":0})"},
      {R"({"hlc":)" + json_quote(stamp).replace(1, 1, "\\u0031") +
           R"(,"entity":"w\u006frk","id":"W\u00e9","field":"title","value":"T","schema":1})",
       R"({"hlc":")" + stamp +
           R"(","entity":"work","id":"W)"
           "\xc3\xa9"
           R"(","field":"title","value":"T","schema":1})"},
      {R"({"hlc":")" + stamp +
           R"(","entity":"shelf","id":"W1","field":"title","value":null,"schema":2})",
       R"({"hlc":")" + stamp +
           R"(","entity":"shelf","id":"W1","field":"title","value":null,"schema":2})"},
      {R"({"hlc":")" + Stamp(7, 2, kOther) +
           R"(","entity":"work","id":"W1","field":"f","value":{"b":1,"a":[1.0]},"schema":0})",
       R"({"hlc":")" + Stamp(7, 2, kOther) +
           R"(","entity":"work","id":"W1","field":"f","value":{"a":[1.0],"b":1},"schema":0})"},
  };
  for (const auto& c : cases) {
    auto entry = read_entry_line(c.line);
    ASSERT_TRUE(entry.ok()) << c.line << ": " << entry.error().text;
    EXPECT_EQ(LineOf(*entry), c.rewritten + "\n");
  }
  // A line naming "work" reads as the known work entity, and each unknown key lands in extra.
  EXPECT_EQ(read_entry_line(Line(stamp))->entity, kWork);
  EXPECT_EQ(read_entry_line(Line(stamp, R"(,"x":1)"))->extra.size(), 1u);
}

// The quick reading in place gives up on what needs decoding, and reads every
// other line as the whole reading does.
TEST_F(LogTest, LinesReadInPlaceAsTheyReadWhole) {
  const std::string stamp = Stamp(7, 2);
  // A line whose value and schema are given as raw text.
  const auto with_value = [&](std::string_view value, std::string_view schema = "1") {
    return R"({"hlc":")" + stamp + R"(","entity":"work","id":"W1","field":"f","value":)" +
           std::string(value) + R"(,"schema":)" + std::string(schema) + "}";
  };
  // in_place says whether the quick reading succeeds. edit says whether the line counts as an
  // edit, with the last "origin" key deciding; an escaped origin still counts, and a non-string
  // origin does not. Escapes inside the value stay in place. Fractions, integers too big for 64
  // bits, schema -0, and escapes in entity or id need the whole reading. The largest 32-bit schema
  // and nesting one below the bound stay in place.
  struct Case {
    std::string line;
    bool in_place;
    bool edit;
  } cases[] = {
      {Line(stamp), true, false},
      {" " + Line(stamp) + "\r", true, false},
      {Line(stamp, R"(,"origin":"edit")"), true, true},
      {Line(stamp, R"(,"origin":"edit","origin":"import")"), true, false},
      {Line(stamp, R"(,"origin":"import","origin":"edit")"), true, true},
      {Line(stamp, R"(,"origin":"\u0065dit")"), false, true},
      {Line(stamp, R"(,"origin":["edit"],"zeta":{"a":[1,null]})"), true, false},
      {Line(stamp, R"(,"\u006frigin":"edit")"), false, true},
      {with_value(R"({"b":"caf\u00e9","a":[-1,"x\"y"]})"), true, false},
      {with_value("1.5"), false, false},
      {with_value("12345678901234567890"), false, false},
      {with_value("true", "4294967295"), true, false},
      {with_value("null", "-0"), false, false},
      {with_value(std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth - 1, ']')), true,
       false},
      {R"({"hlc":")" + stamp +
           R"(","entity":"w\u006frk","id":"W1","field":"f","value":1,"schema":1})",
       false, false},
      {R"({"hlc":")" + stamp + R"(","entity":"work","id":"W\"1","field":"f","value":1,"schema":1})",
       false, false},
  };
  const fs::path path = OwnLog();
  for (const Case& c : cases) {
    auto whole = read_entry_line(c.line);
    ASSERT_TRUE(whole.ok()) << c.line << ": " << whole.error().text;
    EntryView view;
    // The quick reading reports whether it managed the line.
    ASSERT_EQ(read_entry_in_place(c.line, view), c.in_place) << c.line;
    // The line reader falls back to the whole reading on its own, leaving a whole entry in the
    // view exactly when the quick reading gave up.
    LogLineReader reader(path, c.line, nullptr);
    ASSERT_TRUE(reader.next(view)) << c.line;
    EXPECT_EQ(view.whole != nullptr, !c.in_place) << c.line;
    EXPECT_EQ(view.edit, c.edit) << c.line;
    // Both readings must give the same entry and the same value.
    EXPECT_EQ(LineOf(to_entry(view)), LineOf(*whole)) << c.line;
    EXPECT_EQ(entry_value(view), whole->value) << c.line;
    EXPECT_FALSE(reader.next(view));
  }
}

TEST_F(LogTest, LinesThatAreNotEntriesSayWhy) {
  const std::string stamp = Stamp(7);
  // Replaces the raw value of one key in a valid line, up to the next comma or closing brace; the
  // values in Line contain neither.
  auto with = [&](std::string_view key, std::string_view value) {
    std::string line = Line(stamp);
    std::string field = "\"" + std::string(key) + "\":";
    std::size_t at = line.find(field) + field.size();
    std::size_t end = line.find_first_of(",}", at);
    return line.replace(at, end - at, value);
  };
  // Schema must be a whole non-negative number below 4294967296, so 1.0 and 1e0 fail as floating
  // point. Known keys may not repeat, unlike extra keys, and trailing text and bytes that are not
  // UTF-8 are syntax errors. A missing key, a wrong type, an unparsable stamp, a non-object line
  // and over-deep nesting each get their own message.
  struct Case {
    std::string line;
    std::string message;  // how the reader's text begins
  } cases[] = {
      {with("schema", "-1"), "invalid type: integer for `schema`"},
      {with("schema", "1.5"), "invalid type: floating point for `schema`"},
      {with("schema", "1.0"), "invalid type: floating point for `schema`"},
      {with("schema", "1e0"), "invalid type: floating point for `schema`"},
      {with("schema", "4294967296"), "invalid type: integer for `schema`"},
      {with("entity", "3"), "invalid type: integer for `entity`, expected a string"},
      {with("id", "null"), "invalid type: null for `id`"},
      {with("field", "[]"), "invalid type: sequence for `field`"},
      {with("hlc", "\"" + Stamp(7).replace(25, 4, "000A") + "\""), "not a clock stamp: "},
      {with("hlc", "7"), "invalid type: integer for `hlc`"},
      {R"({"hlc":")" + stamp + R"(","entity":"work","id":"W1","field":"title","schema":1})",
       "missing field `value`"},
      {Line(stamp, R"(,"id":"W2")"), "duplicate field `id`"},
      {Line(stamp) + " x", "syntax error"},
      {"[1]", "invalid type: array"},
      {with("value", std::string(200, '[') + std::string(200, ']')), "nesting deeper than 128"},
      {Line(stamp).replace(Line(stamp).find("\"T\""), 3, "\"caf\xc3\""), "syntax error"},
  };
  for (const auto& c : cases) {
    auto entry = read_entry_line(c.line);
    ASSERT_FALSE(entry.ok()) << c.line;
    // Every refusal is of the Json kind, and the messages are matched only by how they begin.
    EXPECT_EQ(entry.error().kind, CiteError::Kind::Json);
    EXPECT_TRUE(entry.error().text.starts_with(c.message)) << c.line << ": " << entry.error().text;
  }
}

TEST_F(LogTest, ReadingSkipsLinesThatAreNotEntriesAndMarksATornEnd) {
  // The last line is cut inside the two bytes of "é".
  std::string cut = Line(Stamp(3)).replace(Line(Stamp(3)).find("\"T\""), 3, "\"caf\xc3");
  cut.resize(cut.find('\xc3') + 1);
  WriteBytes(OwnLog(), Line(Stamp(1)) + "\n\n  \t\r\n" + "not json\n" + Line(Stamp(2)) + "\xff\n" +
                           Line(Stamp(2)) + "\n" + cut);
  DeviceLogs logs = Read();
  ASSERT_EQ(logs.entries.size(), 2u);
  ASSERT_EQ(logs.skipped.size(), 3u);
  EXPECT_EQ(logs.skipped[0].line, 4u);
  EXPECT_FALSE(logs.skipped[0].torn);
  EXPECT_EQ(logs.skipped[1].line, 5u);  // bytes that are not UTF-8 spoil their line only
  EXPECT_FALSE(logs.skipped[1].torn);
  EXPECT_EQ(logs.skipped[2].line, 7u);
  EXPECT_TRUE(logs.skipped[2].torn);
  EXPECT_EQ(logs.skipped[2].path, OwnLog());
  // Messages stay valid UTF-8 even when the line they describe is not.
  for (const auto& skipped : logs.skipped) {
    EXPECT_TRUE(unicode::is_valid_utf8(skipped.message)) << skipped.message;
  }

  // A whole last line without its line feed is an entry.
  WriteBytes(OwnLog(), Line(Stamp(1)));
  logs = Read();
  EXPECT_EQ(logs.entries.size(), 1u);
  EXPECT_TRUE(logs.skipped.empty());
}

// Sorting: b0 at 1 ms comes first. Among count-0 stamps at 5 ms, c0's device sorts before kDev,
// then a1, b1 and b2 share one stamp and keep file-name and line order. a2 has count 1 and comes
// last. Files named other than a lowercase .jsonl, and a folder with a log's name, are passed
// over.
TEST_F(LogTest, ReadingTakesOnlyDeviceLogsAndSortsByStamp) {
  EXPECT_TRUE(Read().entries.empty());  // no log folder
  const std::string same = Stamp(5);
  WriteBytes(LogDir() / "bbbbbbbbbbbb.jsonl", Line(same, R"(,"n":"b1")") + "\n" +
                                                  Line(Stamp(1), R"(,"n":"b0")") + "\n" +
                                                  Line(same, R"(,"n":"b2")") + "\n");
  WriteBytes(LogDir() / "aaaaaaaaaaaa.jsonl",
             Line(Stamp(5, 1), R"(,"n":"a2")") + "\n" + Line(same, R"(,"n":"a1")") + "\n");
  // Equal times and counts go by device, before file order.
  WriteBytes(LogDir() / "cccccccccccc.jsonl",
             Line(Stamp(5, 0, "000000000000"), R"(,"n":"c0")") + "\n");
  WriteBytes(LogDir() / "empty.jsonl", "");
  for (const char* ignored : {"x.json", "X.JSONL", ".jsonl", "x.jsonl.tmp"}) {
    WriteBytes(LogDir() / ignored, Line(Stamp(0), R"(,"n":"ignored")") + "\n");
  }
  fs::create_directories(LogDir() / "folder.jsonl");
  DeviceLogs logs = Read();
  std::vector<std::string> order;
  for (const auto& entry : logs.entries) order.push_back(entry.extra.at("n"));
  EXPECT_EQ(order, (std::vector<std::string>{"b0", "c0", "a1", "b1", "b2", "a2"}));
  EXPECT_TRUE(logs.skipped.empty());
}

// The order is a stable sort by stamp of the files' lines in file-name order.
TEST_F(LogTest, ReadingOrdersAsAStableSortOfTheFilesInNameOrder) {
  // A fixed seed keeps runs the same.
  std::mt19937 random(20240305);
  const std::string devices[] = {kDev, kOther, "000000000000"};
  std::vector<Entry> in_file_order;
  for (const char* file : {"aaaaaaaaaaaa", "bbbbbbbbbbbb", "cccccccccccc"}) {
    std::string text;
    for (int line = 0; line < 300; ++line) {
      // The value is the entry's place in file order, so each entry can be told apart after
      // sorting.
      Entry entry = Work(random() % 20, "n", in_file_order.size());
      // Times below 20 ms, three counts and three devices make many equal stamps across and within
      // files.
      entry.hlc.count = static_cast<std::uint16_t>(random() % 3);
      entry.hlc.device = devices[random() % 3];
      text += LineOf(entry);
      in_file_order.push_back(std::move(entry));
    }
    WriteBytes(LogDir() / (std::string(file) + ".jsonl"), text);
  }
  // A stable sort by stamp keeps file-name and line order among equal stamps, which the reading
  // must match.
  std::stable_sort(in_file_order.begin(), in_file_order.end(),
                   [](const Entry& a, const Entry& b) { return a.hlc < b.hlc; });
  DeviceLogs logs = Read();
  ASSERT_EQ(logs.entries.size(), in_file_order.size());
  for (std::size_t i = 0; i < logs.entries.size(); ++i) {
    ASSERT_EQ(logs.entries[i].value, in_file_order[i].value) << i;
    ASSERT_EQ(logs.entries[i].hlc, in_file_order[i].hlc) << i;
  }
}

// Copying, comparing or writing such a value would exhaust the stack of every
// reader of the library.
TEST_F(LogTest, ALineNestedTooDeepIsSkippedAndTheRestReads) {
  // A million opening brackets: the line is skipped with its nesting message instead of being
  // read.
  const std::string deep(1000000, '[');
  WriteBytes(OwnLog(), Line(Stamp(1)) + "\n" +
                           Line(Stamp(2)).replace(Line(Stamp(2)).find("\"T\""), 3,
                                                  deep + std::string(deep.size(), ']')) +
                           "\n");
  DeviceLogs logs = Read();
  EXPECT_EQ(logs.entries.size(), 1u);
  ASSERT_EQ(logs.skipped.size(), 1u);
  EXPECT_TRUE(logs.skipped[0].message.starts_with("nesting deeper than 128"))
      << logs.skipped[0].message;
}

// The line's own object is a level of nesting, whichever reading takes it.
TEST_F(LogTest, AValueAtTheBoundIsTooDeepInsideItsLine) {
  // A value nested one below the bound, inside the line's own object, reaches the bound and reads.
  // Adding one bracket to each end makes it one deeper and it is refused. pop_back drops the line
  // feed.
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  Entry entry = Work(1, "f", read_json(nested(kMaxJsonDepth - 1)).value());
  std::string fits = LineOf(entry);
  fits.pop_back();
  EXPECT_TRUE(read_entry_line(fits).ok());
  std::string too_deep = fits;
  too_deep.replace(too_deep.find("[["), 1, "[[");
  too_deep.replace(too_deep.rfind("]]"), 1, "]]");
  auto refused = read_entry_line(too_deep);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().text.starts_with("nesting deeper than 128")) << refused.error().text;
}

// A log is read a piece at a time: lines that cross pieces, one longer than a
// piece, blank and broken lines and a torn end read as reading it whole does.
TEST_F(LogTest, ReadingInPiecesGivesWhatReadingWholeGives) {
  // 12000 lines of varied lengths cross piece boundaries. Every thousandth line adds an empty
  // line, a blank line and a line that is no entry, twelve times in all, and one 1.5 MB line is
  // longer than any piece.
  std::string text;
  std::uint64_t ms = 0;
  for (int i = 0; i < 12000; ++i) {
    text += LineOf(Work(++ms, "title", std::string(i % 211, 'a' + i % 26)));
    if (i % 1000 == 7) text += "\n  \nnot an entry\n";
    if (i == 6000) text += LineOf(Work(++ms, "abstract", std::string(1500000, 'x')));
  }
  text += Line(Stamp(++ms));  // whole, though torn
  WriteBytes(OwnLog(), text);
  // The other device's log holds one entry at time 0, earlier than every own entry.
  WriteBytes(LogDir() / (kOther + ".jsonl"), LineOf(Work(0, "title", "first", kOther)));

  std::vector<std::string> pieces;
  // Entries come in file-name order without sorting, so the other device's entry arrives last.
  ASSERT_TRUE(read_log_entries(LogDir(), [&](const EntryView& view) {
                pieces.push_back(LineOf(to_entry(view)));
              }).ok());
  DeviceLogs whole = Read();
  ASSERT_EQ(pieces.size(), whole.entries.size());
  // Stamps grow through each file, and the other device's only entry is the earliest.
  std::rotate(pieces.begin(), pieces.end() - 1, pieces.end());
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    ASSERT_EQ(pieces[i], LineOf(whole.entries[i])) << i;
  }
  // Only the twelve lines that are no entry are skipped; empty and blank lines are not counted.
  EXPECT_EQ(whole.skipped.size(), 12u);

  // A piece that cannot be read fails the reading.
  FaultyFileSystem faulty;
  platform::ScopedFileSystem scope(faulty);
  // A read is set to fail part way through the pieces.
  faulty.fail(FaultyFileSystem::Op::Read, 4);
  auto failed = read_log_entries(LogDir(), [](const EntryView&) {});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind, CiteError::Kind::Io);
}

TEST_F(LogTest, ALogFolderThatCannotBeListedFailsTheRead) {
  // A file where the folder should be cannot be listed, and the error names the folder.
  WriteBytes(LogDir(), "a file");
  auto logs = read_device_logs(LogDir());
  ASSERT_FALSE(logs.ok());
  EXPECT_EQ(logs.error().kind, CiteError::Kind::Io);
  EXPECT_EQ(logs.error().text, LogDir().string() + ": Not a directory");

  // Only a missing folder reads as no logs: any other failure would let stamps
  // made from what was read fall behind the unread logs'.
  fs::remove(LogDir());
  EXPECT_TRUE(Read().entries.empty());
  WriteBytes(OwnLog(), LineOf(Work(1)));
  FaultyFileSystem faulty;
  platform::ScopedFileSystem scope(faulty);
  // Listing fails even though the folder exists and holds a log.
  faulty.fail(FaultyFileSystem::Op::List);
  logs = read_device_logs(LogDir());
  ASSERT_FALSE(logs.ok());
  EXPECT_EQ(logs.error().text, LogDir().string() + ": Input/output error");
}

// The error names the log folder that could not be made. Nothing was written, and the library
// folder made before it stays. Without the fault the same append makes the folder and writes the
// one line.
TEST_F(LogTest, AppendThatCannotMakeTheLogFolderSaysWhichAndWritesNothing) {
  FaultyFileSystem faulty;
  platform::ScopedFileSystem scope(faulty);
  faulty.fail(FaultyFileSystem::Op::MakeFolder, 2);
  const Library library{dir_ / "lib", "", kDev};
  auto failed = append_to_own_log(library, {Work(1)});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, (dir_ / "lib/log").string() + ": Input/output error");
  EXPECT_TRUE(fs::is_directory(dir_ / "lib"));
  EXPECT_FALSE(fs::exists(dir_ / "lib/log"));
  ASSERT_TRUE(append_to_own_log(library, {Work(1)}).ok());
  EXPECT_EQ(ReadBytes(dir_ / "lib/log" / (kDev + ".jsonl")), LineOf(Work(1)));
}

// A good id gives its file path and makes the nested folder. Ids that leave the folder, use
// uppercase or are empty are refused with a message before any folder is made.
TEST_F(LogTest, DeviceLogPathChecksTheDeviceAndMakesTheFolder) {
  auto log = device_log_path(dir_ / "deep/log", kDev);
  ASSERT_TRUE(log.ok());
  EXPECT_EQ(log->path, dir_ / "deep/log" / (kDev + ".jsonl"));
  EXPECT_TRUE(fs::is_directory(dir_ / "deep/log"));
  for (const char* bad : {"../../x", "ABCDEF012345", ""}) {
    auto refused = device_log_path(dir_ / "other", bad);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text,
              std::string(bad) + " is not a device id, and a device id names a file");
  }
  EXPECT_FALSE(fs::exists(dir_ / "other"));
}

// A 30-byte torn line gets a line feed before the new lines, so it becomes an ended, unreadable
// first line rather than a torn end.
TEST_F(LogTest, AppendWritesWholeLinesAfterATornOne) {
  std::string cut = Line(Stamp(1));
  cut.resize(30);
  WriteBytes(OwnLog(), cut);
  ASSERT_TRUE(append_entries(Log(), {Work(2), Work(3)}).ok());
  EXPECT_EQ(ReadBytes(OwnLog()), cut + "\n" + LineOf(Work(2)) + LineOf(Work(3)));
  DeviceLogs logs = Read();
  EXPECT_EQ(logs.entries.size(), 2u);
  ASSERT_EQ(logs.skipped.size(), 1u);
  EXPECT_EQ(logs.skipped[0].line, 1u);
  EXPECT_FALSE(logs.skipped[0].torn);

  // A whole last line without its line feed gets one too.
  WriteBytes(OwnLog(), Line(Stamp(1)));
  ASSERT_TRUE(append_entries(Log(), {Work(2)}).ok());
  EXPECT_EQ(ReadBytes(OwnLog()), Line(Stamp(1)) + "\n" + LineOf(Work(2)));
  EXPECT_EQ(Read().entries.size(), 2u);
}

// One entry stamped by another device refuses the whole batch, so not even the valid first entry
// is written and no file is made.
TEST_F(LogTest, AppendRefusesAnotherDevicesEntryBeforeWriting) {
  auto refused = append_entries(Log(), {Work(1), Work(2, "title", "T", kOther)});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "entry stamped by " + kOther + " cannot go in " + kDev +
                                      "'s log: an import mints new entries, it does not copy them");
  EXPECT_FALSE(fs::exists(OwnLog()));

  // A value that is not UTF-8 fails the batch with a Json error; an empty batch succeeds without
  // making the file.
  Entry unwritable = Work(1, "title", "\xc3");
  EXPECT_EQ(append_entries(Log(), {Work(1), unwritable}).error().kind, CiteError::Kind::Json);
  EXPECT_TRUE(append_entries(Log(), {}).ok());
  EXPECT_FALSE(fs::exists(OwnLog()));
}

TEST_F(LogTest, AppendToOwnLogWithNothingTouchesNothing) {
  // An empty batch makes no folder at all, not even the library's; a batch with an entry makes
  // both folders and the log.
  Library library{dir_ / "lib", "0123456789", kDev};
  ASSERT_TRUE(append_to_own_log(library, {}).ok());
  EXPECT_FALSE(fs::exists(dir_ / "lib"));
  ASSERT_TRUE(append_to_own_log(library, {Work(1)}).ok());
  EXPECT_EQ(ReadBytes(dir_ / "lib/log" / (kDev + ".jsonl")), LineOf(Work(1)));
}

// A link at the log's name refuses the append with an Io error and leaves the linked file
// untouched.
TEST_F(LogTest, AppendNeverFollowsALinkNamedLikeOurLog) {
  WriteBytes(dir_ / "elsewhere", "kept\n");
  fs::create_directories(LogDir());
  fs::create_symlink(dir_ / "elsewhere", OwnLog());
  auto refused = append_entries(Log(), {Work(1)});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, CiteError::Kind::Io);
  EXPECT_EQ(ReadBytes(dir_ / "elsewhere"), "kept\n");
}

// The file ends in a torn 20-byte line. A failed or short write leaves the bytes exactly as
// before, with no line feed added, and the lock is released once. A later append that succeeds
// adds the line feed and its line.
TEST_F(LogTest, AFailedOrShortWriteLeavesNothingOfTheBatch) {
  std::string cut = Line(Stamp(1));
  cut.resize(20);
  const std::string before = LineOf(Work(1)) + cut;
  WriteBytes(OwnLog(), before);
  for (bool short_write : {true, false}) {
    FaultyFileSystem faulty;
    short_write ? faulty.fail_short_write() : faulty.fail(FaultyFileSystem::Op::Write);
    platform::ScopedFileSystem scope(faulty);
    auto failed = append_entries(Log(), {Work(2), Work(3), Work(4)});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().text, OwnLog().string() + (short_write ? ": No space left on device"
                                                                    : ": Input/output error"));
    EXPECT_EQ(ReadBytes(OwnLog()), before);
    EXPECT_EQ(faulty.calls(FaultyFileSystem::Op::Unlock), 1);
  }
  ASSERT_TRUE(append_entries(Log(), {Work(2)}).ok());
  EXPECT_EQ(ReadBytes(OwnLog()), before + "\n" + LineOf(Work(2)));
}

// A failed flush is an error, but the lines already written stay in the file.
TEST_F(LogTest, AFailedFlushIsReportedButTheWholeLinesStay) {
  WriteBytes(OwnLog(), LineOf(Work(1)));
  FaultyFileSystem faulty;
  faulty.fail(FaultyFileSystem::Op::Sync);
  platform::ScopedFileSystem scope(faulty);
  auto failed = append_entries(Log(), {Work(2)});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text, OwnLog().string() + ": Input/output error");
  EXPECT_EQ(ReadBytes(OwnLog()), LineOf(Work(1)) + LineOf(Work(2)));
}

// The writer starts at the torn file's size. A failed copy leaves size and bytes where they were,
// and the next copy continues the same torn line.
TEST_F(LogTest, ACopyGoesOnFromItsTornLineAndAFailedAppendTakesItBack) {
  const std::string line = LineOf(Work(1));
  WriteBytes(OwnLog(), line.substr(0, 30));
  FaultyFileSystem faulty;
  faulty.fail_short_write();
  platform::ScopedFileSystem scope(faulty);
  auto writer = LogWriter::open(Log());
  ASSERT_TRUE(writer.ok()) << writer.error().text;
  EXPECT_EQ(writer->size(), 30u);
  ASSERT_FALSE(writer->append_copy(line.substr(30) + LineOf(Work(2))).ok());
  EXPECT_EQ(writer->size(), 30u);
  EXPECT_EQ(ReadBytes(OwnLog()), line.substr(0, 30));
  // The bytes are the rest of the line as the other computer wrote it: no line feed comes first.
  ASSERT_TRUE(writer->append_copy(line.substr(30)).ok());
  // The size grows by exactly the bytes copied, and after closing the file holds the one line
  // whole.
  EXPECT_EQ(writer->size(), line.size());
  ASSERT_TRUE(writer->close().ok());
  EXPECT_EQ(ReadBytes(OwnLog()), line);
  EXPECT_EQ(Read().entries.size(), 1u);
}

// Failing the open, lock, size or read before writing gives an Io error and leaves the file
// unchanged.
TEST_F(LogTest, AppendThatCannotLockWritesNothing) {
  for (auto op : {FaultyFileSystem::Op::Open, FaultyFileSystem::Op::Lock,
                  FaultyFileSystem::Op::Size, FaultyFileSystem::Op::ReadAt}) {
    WriteBytes(OwnLog(), LineOf(Work(1)));
    FaultyFileSystem faulty;
    faulty.fail(op);
    platform::ScopedFileSystem scope(faulty);
    auto failed = append_entries(Log(), {Work(2)});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, CiteError::Kind::Io);
    EXPECT_EQ(ReadBytes(OwnLog()), LineOf(Work(1)));
  }
  // The first append also flushes the folder that holds the new file.
  fs::remove(OwnLog());
  FaultyFileSystem counting;
  platform::ScopedFileSystem scope(counting);
  ASSERT_TRUE(append_entries(Log(), {Work(2)}).ok());
  // The folder flush comes only when the append makes the file, so the second append leaves the
  // count at one.
  EXPECT_EQ(counting.calls(FaultyFileSystem::Op::SyncFolder), 1);
  ASSERT_TRUE(append_entries(Log(), {Work(3)}).ok());
  EXPECT_EQ(counting.calls(FaultyFileSystem::Op::SyncFolder), 1);
}

// With no logs the clock is at zero, and ticking at 5000 ms moves it to 5000 with count 0.
TEST_F(LogTest, LibraryClockIsLaterThanEveryEntry) {
  Library library{dir_.path(), "0123456789", kDev};
  auto empty = library_clock(library, 5000);
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(print_hlc(*empty), Stamp(0, 0));
  EXPECT_EQ(print_hlc(tick(*empty, 5000)), Stamp(5000, 0));

  // A later schema and an unknown entity still count.
  WriteBytes(LogDir() / (kOther + ".jsonl"),
             R"({"hlc":")" + Stamp(9000, 4, kOther) +
                 R"(","entity":"shelf","id":"x","field":"f","value":1,"schema":9})"
                 "\n" +
                 Line(Stamp(8000, 7, kOther)) + "\n");
  // The clock takes the latest stamp, 9000 ms with count 4, and moves its count on by one,
  // whatever the entry's schema or entity.
  auto clock = library_clock(library, 5000);
  ASSERT_TRUE(clock.ok());
  EXPECT_EQ(print_hlc(*clock), Stamp(9000, 5));
  // Once the clock stands at now, each later entry in the fold moves its count on.
  EXPECT_EQ(print_hlc(*library_clock(library, 9500)), Stamp(9500, 1));

  fs::remove_all(LogDir());
  // A file in place of the log folder fails the clock instead of giving zero.
  WriteBytes(LogDir(), "a file");
  EXPECT_FALSE(library_clock(library, 5000).ok());
}

// The clock folds stamps in stamp order; added one at a time in any order, they make the same.
TEST_F(LogTest, StampsAddedOneAtATimeInAnyOrderGiveTheClockOfTheFold) {
  // Counts of 0xFFFE and 0xFFFF are included so the count can overflow when the clock moves on.
  std::mt19937 random(20240305);
  for (int round = 0; round < 300; ++round) {
    std::vector<Entry> entries;
    for (int i = random() % 12; i > 0; --i) {
      const std::uint16_t counts[] = {0, 1, 2, 0xFFFE, 0xFFFF};
      entries.push_back(
          new_entry({random() % 2 ? kDev : kOther, 10 + random() % 4, counts[random() % 5]}, kWork,
                    "W", "f", 1));
    }
    // Now ranges from 9 to 15 ms, before, within and after the 10 to 13 ms stamps.
    const std::uint64_t now = 9 + random() % 7;
    LibraryClock gathered;
    // Added one stamp at a time in file order, not sorted, so the order of adding must not matter.
    for (const Entry& entry : entries) gathered.add(entry.hlc);
    sort_by_stamp(entries);
    EXPECT_EQ(gathered.at(kDev, now), fold_library_clock(kDev, entries, now)) << round;
    // A list added after them is merged in with them.
    gathered.add(std::vector<Entry>{new_entry({kDev, 12, 0}, kWork, "W", "f", 1)});
    entries.push_back(new_entry({kDev, 12, 0}, kWork, "W", "f", 1));
    sort_by_stamp(entries);
    EXPECT_EQ(gathered.at(kDev, now), fold_library_clock(kDev, entries, now)) << round;
  }
}

TEST_F(LogTest, GatheredStampsGiveTheClockOfTheFold) {
  std::mt19937 random(11);
  for (int round = 0; round < 400; ++round) {
    // Stamps bunched so that counts, equal stamps and an overflowing count meet.
    const std::uint64_t base = round % 7 == 0 ? MAX_CLOCK_MS - 3 : 1000 + random() % 50;
    std::vector<Entry> entries;
    LibraryClock gathered;
    for (int step = 0, steps = 1 + random() % 4; step < steps; ++step) {
      std::vector<Entry> batch;
      for (int i = 0, n = random() % 8; i < n; ++i) {
        const std::uint64_t ms = std::min(MAX_CLOCK_MS, base + random() % 4);
        // About a third of the counts are 0xFFFE or 0xFFFF, the rest below 3.
        const auto count =
            static_cast<std::uint16_t>(random() % 3 == 0 ? 0xFFFE + random() % 2 : random() % 3);
        batch.push_back(
            new_entry(Hlc{random() % 2 ? kDev : kOther, ms, count}, kWork, "W", "f", 1));
      }
      // Each batch is added as a list, after the batches before it.
      gathered.add(batch);
      entries.insert(entries.end(), batch.begin(), batch.end());
    }
    std::vector<Entry> sorted = entries;
    sort_by_stamp(sorted);
    // Times from zero up to past the largest clock time; base is at least 1000, so base - 10 does
    // not wrap.
    for (std::uint64_t now : {std::uint64_t{0}, base - 10, base, base + 2, base + 100, MAX_CLOCK_MS,
                              MAX_CLOCK_MS + 5}) {
      ASSERT_EQ(gathered.at(kDev, now), fold_library_clock(kDev, sorted, now))
          << "round " << round << " now " << now;
    }
  }
}

// take_received_lines returns how many bytes it took and whether it refused. A torn line that its
// computer later ended, even inside a character, is passed over and the lines after it are taken.
// A line that is no entry, has trailing text or is stamped more than kMaxClockLead ahead of now
// stops the intake just before itself with a refusal.
TEST(ReceivedLinesTest, ALineItsComputerCutShortIsPassedOverAndGarbageStopsTheLog) {
  const std::uint64_t now = 1'700'000'000'000;
  const std::string one = Line(Stamp(now - 2, 0, kOther)) + "\n";
  const std::string two = Line(Stamp(now - 1, 0, kOther)) + "\n";
  std::string torn_in_char = Line(Stamp(now, 0, kOther));
  torn_in_char.replace(torn_in_char.find("\"T\""), 3, "\"caf\xc3");
  torn_in_char.resize(torn_in_char.find('\xc3') + 1);
  struct Case {
    std::string text;
    std::size_t taken;
    bool refused;
  };
  const Case cases[] = {
      {one + two, (one + two).size(), false},
      // Cut short, then ended by its computer's next append: the rest still comes.
      {one + one.substr(0, 30) + "\n" + two, (one + one.substr(0, 30) + "\n" + two).size(), false},
      {one + torn_in_char + "\n" + two, (one + torn_in_char + "\n" + two).size(), false},
      {one + "not json\n" + two, one.size(), true},
      {one + R"({"hlc":1} trailing)" + "\n" + two, one.size(), true},
      {one + Line(Stamp(now + kMaxClockLead + 1, 0, kOther)) + "\n" + two, one.size(), true},
  };
  for (const Case& c : cases) {
    const LogIntake intake = take_received_lines(c.text, now);
    EXPECT_EQ(intake.bytes, c.taken) << c.text;
    EXPECT_EQ(intake.refusal.has_value(), c.refused) << c.text;
  }
}

}  // namespace
}  // namespace vesk::cite
