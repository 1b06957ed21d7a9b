/*
 * Exercises collection creation, membership counts and ordering, duplicate detection and merging,
 * and library adoption by sending scripts of "NAME JSON" lines through the fixture's harness.
 * GroupsTest wraps the fixture's Lines so that each script opens the default library first and
 * then drops that command's answer, which leaves one output line per scripted command. Line, Id
 * and Work narrow this down to a single answer, that answer's "id" member, and the id of a newly
 * created work. Each call sends a whole new script, so every later call must open the library
 * again.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness_fixture.hpp"

// The collection, duplicate and library-choice commands through the command
// harness: each script opens the default library of a scratch environment.
namespace vesk::cmd::testing {
namespace {

class GroupsTest : public HarnessFixture {
 protected:
  // Runs the lines in one process after opening the default library.
  std::vector<std::string> Lines(const std::string& script, bool open = true) {
    // Prepends the open command only when `open` is true, so a test can see what a command answers
    // with no library open.
    std::vector<std::string> lines =
        HarnessFixture::Lines((open ? "open_default_library {}\n" : "") + script);
    // Dropping the open answer makes lines[0] the first scripted command. The emptiness guard
    // keeps erase from running on an empty vector when the process printed nothing.
    if (open && !lines.empty()) lines.erase(lines.begin());
    return lines;
  }
  std::string Line(const std::string& call) {
    std::vector<std::string> lines = Lines(call + "\n");
    EXPECT_EQ(lines.size(), 1u) << call;
    // On zero lines this gives "", so the caller's Value check reports the failure instead of
    // indexing past the end.
    return lines.empty() ? "" : lines[0];
  }
  std::string Id(const std::string& call) {
    Ordered value = Value(Line(call));
    // A non-ok answer parses to a null value, so an err line yields "" rather than a lookup of
    // "id" on null.
    return value.is_object() ? value["id"].get<std::string>() : "";
  }
  std::string Work(const std::string& fields) {
    return Id("create_work {\"fields\":" + fields + "}");
  }
  // The library's marker, wherever the default library is.
  std::string Marker() {
    // Walks the whole scratch tree because the environment decides where the default library
    // lives. It reads the first library.json found in binary mode, so later comparisons are
    // byte-exact.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_)) {
      if (entry.path().filename() != "library.json") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return "";
  }
};

TEST_F(GroupsTest, CreatingAGroupTrimsItsNameAndChecksKindAndColour) {
  // The name is padded on both sides. The answer shows it trimmed to "Reading", with count 0 and
  // members in the order id, name, count, kind, color. The id is read back from the line because
  // it is generated.
  std::string line = Line(R"(create_collection {"name":"  Reading  ","kind":"tag","color":null})");
  std::string id = Value(line)["id"].get<std::string>();
  EXPECT_EQ(line,
            R"(ok {"id":")" + id + R"(","name":"Reading","count":0,"kind":"tag","color":null})");
  // Kind matching is case-sensitive: "Tag" is refused, and the message names the two accepted
  // kinds.
  EXPECT_EQ(Line(R"(create_collection {"name":"R","kind":"Tag","color":null})"),
            R"(err A collection's kind is "collection" or "tag", not "Tag")");

  // The refused colours are empty, upper case, a leading hyphen, a leading digit and 33
  // characters. The accepted ones are lower case with hyphens and digits, and exactly 32
  // characters, so 32 is the longest colour that passes.
  const std::string refused[] = {"", "Blue", "-blue", "2blue", std::string(33, 'b')};
  const std::string accepted[] = {"sky-blue-2", std::string(32, 'b')};
  std::string script;
  for (const std::string& colour : refused) {
    script += R"(create_collection {"name":"C","kind":"tag","color":")" + colour + "\"}\n";
  }
  for (const std::string& colour : accepted) {
    script += R"(create_collection {"name":"C","kind":"tag","color":")" + colour + "\"}\n";
  }
  std::vector<std::string> lines = Lines(script);
  ASSERT_EQ(lines.size(), 7u);
  for (int i = 0; i < 5; ++i) {
    // The message quotes the colour as given; for the empty one it reads err "" is not a theme
    // colour name.
    EXPECT_EQ(lines[i], "err \"" + refused[i] + "\" is not a theme colour name");
  }
  EXPECT_EQ(Value(lines[5])["color"], accepted[0]);
  EXPECT_EQ(Value(lines[6])["color"], accepted[1]);
}

TEST_F(GroupsTest, CountsAndOrder) {
  std::string work = Work(R"({"title":"Filed"})");
  std::string beta;
  // The names probe sorting: lower case, capitalised, one starting with bytes above ASCII, and
  // Zebra. The literal is split because 'c' is a hex digit and would otherwise be read as part of
  // the \x89 escape.
  for (const char* name : {"beta", "Alpha",
                           "\xC3\x89"
                           "clair",
                           "Zebra"}) {
    std::string id =
        Id(R"(create_collection {"name":")" + std::string(name) + R"(","kind":"collection"})");
    // The first name created, "beta", becomes the collection the work is filed in.
    if (beta.empty()) beta = id;
  }
  std::string file = R"({"collection":")" + beta + R"(","work":")" + work + "\"}";
  // Eight commands: add twice, list, remove twice, add again, trash the work, list again.
  std::vector<std::string> lines =
      Lines("add_to_collection " + file + "\nadd_to_collection " + file +
            "\nlist_collections {}\nremove_from_collection " + file + "\nremove_from_collection " +
            file + "\nadd_to_collection " + file + "\nset_trashed {\"id\":\"" + work +
            "\",\"trashed\":true}\nlist_collections {}\n");
  ASSERT_EQ(lines.size(), 8u);
  Ordered listed = Value(lines[2]);
  std::vector<std::string> names;
  for (const auto& row : listed) {
    names.push_back(row["name"]);
    // Only beta holds the work, and it counts it once even though it was added twice.
    EXPECT_EQ(row["count"], row["id"] == beta ? 1 : 0);
  }
  // Alpha, beta and Zebra sort without regard to case, and the name beginning with non-ASCII bytes
  // comes after Z.
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "Zebra",
                                             "\xC3\x89"
                                             "clair"}));
  EXPECT_EQ(lines[3], "ok 2");
  // The repeated removal answers 0 because nothing of that filing is left.
  EXPECT_EQ(lines[4], "ok 0");
  // After the work goes to the trash, every collection counts 0, even beta, which got the work
  // back just before.
  for (const auto& row : Value(lines[7])) EXPECT_EQ(row["count"], 0);
}

TEST_F(GroupsTest, DuplicatesListStrongFirstAndMergeOnce) {
  // These two titles differ only in case and share an author, so they form the pair without strong
  // evidence.
  std::string t1 = Work(R"({"title":"Apple trees of the north","author":[{"family":"Lund"}]})");
  Work(R"({"title":"Apple Trees of the North","author":[{"family":"Lund"}]})");
  // These DOIs differ only in case, which makes the strong pair, with "doi" as its only evidence.
  std::string d1 = Work(R"({"title":"Zebras","DOI":"10.5/z"})");
  std::string d2 = Work(R"({"title":"Zebras","DOI":"10.5/Z"})");
  Ordered pairs = Value(Line("list_duplicates {}"));
  // There are exactly two pairs, and the strong pair is listed first.
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0]["strong"], true);
  EXPECT_EQ(pairs[0]["evidence"], Ordered::array({"doi"}));
  EXPECT_EQ(pairs[1]["strong"], false);
  // The order of a and b inside a pair is not fixed, so both id lists are sorted before they are
  // compared.
  std::vector<std::string> ids = {pairs[0]["a"]["id"], pairs[0]["b"]["id"]};
  std::sort(ids.begin(), ids.end());
  std::vector<std::string> doi_pair = {d1, d2};
  std::sort(doi_pair.begin(), doi_pair.end());
  EXPECT_EQ(ids, doi_pair);

  // The pair as [b, a].
  std::string merge = R"(merge_duplicates {"pairs":[[")" + pairs[0]["b"]["id"].get<std::string>() +
                      R"(",")" + pairs[0]["a"]["id"].get<std::string>() + "\"]]}";
  // The first merge answers 1. Repeating it answers 0 because the pair is already merged. Four
  // works minus the merged one leaves 3 listed. keep_separate on a pair that was never found, and
  // split_merge on unknown ids, both answer false rather than an error.
  std::vector<std::string> lines =
      Lines(merge + "\n" + merge + "\nlist_works {}\n" + R"(keep_separate {"a":")" + t1 +
            R"(","b":")" + d1 + "\"}\n" + R"(split_merge {"a":"NOPE1","b":"NOPE2"})" + "\n");
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "ok 1");
  EXPECT_EQ(lines[1], "ok 0");
  EXPECT_EQ(Value(lines[2]).size(), 3u);
  EXPECT_EQ(lines[3], "ok false");
  EXPECT_EQ(lines[4], "ok false");
}

TEST_F(GroupsTest, UseLibraryKeepsItsOwnIdAndRefusesABadOne) {
  // Without the open prefix, use_library finds no open library.
  EXPECT_EQ(Lines("use_library {\"id\":\"ACCOUNTLIBRARY0001\"}\n", false),
            (std::vector<std::string>{"err No library is open"}));
  // Opened in a script of its own without the prefix, just to learn the library's id.
  std::vector<std::string> opened = Lines("open_default_library {}\n", false);
  ASSERT_EQ(opened.size(), 1u);
  std::string id = Value(opened[0])["id"].get<std::string>();
  // A snapshot of the marker; the final comparison shows that neither adopting the same id nor
  // refusing a bad one rewrites it.
  std::string before = Marker();
  ASSERT_NE(before, "");
  std::vector<std::string> lines =
      Lines("use_library {\"id\":\"" + id + "\"}\nuse_library {\"id\":\"bad id!\"}\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Value(lines[0])["id"], id);
  EXPECT_EQ(Value(lines[0])["name"], "Default.vkct");
  EXPECT_EQ(lines[1], "err bad id! is not a library id, so nothing adopts it");
  EXPECT_EQ(Marker(), before);
}

}  // namespace
}  // namespace vesk::cmd::testing
