/*
 * Drives the collection, duplicate and library-adoption commands by name through a Dispatcher
 * built from window_commands over an App, and checks each reply as whole text. The fixture sets
 * the store variable, creates a library in a scratch folder and puts a session of it into the
 * App's open slot before any command runs. Dispatch turns every reply into "ok <json>", "err
 * <text>" or "notfound", so tests compare exact bytes, key order included. Works and trash states
 * are set straight through the cite library calls, while collections mostly go through the
 * commands. The last test uses an App with nothing opened.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "vesk/app/commands/window_commands.hpp"
#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/dispatch/dispatcher.hpp"
#include "vesk/cite/curation/adding.hpp"
#include "vesk/cite/curation/attach.hpp"
#include "vesk/cite/curation/edits.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

// The collection, duplicate and library-choice commands through the window's
// dispatcher, on a library made for each test.
namespace vesk::app {
namespace {

using vesk::testing::EnvironmentWithoutPlaces;
using vesk::testing::ReadBytes;
using vesk::testing::ScratchFolder;
using vesk::testing::WriteBytes;

// Calls one synchronous command: "ok <json>", "err <sentence>" or "notfound".
std::string Dispatch(Dispatcher& dispatcher, const std::string& name, const std::string& args) {
  // Stays "unanswered" if the command returns without calling its Reply, so a silent command shows
  // up in the failure text instead of as an empty string.
  std::string answer = "unanswered";
  auto payload = read_json(args);
  // Malformed args are a mistake in the test itself. The call still goes out with an empty Json,
  // so the command's own answer is reported next to the parse failure.
  EXPECT_TRUE(payload) << args;
  // The reply writes into the local answer by reference, which works only because the commands
  // used here reply before dispatch returns. A success carrying "null" becomes "ok null", and a
  // failure becomes "err " plus its sentence.
  Call call{name, payload ? *payload : Json(), Reply([&](Result<std::string> reply) {
              answer = reply ? "ok " + *reply : "err " + reply.error().text;
            })};
  // A false return means no command by that name exists, which is kept apart from a command that
  // answered with an error.
  if (!dispatcher.dispatch(call)) return "notfound";
  return answer;
}

// The value of an "ok" answer.
OrderedJson Value(const std::string& answer) {
  EXPECT_TRUE(answer.starts_with("ok ")) << answer;
  // Skips the three characters of "ok ". A non-ok answer yields an empty OrderedJson instead of
  // parsing error text, so the caller's own checks fail rather than an exception ending the test.
  return answer.starts_with("ok ") ? OrderedJson::parse(answer.substr(3)) : OrderedJson();
}

// Members are built in declaration order: the scratch folder and store variable come before the
// library, and app_ before dispatcher_, which is given app_ on construction. Destruction runs the
// other way, so the folder outlives everything that uses it.
class GroupCommandsTest : public ::testing::Test {
 protected:
  GroupCommandsTest() {
    // Set before create_library so that the library and every session opened later see the same
    // store variable.
    environment_.Set("VESKCITE_STORE", (folder_ / "state").string());
    auto library = cite::create_library(folder_ / "Lib.vkct");
    EXPECT_TRUE(library);
    // On failure library_ stays default-built, and the EXPECT above has already marked the test
    // failed.
    if (library) library_ = *library;
    Open();
  }

  // Puts a fresh session of the library in Open.
  void Open() {
    // The guard is local, so the lock is released when Open returns and commands can take it.
    // emplace replaces any session already there.
    auto open = app_.open.lock();
    ASSERT_TRUE(open);
    (*open)->emplace(library_);
  }
  std::string Call(const std::string& name, const std::string& args) {
    return Dispatch(dispatcher_, name, args);
  }
  // Made straight through cite::create_work at time 1000, not through a command. An empty id
  // stands for failure, which has already been reported.
  std::string Work(const std::string& fields) {
    auto parsed = read_json(fields);
    EXPECT_TRUE(parsed && parsed->is_object()) << fields;
    auto id = cite::create_work(library_, parsed->get<Json::object_t>(), 1000);
    EXPECT_TRUE(id);
    return id ? *id : "";
  }
  // Returns the id from the created row, or an empty string when the reply was not an object. The
  // name and kind are pasted into the JSON unescaped, so they must not hold quotes.
  std::string Group(const std::string& name, const std::string& kind = "collection") {
    OrderedJson row =
        Value(Call("create_collection", R"({"name":")" + name + R"(","kind":")" + kind + R"("})"));
    return row.is_object() ? row["id"].get<std::string>() : "";
  }
  // The row of group `id` in list_collections.
  OrderedJson Listed(const std::string& id) {
    // Scans the whole list and returns nullptr when no row has that id, which the tests compare
    // against after a delete.
    for (const auto& row : Value(Call("list_collections", "{}"))) {
      if (row["id"] == id) return row;
    }
    return nullptr;
  }

  ScratchFolder folder_;
  EnvironmentWithoutPlaces environment_;
  cite::Library library_;
  App app_;
  Dispatcher dispatcher_{app_, window_commands()};
};

TEST_F(GroupCommandsTest, CreateTrimsTheNameAndChecksKindAndColour) {
  std::string answer =
      Call("create_collection", R"({"name":"  Reading  ","kind":"tag","color":null})");
  // A name with two spaces on each side comes back trimmed to "Reading", with count 0.
  OrderedJson row = Value(answer);
  ASSERT_TRUE(row.is_object());
  // Compares the whole reply text, which fixes the key order id, name, count, kind, color as well
  // as the values.
  EXPECT_EQ(answer, R"(ok {"id":")" + row["id"].get<std::string>() +
                        R"(","name":"Reading","count":0,"kind":"tag","color":null})");
  EXPECT_EQ(Listed(row["id"]), row);

  // The kind is matched case-sensitively: "Tag" is refused though "tag" is accepted.
  EXPECT_EQ(Call("create_collection", R"({"name":"N","kind":"Tag"})"),
            R"(err A collection's kind is "collection" or "tag", not "Tag")");
  // The name holds only an em space, a space and a tab, and the kind is also wrong. The name error
  // is the one reported, so the name is checked first.
  EXPECT_EQ(Call("create_collection", "{\"name\":\" \\u2003\\t\",\"kind\":\"Tag\"}"),
            "err A collection needs a name");

  struct Colour {
    std::string name;
    bool accepted;
  };
  // By this table, a colour is accepted when it is lower case, starts with a letter, goes on with
  // letters, digits or hyphens, and is 1 to 32 characters long. An empty name, 33 characters, a
  // capital, a leading hyphen or digit, and a space are each refused.
  const Colour colours[] = {
      {"", false},          {"Blue", false},       {"-blue", false},
      {"2blue", false},     {"blue green", false}, {std::string(33, 'a'), false},
      {"sky-blue-2", true}, {"b", true},           {std::string(32, 'z'), true},
  };
  for (const Colour& c : colours) {
    std::string made =
        Call("create_collection", R"({"name":"C","kind":"collection","color":")" + c.name + "\"}");
    if (c.accepted) {
      EXPECT_EQ(Value(made)["color"], c.name);
    } else {
      EXPECT_EQ(made, "err \"" + c.name + "\" is not a theme colour name");
    }
  }
  // Refused values wrote nothing.
  EXPECT_EQ(Value(Call("list_collections", "{}")).size(), 4u);
}

TEST_F(GroupCommandsTest, EditsNeedALiveGroupAndAWorkOutsideTheTrash) {
  std::string id = Group("Old");
  std::string work = Work(R"({"title":"T"})");
  // The collection "nope" does not exist, yet the answer is about the blank name, so arguments are
  // checked before the collection is looked up. The colour call below shows the same.
  EXPECT_EQ(Call("rename_collection", R"({"collection":"nope","name":"  "})"),
            "err A collection needs a name");
  EXPECT_EQ(Call("rename_collection", R"({"collection":")" + id + R"(","name":" New "})"),
            "ok null");
  EXPECT_EQ(Call("set_collection_color", R"({"collection":"nope","color":"Red"})"),
            "err \"Red\" is not a theme colour name");
  EXPECT_EQ(Call("set_collection_color", R"({"collection":")" + id + R"(","color":"pink"})"),
            "ok null");
  OrderedJson row = Listed(id);
  EXPECT_EQ(row["name"], "New");
  EXPECT_EQ(row["color"], "pink");
  // Leaving color out clears the colour to null.
  EXPECT_EQ(Call("set_collection_color", R"({"collection":")" + id + R"("})"), "ok null");
  EXPECT_TRUE(Listed(id)["color"].is_null());

  EXPECT_EQ(Call("add_to_collection", R"({"collection":")" + id + R"(","work":"W0"})"),
            "err No record W0");
  // The work is trashed directly through cite rather than through the set_trashed command, and
  // add_to_collection then refuses it.
  ASSERT_TRUE(cite::set_trashed(library_, work, true, 1000));
  EXPECT_EQ(Call("add_to_collection", R"({"collection":")" + id + R"(","work":")" + work + "\"}"),
            "err Record " + work + " is in the trash");

  EXPECT_EQ(Call("delete_collection", R"({"collection":")" + id + "\"}"), "ok null");
  EXPECT_EQ(Listed(id), nullptr);
  // Each entry is the rest of the args after the id, closing the JSON that the loop opens with the
  // collection key. After a delete, every command naming the collection answers "No collection
  // <id>", a second delete included.
  const std::pair<const char*, std::string> after_delete[] = {
      {"rename_collection", R"(","name":"N"})"},
      {"set_collection_color", R"(","color":"blue"})"},
      {"delete_collection", "\"}"},
      {"add_to_collection", R"(","work":")" + work + "\"}"},
  };
  for (const auto& [name, rest] : after_delete) {
    EXPECT_EQ(Call(name, R"({"collection":")" + id + rest), "err No collection " + id) << name;
  }
}

TEST_F(GroupCommandsTest, CountsDistinctWorksOutsideTheTrashThroughMerges) {
  std::string id = Group("G");
  std::string work = Work(R"({"title":"T"})");
  std::string file = R"({"collection":")" + id + R"(","work":")" + work + "\"}";
  EXPECT_EQ(Call("add_to_collection", file), "ok null");
  // Adding the same work twice succeeds both times but counts once.
  EXPECT_EQ(Call("add_to_collection", file), "ok null");
  EXPECT_EQ(Listed(id)["count"], 1);
  // Removing answers with a number: 2 after the two adds, then 0 once nothing is filed. A
  // collection and work that do not exist also give 0, not an error.
  EXPECT_EQ(Call("remove_from_collection", file), "ok 2");
  EXPECT_EQ(Call("remove_from_collection", file), "ok 0");
  EXPECT_EQ(Call("remove_from_collection", R"({"collection":"X","work":"Y"})"), "ok 0");
  EXPECT_EQ(Listed(id)["count"], 0);

  EXPECT_EQ(Call("add_to_collection", file), "ok null");
  // The count leaves out a work while it is trashed and takes it back when it is restored, without
  // refiling.
  EXPECT_EQ(Call("set_trashed", R"({"id":")" + work + R"(","trashed":true})"), "ok null");
  EXPECT_EQ(Listed(id)["count"], 0);
  EXPECT_EQ(Call("set_trashed", R"({"id":")" + work + R"(","trashed":false})"), "ok null");
  EXPECT_EQ(Listed(id)["count"], 1);

  // Filed under its own id and under that of a work merged into it: once.
  std::string a = Work(R"({"title":"Same","DOI":"10.1/x"})");
  // The DOIs differ only in case, so a and b are proposed as duplicates. Before the merge the
  // group counts the first work, a and b as three.
  std::string b = Work(R"({"title":"Same","DOI":"10.1/X"})");
  for (const std::string& w : {a, b}) {
    EXPECT_EQ(Call("add_to_collection", R"({"collection":")" + id + R"(","work":")" + w + "\"}"),
              "ok null");
  }
  EXPECT_EQ(Listed(id)["count"], 3);
  // Only checks that the duplicate list answers with an array before the merge.
  EXPECT_EQ(Call("list_duplicates", "{}").substr(0, 4), "ok [");
  EXPECT_EQ(Call("merge_duplicates", R"({"pairs":[[")" + a + R"(",")" + b + "\"]]}"), "ok 1");
  // After merging, a and b are one work. It stays filed under both ids but counts once, leaving
  // two.
  EXPECT_EQ(Listed(id)["count"], 2);
}

TEST_F(GroupCommandsTest, GroupsListByLowerCasedNameAndStoredKind) {
  // The literal is split after "\x89" because a hex escape runs on through every following hex
  // digit, and "c" is one. These bytes spell É in UTF-8, and its lead byte is above any ASCII
  // letter, so it sorts after "Zebra".
  for (const char* name : {"beta", "Alpha",
                           "\xC3\x89"
                           "clair",
                           "Zebra"})
    Group(name);
  // Written by another device: a kind of its own, and no kind or name at all.
  ASSERT_TRUE(cite::set_collection_field(library_, "SMART", "name", "alpha", 1000));
  ASSERT_TRUE(cite::set_collection_field(library_, "SMART", "kind", "smart", 1000));
  // BARE gets only a numeric colour. It lists with an empty name, kind "collection" and a null
  // colour, so it sorts first as "/collection".
  ASSERT_TRUE(cite::set_collection_field(library_, "BARE", "color", 7, 1000));
  std::vector<std::string> listed;
  for (const auto& row : Value(Call("list_collections", "{}"))) {
    listed.push_back(row["name"].get<std::string>() + "/" + row["kind"].get<std::string>() +
                     (row["color"].is_null() ? "" : "/" + row["color"].get<std::string>()));
  }
  // Alpha and alpha tie and keep id order: the minted ids come before "SMART".
  EXPECT_EQ(listed, (std::vector<std::string>{"/collection", "Alpha/collection", "alpha/smart",
                                              "beta/collection", "Zebra/collection",
                                              "\xC3\x89"
                                              "clair/collection"}));
}

TEST_F(GroupCommandsTest, DuplicatesListStrongFirstWithTheWorkListsRowsAndMerge) {
  // t1 and t2 differ only in title case and share author and year, which makes a weak pair.
  std::string t1 = Work(R"({"title":"Apple trees of the north","author":[{"family":"Lund"}],)"
                        R"("issued":{"date-parts":[[1990]]}})");
  std::string t2 = Work(R"({"title":"Apple Trees of the North","author":[{"family":"Lund"}],)"
                        R"("issued":{"date-parts":[[1990]]}})");
  // d1 and d2 share a DOI once the resolver prefix and case are set aside. This is the strong
  // pair, with "doi" as its evidence, and it is listed first.
  std::string d1 = Work(R"({"title":"Zebras","DOI":"10.5/z"})");
  std::string d2 = Work(R"({"title":"zebras!","DOI":"https://doi.org/10.5/Z"})");
  // Two files and a note on d2, plus one tag below, give its row joins that the merge must carry
  // over.
  WriteBytes(folder_ / "paper.pdf", "%PDF-1.4");
  WriteBytes(folder_ / "data.csv", "a,b");
  ASSERT_TRUE(cite::attach_file(library_, d2, folder_ / "paper.pdf", 1000));
  ASSERT_TRUE(cite::attach_file(library_, d2, folder_ / "data.csv", 1000));
  ASSERT_TRUE(cite::set_note(library_, d2, "read it", 1000));
  std::string tag = Group("T", "tag");
  ASSERT_EQ(Call("add_to_collection", R"({"collection":")" + tag + R"(","work":")" + d2 + "\"}"),
            "ok null");

  OrderedJson pairs = Value(Call("list_duplicates", "{}"));
  ASSERT_EQ(pairs.size(), 2u);
  EXPECT_EQ(pairs[0]["strong"], true);
  EXPECT_EQ(pairs[0]["evidence"], OrderedJson::array({"doi"}));
  EXPECT_EQ(pairs[1]["strong"], false);
  std::vector<std::string> keys;
  for (const auto& [key, value] : pairs[0].items()) keys.push_back(key);
  // The pair object's keys come in the order a, b, evidence, strong.
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "evidence", "strong"}));
  // Each side is its row in the work list, joins and all.
  OrderedJson works = Value(Call("list_works", "{}"));
  for (const OrderedJson& pair : pairs) {
    for (const char* side : {"a", "b"}) {
      bool found = false;
      for (const auto& row : works) found = found || row == pair[side];
      EXPECT_TRUE(found) << pair[side].dump();
    }
  }
  // Either side of the strong pair may be d2, so it is found by id.
  OrderedJson folded = pairs[0]["a"]["id"] == d2 ? pairs[0]["a"] : pairs[0]["b"];
  EXPECT_EQ(folded["attachments"], 2);
  EXPECT_EQ(folded["has_pdf"], true);
  EXPECT_EQ(folded["has_note"], true);
  EXPECT_EQ(folded["collections"].size(), 1u);

  // keep_separate and split_merge on what is no proposed pair change nothing.
  EXPECT_EQ(Call("keep_separate", R"({"a":")" + t1 + R"(","b":")" + d1 + "\"}"), "ok false");
  EXPECT_EQ(Call("split_merge", R"({"a":"NOPE1","b":"NOPE2"})"), "ok false");
  EXPECT_EQ(Value(Call("list_duplicates", "{}")), pairs);

  std::string reversed = R"({"pairs":[[")" + d2 + R"(",")" + d1 + "\"]]}";
  // d2 is named first. The second identical call finds nothing left to merge and answers 0.
  EXPECT_EQ(Call("merge_duplicates", reversed), "ok 1");
  EXPECT_EQ(Call("merge_duplicates", reversed), "ok 0");
  works = Value(Call("list_works", "{}"));
  ASSERT_EQ(works.size(), 3u);
  // The work that remains is the one with the smaller id, whichever order was given, and its row
  // now carries d2's two attachments and note.
  const std::string& kept = std::min(d1, d2);
  bool listed = false;
  for (const auto& row : works) {
    if (row["id"] != kept) continue;
    listed = true;
    EXPECT_EQ(row["attachments"], 2);
    EXPECT_EQ(row["has_note"], true);
  }
  EXPECT_TRUE(listed);

  // The title pair, kept apart in the other order, is proposed no more.
  EXPECT_EQ(Call("keep_separate", R"({"a":")" + t2 + R"(","b":")" + t1 + "\"}"), "ok true");
  EXPECT_EQ(Call("list_duplicates", "{}"), "ok []");
  // Splitting the merge brings d2 back as its own work, four in all.
  EXPECT_EQ(Call("split_merge", R"({"a":")" + d1 + R"(","b":")" + d2 + "\"}"), "ok true");
  EXPECT_EQ(Value(Call("list_works", "{}")).size(), 4u);
}

TEST_F(GroupCommandsTest, TitlesOfEqualStrengthListCaseBlind) {
  // Two titles, each added twice with the same author and year, make two weak pairs of equal
  // strength.
  for (const char* title : {"Banana split", "apple crumble"}) {
    for (int i = 0; i < 2; ++i) {
      Work(R"({"title":")" + std::string(title) +
           R"( for beginners","author":[{"family":"Ode"}],"issued":{"date-parts":[[2000]]}})");
    }
  }
  OrderedJson pairs = Value(Call("list_duplicates", "{}"));
  ASSERT_EQ(pairs.size(), 2u);
  // "apple" comes before "Banana" though upper-case letters precede lower-case ones in ASCII, so
  // the order ignores case.
  EXPECT_EQ(pairs[0]["a"]["title"], "apple crumble for beginners");
  EXPECT_EQ(pairs[1]["a"]["title"], "Banana split for beginners");
}

TEST_F(GroupCommandsTest, UseLibraryAdoptsTheIdIntoTheOpenFolder) {
  // The library folder's marker file. Its bytes show whether an id was written.
  const std::filesystem::path marker = folder_ / "Lib.vkct" / "library.json";
  std::string before = ReadBytes(marker);
  // Naming the library's own id answers its id and folder name and rewrites nothing.
  OrderedJson same = Value(Call("use_library", R"({"id":")" + library_.id + "\"}"));
  EXPECT_EQ(same["id"], library_.id);
  EXPECT_EQ(same["name"], "Lib.vkct");
  EXPECT_EQ(ReadBytes(marker), before);

  // An id of the wrong form is refused, and the marker stays unchanged.
  EXPECT_EQ(Call("use_library", R"({"id":"bad id!"})"),
            "err bad id! is not a library id, so nothing adopts it");
  EXPECT_EQ(ReadBytes(marker), before);

  Work(R"({"title":"Kept"})");
  // Adopting a new id rewrites the marker and keeps the one work and no collections. The open
  // session then reports that id.
  OrderedJson adopted = Value(Call("use_library", R"({"id":"ACCOUNTLIBRARY0001"})"));
  EXPECT_EQ(adopted.dump(),
            R"({"id":"ACCOUNTLIBRARY0001","name":"Lib.vkct","works":1,"collections":0})");
  EXPECT_NE(ReadBytes(marker).find("ACCOUNTLIBRARY0001"), std::string::npos);
  // This lock is held to the end of the test, after the last command.
  auto open = app_.open.lock();
  ASSERT_TRUE(open);
  ASSERT_TRUE(**open);
  EXPECT_EQ((**open)->library().id, "ACCOUNTLIBRARY0001");
}

TEST(GroupCommandsClosedTest, WithoutALibraryEveryCommandSaysSo) {
  App app;
  Dispatcher dispatcher(app, window_commands());
  // With nothing open, a blank name and a bad kind still get the name error, so argument checks
  // come before the open-library check.
  EXPECT_EQ(Dispatch(dispatcher, "create_collection", R"({"name":"  ","kind":"x"})"),
            "err A collection needs a name");
  // Each call has well-formed arguments, so only the missing library is left to refuse it.
  const std::pair<const char*, const char*> calls[] = {
      {"list_collections", "{}"},
      {"create_collection", R"({"name":"N","kind":"tag"})"},
      {"rename_collection", R"({"collection":"C","name":"N"})"},
      {"set_collection_color", R"({"collection":"C","color":null})"},
      {"delete_collection", R"({"collection":"C"})"},
      {"add_to_collection", R"({"collection":"C","work":"W"})"},
      {"remove_from_collection", R"({"collection":"C","work":"W"})"},
      {"list_duplicates", "{}"},
      {"merge_duplicates", R"({"pairs":[]})"},
      {"keep_separate", R"({"a":"A","b":"B"})"},
      {"split_merge", R"({"a":"A","b":"B"})"},
      {"use_library", R"({"id":"ACCOUNTLIBRARY0001"})"},
  };
  for (const auto& [name, args] : calls) {
    EXPECT_EQ(Dispatch(dispatcher, name, args), "err No library is open") << name;
  }
}

}  // namespace
}  // namespace vesk::app
