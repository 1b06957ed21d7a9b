/*
 * Drives the command harness end to end: single commands passed as arguments, scripts of "NAME
 * JSON" lines, JSON-lines input with ids and control messages, and "@" directives. The tests pin
 * down the exact output text, member order and exit codes. They cover the errors given with no
 * library, argument checking, the trash, new-work field handling, batch edits, the asset control,
 * and account commands while signed out. Each Lines or Run call starts its own session, so a
 * script must reopen the library to see what earlier calls stored; HarnessTest's Create keeps a
 * running script for that.
 */
#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "harness_fixture.hpp"

// The window's commands through the command harness, as the page's tests and a
// person at a terminal run them: one process, the real dispatcher and library.
namespace vesk::cmd::testing {
namespace {

class HarnessTest : public HarnessFixture {
 protected:
  // Opens the default library and creates a work titled `title`; gives its id.
  std::string Create(std::string& script, const std::string& title) {
    // Runs whatever the script already holds, then opens the library and creates the work. The id
    // comes from the last output line, so earlier answers are ignored.
    std::vector<std::string> lines = Lines(script + "open_default_library {}\ncreate_work " +
                                           R"({"fields":{"title":")" + title + "\"}}\n");
    // Only the open command is appended, not the create, so the caller's next script reopens the
    // library without making the work again. Two Create calls therefore leave two works.
    script += "open_default_library {}\n";
    return Value(lines.back())["id"].get<std::string>();
  }
};

TEST_F(HarnessTest, WithoutALibraryACommandSaysSoAndAnUnknownNameIsNotFound) {
  // A single command passed as arguments rather than through a script. A command that fails
  // answers "err ..." with exit code 1.
  CliResult none = Run({"list_works", "{}"});
  EXPECT_EQ(none.out, "err No library is open\n");
  EXPECT_EQ(none.exit_code, 1);
  // Unknown names, including a known name in the wrong case, answer "notfound NAME" with exit code
  // 2, so callers can tell them apart from a command that failed.
  for (const char* name : {"List_works", "file_watch", "reveal_in_folder"}) {
    CliResult unknown = Run({name, "{}"});
    EXPECT_EQ(unknown.out, "notfound " + std::string(name) + "\n");
    EXPECT_EQ(unknown.exit_code, 2);
  }
  // None of these calls created the data folder.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "VESKCITE_DATA"));
}

TEST_F(HarnessTest, OpenCreateAndListInOneProcess) {
  int exit_code = -1;
  // The DOI is blank, and list_works gets a member it does not use.
  std::vector<std::string> lines = Lines(
      "open_default_library {}\n"
      R"(create_work {"fields":{"title":"A","author":[{"family":"Smith"}],)"
      R"("issued":{"date-parts":[[2001]]},"DOI":" "}})"
      "\nlist_works {\"extra\":1}\n",
      &exit_code);
  EXPECT_EQ(exit_code, 0);
  ASSERT_EQ(lines.size(), 3u);
  Ordered info = Value(lines[0]);
  EXPECT_EQ(info.size(), 4u);
  EXPECT_EQ(info.begin().key(), "id");
  // The generated id is 26 characters and comes first among four members.
  EXPECT_EQ(info["id"].get<std::string>().size(), 26u);
  // Comparing the text from ,"name" onward pins the order and values of the remaining members
  // whatever the id is.
  EXPECT_EQ(lines[0].substr(lines[0].find(",\"name\"")),
            R"(,"name":"Default.vkct","works":0,"collections":0})");

  Ordered row = Value(lines[1]);
  std::vector<std::string> keys;
  for (const auto& [key, value] : row.items()) keys.push_back(key);
  // A listed row has exactly these members, in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "title", "author", "year", "inline", "kind",
                                            "read", "favourite", "rating", "has_note", "read_at",
                                            "has_pdf", "attachments", "added", "collections"}));
  // The inline citation is built from the author's family name and the issued year.
  EXPECT_EQ(row["inline"], "(Smith, 2001)");
  // With no type given, the kind defaults to article-journal.
  EXPECT_EQ(row["kind"], "article-journal");
  EXPECT_TRUE(row["rating"].is_null());
  EXPECT_EQ(row["collections"], Ordered::array());
  // Checked on the raw text: the first "attachments" is directly followed by the integer 0 and a
  // comma.
  EXPECT_EQ(lines[1].find("\"attachments\":0,"), lines[1].find("\"attachments\""));

  Ordered list = Value(lines[2]);
  ASSERT_EQ(list.size(), 1u);
  // The listed row is identical to the row that create returned.
  EXPECT_EQ(list[0], row);
}

TEST_F(HarnessTest, ArgumentsAndTheTrash) {
  std::string script;
  std::string id = Create(script, "A");
  std::vector<std::string> lines = Lines(script +
                                         "set_read {\"id\":\"X\",\"read\":\"true\"}\n"
                                         "set_read {\"id\":\"X\",\"read\":true}\n"
                                         "set_read \"raw\"\n"
                                         "set_trashed {\"id\":\"" +
                                         id +
                                         "\",\"trashed\":true}\n"
                                         "set_read {\"id\":\"" +
                                         id +
                                         "\",\"read\":true}\n"
                                         "set_favourite {\"id\":\"" +
                                         id +
                                         "\",\"favourite\":true}\n"
                                         "set_note {\"id\":\"" +
                                         id +
                                         "\",\"note\":\"n\"}\n"
                                         "list_works {}\n"
                                         "set_trashed {\"id\":\"" +
                                         id +
                                         "\",\"trashed\":false}\n"
                                         "list_works {}\n");
  ASSERT_EQ(lines.size(), 11u);
  // This line has both a mistyped read and an unknown id, yet the error names `read`. The one
  // after, with a valid shape, answers No record X, so argument shapes are checked before the
  // record is looked up.
  EXPECT_TRUE(lines[1].starts_with("err set_read")) << lines[1];
  EXPECT_NE(lines[1].find("`read`"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "err No record X");
  // A bare string instead of an object is refused with a message naming `id`.
  EXPECT_TRUE(lines[3].starts_with("err set_read")) << lines[3];
  EXPECT_NE(lines[3].find("`id`"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[4], "ok null");
  // Setting read, setting favourite and setting a note are each refused while the work is in the
  // trash.
  for (int i : {5, 6, 7}) EXPECT_EQ(lines[i], "err Record " + id + " is in the trash");
  // Trashed works are left out of list_works.
  EXPECT_EQ(lines[8], "ok []");
  EXPECT_EQ(lines[9], "ok null");
  Ordered restored = Value(lines[10]);
  ASSERT_EQ(restored.size(), 1u);
  EXPECT_EQ(restored[0]["id"], id);
  // Because the refused edits never applied, the restored work is still unread and not a
  // favourite.
  EXPECT_EQ(restored[0]["read"], false);
  EXPECT_EQ(restored[0]["favourite"], false);
}

TEST_F(HarnessTest, ANewWorkIsCheckedBeforeAnyLibraryIsNeeded) {
  // The fields are checked before any library is needed. An unknown member is refused before the
  // missing title is noticed, a whitespace-only title counts as no title, and rating cannot be set
  // on creation. Only valid fields reach the no-library error.
  EXPECT_EQ(Run({"create_work", R"({"fields":{"keys":1,"deleted":null}})"}).out,
            "err \"deleted\" is not something a new reference sets\n");
  EXPECT_EQ(Run({"create_work", R"({"fields":{"title":"   "}})"}).out,
            "err A reference needs a title\n");
  EXPECT_EQ(Run({"create_work", R"({"fields":{"title":"T","rating":null}})"}).out,
            "err \"rating\" is not something a new reference sets\n");
  EXPECT_EQ(Run({"create_work", R"({"fields":{"title":"T"}})"}).out, "err No library is open\n");
}

TEST_F(HarnessTest, ANewWorkKeepsWhatWasGivenAndDropsWhatIsBlank) {
  // @now fixes the clock in milliseconds. The title is a number, the type is blank, and author,
  // DOI and note are empty or null. Volume and flag are falsy scalars, and custom is an empty
  // object.
  std::vector<std::string> lines = Lines(
      "@now 1709625600000\n"
      "open_default_library {}\n"
      R"(create_work {"fields":{"title":1999,"type":" ","author":[],"DOI":"","note":null,)"
      R"("volume":0,"flag":false,"custom":{}}})"
      "\n");
  ASSERT_EQ(lines.size(), 2u);
  Ordered row = Value(lines[1]);
  // The numeric title comes back as text, and the blank type is replaced by the default kind.
  EXPECT_EQ(row["title"], "1999");
  EXPECT_EQ(row["kind"], "article-journal");
  EXPECT_EQ(row["added"], "2024-03-05T08:00:00Z");
  std::string id = row["id"].get<std::string>();
  // A new session reopens the library, so the detail comes from the stored work.
  lines = Lines("open_default_library {}\nwork_detail {\"id\":\"" + id + "\"}\n");
  ASSERT_EQ(lines.size(), 2u);
  Ordered detail = Value(lines[1]);
  // The empty author, empty DOI and null note are dropped. 0 and false are kept as the strings "0"
  // and "false", and date-added comes from the fixed clock.
  EXPECT_EQ(detail["fields"],
            Ordered::parse(R"({"date-added":"2024-03-05T08:00:00Z","flag":"false",)"
                           R"("title":"1999","type":"article-journal","volume":"0"})"));
  // The object member custom is not among the fields but is named under structured.
  EXPECT_EQ(detail["structured"], Ordered::parse(R"(["custom"])"));
}

TEST_F(HarnessTest, EditsOfOneWorkAndOfASelection) {
  std::string script;
  std::string id = Create(script, "A");
  std::string other = Create(script, "B");
  std::string work = "{\"id\":\"" + id + "\"";
  // The output starts with two open answers from the Create calls. It continues: favourite, list,
  // unfavourite, unread, note, detail, blank note, detail, a trash batch with an unknown id,
  // purge, a trash batch of both, list_trash, purge, empty_trash twice and list_trash. That is 18
  // lines.
  std::vector<std::string> lines = Lines(
      script + "set_favourite " + work + ",\"favourite\":true}\n" +
      "list_works {}\n"
      "set_favourite " +
      work + ",\"favourite\":false}\n" + "set_read " + work + ",\"read\":false}\n" + "set_note " +
      work + ",\"note\":\" kept \"}\n" + "work_detail " + work + "}\n" + "set_note " + work +
      ",\"note\":\" \\n \"}\n" + "work_detail " + work + "}\n" + "set_trashed_many {\"ids\":[\"" +
      id + "\",\"nothing\"],\"trashed\":true}\n" + "purge_works {\"ids\":[\"" + id + "\"]}\n" +
      "set_trashed_many {\"ids\":[\"" + id + "\",\"" + other + "\"],\"trashed\":true}\n" +
      "list_trash {}\n"
      "purge_works {\"ids\":[\"" +
      id + "\"]}\n" +
      "empty_trash {}\n"
      "empty_trash {}\n"
      "list_trash {}\n");
  ASSERT_EQ(lines.size(), 18u);
  EXPECT_EQ(lines[2], "ok null");
  Ordered favourite = Value(lines[3]);
  for (const auto& row : favourite) {
    EXPECT_EQ(row["favourite"], row["id"] == id);
    // Marking a favourite also gives the work a rating of 5, while the other work's rating stays
    // null.
    EXPECT_EQ(row["rating"], row["id"] == id ? Ordered(5) : Ordered(nullptr));
  }
  // A note is kept as written, spaces included. A note of only whitespace clears it back to null.
  EXPECT_EQ(Value(lines[7])["note"], " kept ");
  EXPECT_TRUE(Value(lines[9])["note"].is_null());
  EXPECT_EQ(lines[10], "err There is no reference nothing in this library");
  // The batch holding an unknown id trashed nothing, not even the valid id, so purging that id is
  // refused as not in the Trash.
  EXPECT_EQ(lines[11],
            "err " + id + " is not in the Trash; move it there before deleting it for good");
  EXPECT_EQ(Value(lines[13]).size(), 2u);
  EXPECT_EQ(lines[14], "ok null");
  // After one work is purged, emptying the trash removes the remaining one and answers 1; the
  // second run answers 0.
  EXPECT_EQ(lines[15], "ok 1");
  EXPECT_EQ(lines[16], "ok 0");
  EXPECT_EQ(lines[17], "ok []");
}

TEST_F(HarnessTest, JsonLinesCarryTheirIdsAndTheClockControl) {
  // JSON mode: each input object carries an id, a cmd and optional args, or a control. Six inputs
  // give five answers because the "now" control prints nothing when it succeeds.
  CliResult result =
      Run({"--json"}, R"({"id":7,"cmd":"list_works","args":{}})"
                      "\n"
                      R"({"id":"x","cmd":"List_works"})"
                      "\n"
                      R"({"control":"now","ms":1709625600000})"
                      "\n"
                      R"({"id":8,"cmd":"open_default_library"})"
                      "\n"
                      R"({"id":9,"cmd":"create_work","args":{"fields":{"title":"T"}}})"
                      "\n"
                      R"({"id":10,"cmd":"sync_now","args":{}})"
                      "\n");
  EXPECT_EQ(result.exit_code, 0);
  std::vector<Ordered> lines;
  std::istringstream out(result.out);
  for (std::string line; std::getline(out, line);) lines.push_back(Ordered::parse(line));
  ASSERT_EQ(lines.size(), 5u);
  // A failure answer is exactly the id, ok false and the error text, and the numeric id stays a
  // number.
  EXPECT_EQ(lines[0], Ordered::parse(R"({"id":7,"ok":false,"error":"No library is open"})"));
  // A string id is echoed as given. An unknown command sets notfound and names the command, even
  // though it sent no args.
  EXPECT_EQ(lines[1]["id"], "x");
  EXPECT_EQ(lines[1]["notfound"], true);
  EXPECT_NE(lines[1]["error"].get<std::string>().find("List_works"), std::string::npos);
  EXPECT_EQ(lines[2]["value"]["name"], "Default.vkct");
  // The create answer carries the time fixed by the "now" control.
  EXPECT_EQ(lines[3]["value"]["added"], "2024-03-05T08:00:00Z");
  // A task's answer carries its id too; nobody is signed in here.
  EXPECT_EQ(lines[4]["id"], 10);
  EXPECT_EQ(lines[4]["ok"], true);
  EXPECT_EQ(lines[4]["value"]["signed_in"], false);
  EXPECT_EQ(lines[4]["value"]["message"],
            "Sign in to keep this library in your VeskOffice account.");
}

TEST_F(HarnessTest, DirectivesAnswerOnlyWhenTheyCannotBeTaken) {
  std::vector<std::string> lines = Lines(
      "@dialog /tmp/x.bib\n@dialog cancel\n@dialog hold\n@now soon\n@release cancel\n@nope\n");
  EXPECT_EQ(lines,
            (std::vector<std::string>{"err @now needs a whole number of milliseconds",
                                      "err No dialog is held", "err Unknown directive @nope"}));
}

// Signed out, the account commands answer without the network: who-am-I and
// destinations say status 0, and signing out just forgets nothing.
TEST_F(HarnessTest, AccountCommandsWithoutATokenStayOffTheNetwork) {
  std::vector<std::string> lines =
      Lines("account_whoami {}\naccount_destinations {}\naccount_sign_out {}\n");
  // With no token there is one answer per command: status 0 with a null body, and ok null for
  // sign-out.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"(ok {"status":0,"body":null})");
  EXPECT_EQ(lines[1], R"(ok {"status":0,"body":null})");
  EXPECT_EQ(lines[2], "ok null");
}

// The page's tests load what the window would serve: the page with its policy,
// a script without one, and the page again for a file the build lacks.
TEST_F(HarnessTest, TheAssetControlServesTheEmbeddedPage) {
  // The root path serves the page, a script path serves that script, and an unknown path falls
  // back to the page. A request without a path is refused.
  CliResult result = Run({"--json"}, R"({"id":1,"control":"asset","path":"/"})"
                                     "\n"
                                     R"({"id":2,"control":"asset","path":"/main.js"})"
                                     "\n"
                                     R"({"id":3,"control":"asset","path":"/no/such.js"})"
                                     "\n"
                                     R"({"id":4,"control":"asset"})"
                                     "\n");
  EXPECT_EQ(result.exit_code, 0);
  std::vector<Ordered> lines;
  std::istringstream out(result.out);
  for (std::string line; std::getline(out, line);) lines.push_back(Ordered::parse(line));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0]["id"], 1);
  EXPECT_EQ(lines[0]["value"]["key"], "/index.html");
  // rfind with position 0 is a starts-with test.
  EXPECT_EQ(lines[0]["value"]["content_type"].get<std::string>().rfind("text/html", 0), 0u);
  // "<!doctype" in base64.
  EXPECT_EQ(lines[0]["value"]["body"].get<std::string>().rfind("PCFkb2N0eXBl", 0), 0u);
  EXPECT_NE(
      lines[0]["value"]["content_security_policy"].get<std::string>().find("script-src 'self'"),
      std::string::npos);
  EXPECT_EQ(lines[1]["value"]["key"], "/main.js");
  // Only the page carries a content security policy; the script's is null.
  EXPECT_TRUE(lines[1]["value"]["content_security_policy"].is_null());
  EXPECT_EQ(lines[2]["value"]["key"], "/index.html");
  // A control's failure echoes the control name, and its id comes after the error.
  EXPECT_EQ(lines[3], Ordered::parse(R"({"control":"asset","ok":false,)"
                                     R"("error":"\"path\" must be a text","id":4})"));
}

}  // namespace
}  // namespace vesk::cmd::testing
