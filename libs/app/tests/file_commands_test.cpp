/*
 * Tests the commands that show a file dialog (opening a library, attaching, BibTeX export and
 * import, Zotero import) and the attachment commands, all through the dispatcher. ScriptedDialogs
 * stands in for the dialog facility. A test queues dialog answers with Answer, then Call
 * dispatches the command, waits for its Reply and flattens it to "ok <json>" or the error
 * sentence. The fixture reads the library folder directly, totalling log bytes and listing blob
 * names, to show that a cancelled or refused command wrote nothing. Separate tests cover export
 * key derivation and export selection, and FakeOpener checks what path is handed to the system
 * opener.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <regex>
#include <string>
#include <vector>

#include "command_fixture.hpp"
#include "vesk/app/commands/export_commands.hpp"
#include "vesk/app/dispatch/dialogs.hpp"
#include "vesk/base/version.hpp"
#include "vesk/cite/curation/adding.hpp"
#include "vesk/cite/curation/attach.hpp"
#include "vesk/cite/curation/edits.hpp"
#include "vesk/cite/store/batch.hpp"
#include "vesk/platform/faulty_file_system.hpp"
#include "vesk/testing/fake_opener.hpp"

// The commands that show a file dialog, and the attachment commands, through
// the dispatcher with scripted dialogs.
namespace vesk::app::testing {
namespace {

namespace fs = std::filesystem;
using vesk::testing::ReadBytes;
using vesk::testing::WriteBytes;

// Answers each dialog with the next step: a path, "cancel", "drop" (the sender
// goes unanswered) or "fail" (the dialog stores a failure). A step may first
// change the world, as a person could while the dialog is open.
class ScriptedDialogs final : public DialogFacility {
 public:
  // A step runs meanwhile, if set, and then sends answer.
  struct Step {
    std::string answer;
    std::function<void()> meanwhile;
  };

  // Every request is recorded, even when no step is queued, and an empty queue answers "cancel".
  // meanwhile runs before the answer is sent, so the command resumes in the world as changed.
  void show(DialogRequest request, std::promise<DialogAnswer> sender) override {
    requests.push_back(std::move(request));
    Step step{"cancel", nullptr};
    if (!steps.empty()) {
      step = std::move(steps.front());
      steps.pop_front();
    }
    if (step.meanwhile) step.meanwhile();
    if (step.answer == "cancel") {
      // An empty optional is the cancel answer, which the dialog commands report as "ok null".
      sender.set_value(std::nullopt);
    } else if (step.answer == "fail") {
      sender.set_exception(std::make_exception_ptr(std::runtime_error("the dialog failed")));
    } else if (step.answer != "drop") {
      // Any other text is taken as the chosen path.
      sender.set_value(fs::path(step.answer));
    }
  }

  std::deque<Step> steps;
  std::vector<DialogRequest> requests;
};

class FileCommandsTest : public CommandFixture {
 protected:
  // The app of every test uses these scripted dialogs. A test may set app_.dialogs to null to see
  // the path with no facility.
  FileCommandsTest() { app_.dialogs = &dialogs_; }

  // The answer of a call of either kind, waited for: "ok <json>" or the sentence.
  std::string Call(std::string_view name, const std::string& args = "{}") {
    std::promise<Result<std::string>> answered;
    auto answer = answered.get_future();
    // The callback writes to answered by reference, so Call must not return before the Reply
    // answers. answer.get blocks for synchronous and asynchronous commands alike.
    app::Call call{std::string(name), *read_json(args), Reply([&answered](Result<std::string> got) {
                     answered.set_value(std::move(got));
                   })};
    if (!dispatcher_.dispatch(call)) return "notfound";
    Result<std::string> got = answer.get();
    // print_cite_error gives the sentence the tests compare, and only successes carry the "ok "
    // prefix.
    return got ? "ok " + *got : print_cite_error(got.error());
  }
  static OrderedJson Value(const std::string& outcome) {
    EXPECT_TRUE(outcome.starts_with("ok ")) << outcome;
    // When the outcome is not ok, the expectation fails and an empty OrderedJson is returned so
    // the test can go on.
    return outcome.starts_with("ok ") ? OrderedJson::parse(outcome.substr(3)) : OrderedJson();
  }
  void Answer(std::string answer, std::function<void()> meanwhile = nullptr) {
    dialogs_.steps.push_back({std::move(answer), std::move(meanwhile)});
  }

  // Creates the work on library_ directly, outside the dispatcher, with title set over any title
  // in more.
  std::string NewWork(const std::string& title, Json::object_t more = {}) {
    more["title"] = title;
    auto id = cite::create_work(library_, more, 1000);
    EXPECT_TRUE(id);
    return id ? *id : "";
  }
  // The bytes of every device log of the open library.
  std::uintmax_t LogBytes() const {
    // The error_code overload makes a missing log folder count as 0 bytes instead of throwing.
    // Equal totals before and after a call show that nothing was appended.
    std::uintmax_t total = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(library_.path / "log", ec)) {
      if (entry.is_regular_file()) total += entry.file_size();
    }
    return total;
  }
  std::vector<std::string> Blobs() const {
    std::vector<std::string> names;
    std::error_code ec;
    // A missing blobs folder yields an empty list.
    for (const auto& entry : fs::directory_iterator(library_.path / "blobs", ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  ScriptedDialogs dialogs_;
};

// Renders a request as its kind, the quoted title, the default name if any, then each filter label
// followed by its extensions. For example: save "Export BibTeX" references.bib BibTeX: bib.
std::string Request(const DialogRequest& request) {
  std::string kind = request.kind == DialogRequest::Kind::Folder ? "folder"
                     : request.kind == DialogRequest::Kind::Save ? "save"
                                                                 : "open";
  std::string text = kind + " \"" + request.title + "\"";
  if (request.default_name) text += " " + *request.default_name;
  for (const auto& [label, extensions] : request.filters) {
    text += " " + label + ":";
    for (const auto& extension : extensions) text += " " + extension;
  }
  return text;
}

// Each command is cancelled in turn and must answer null, ask with its own request, append no log
// bytes and copy no blob. The same library must stay open afterwards.
TEST_F(FileCommandsTest, EachDialogAsksAsItsCommandSaysAndACancelChangesNothing) {
  OpenLibrary();
  const std::string id = NewWork("A");
  const std::string work = R"({"id":")" + id + "\"}";
  const std::string ids = R"({"ids":[")" + id + "\"]}";
  const std::uintmax_t before = LogBytes();
  struct Case {
    const char* command;
    std::string args;
    const char* request;
  } cases[] = {
      {"open_library_dialog", "{}", R"(folder "Open Library")"},
      {"attach_file_dialog", work, R"(open "Attach File")"},
      {"export_bibtex_dialog", ids, R"(save "Export BibTeX" references.bib BibTeX: bib)"},
      {"import_bibtex_dialog", "{}", R"(open "Import BibTeX" BibTeX: bib bibtex)"},
      {"import_zotero_dialog", "{}",
       R"(open "Import Zotero export" Zotero BibTeX export: bib bibtex)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Call(c.command, c.args), "ok null") << c.command;
    ASSERT_FALSE(dialogs_.requests.empty());
    EXPECT_EQ(Request(dialogs_.requests.back()), c.request);
    EXPECT_EQ(LogBytes(), before) << c.command;
  }
  // Five requests for five cases means each command showed exactly one dialog.
  EXPECT_EQ(dialogs_.requests.size(), 5u);
  EXPECT_EQ(Blobs(), std::vector<std::string>{});
  auto open = app_.open.lock();
  ASSERT_TRUE(open && **open);
  EXPECT_EQ((**open)->library().path, library_.path);
}

TEST_F(FileCommandsTest, ADialogThatEndsWithoutAnAnswerOrFailsSaysSo) {
  std::string broken = "Dialog channel error: ";
  // A promise destroyed at once leaves its future broken. The text of what() is
  // implementation-defined, so the expected sentence is built from it instead of being written
  // out.
  std::future<int> unanswered = std::promise<int>().get_future();
  try {
    unanswered.get();
  } catch (const std::future_error& e) {
    broken += e.what();
  }
  Answer("drop");
  EXPECT_EQ(Call("import_bibtex_dialog"), broken);
  Answer("fail");
  EXPECT_EQ(Call("import_zotero_dialog"), "Dialog task error: the dialog failed");
  // With no facility at all, the command gives the same broken-channel sentence as a dropped
  // answer.
  app_.dialogs = nullptr;
  EXPECT_EQ(Call("open_library_dialog"), broken);
}

TEST_F(FileCommandsTest, AChosenLibraryReplacesTheOpenOneAndIsRemembered) {
  OpenLibrary();
  std::vector<std::string> recent;
  // The hook records each call and returns an empty Result, which counts as success.
  app_.record_recent_document = [&recent](std::string_view kind, const fs::path& path,
                                          std::string_view title) -> Result<void> {
    recent.push_back(std::string(kind) + " " + path.filename().string() + " " + std::string(title));
    return {};
  };
  // The answer is queued first and the folder created afterwards. It exists when the dialog
  // answers, but it holds no library.json, so it is refused and nothing is remembered.
  Answer((folder_ / "notes").string());
  fs::create_directories(folder_ / "notes");
  EXPECT_EQ(
      Call("open_library_dialog"),
      (folder_ / "notes").string() + " has no library.json, so it is a folder and not a library");
  EXPECT_EQ(recent, std::vector<std::string>{});

  auto other = cite::create_library(folder_ / "Other.vkct");
  ASSERT_TRUE(other);
  Answer((folder_ / "Other.vkct").string());
  // A freshly created library answers with its id, its folder name and zero works and collections.
  // It is remembered as kind "cite", with its file name and title both "Other.vkct".
  EXPECT_EQ(Call("open_library_dialog"),
            R"(ok {"id":")" + other->id + R"(","name":"Other.vkct","works":0,"collections":0})");
  EXPECT_EQ(recent, std::vector<std::string>{"cite Other.vkct Other.vkct"});
  auto open = app_.open.lock();
  ASSERT_TRUE(open && **open);
  EXPECT_EQ((**open)->library().id, other->id);
}

// A fake xdg-open first on PATH writes its arguments, each followed by "|".
class OpenerTest : public FileCommandsTest {
 protected:
  vesk::testing::FakeOpener opener_;
};

TEST_F(OpenerTest, AnAttachedFileIsListedAndOpenedWhereTheLibraryKeepsIt) {
  OpenLibrary();
  const std::string id = NewWork("A");
  // The attach answer keeps the chosen name "Paper One.PDF" but stores the blob as 64 hex digits
  // plus a lowercase ".pdf". The size is the byte count of "%PDF-1.4 one": 8 + 1 + 3 = 12.
  WriteBytes(folder_ / "in/Paper One.PDF", "%PDF-1.4 one");
  Answer((folder_ / "in/Paper One.PDF").string());
  OrderedJson row = Value(Call("attach_file_dialog", R"({"id":")" + id + "\"}"));
  std::vector<std::string> keys;
  // items() on an OrderedJson walks insertion order, so this checks the order of the row's fields
  // as well as their names.
  for (const auto& [key, value] : row.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "work", "blob", "name", "media_type", "size",
                                            "available"}));
  EXPECT_EQ(row["work"], id);
  EXPECT_TRUE(std::regex_match(row["blob"].get<std::string>(), std::regex("[0-9a-f]{64}\\.pdf")))
      << row["blob"];
  EXPECT_EQ(row["name"], "Paper One.PDF");
  EXPECT_EQ(row["media_type"], "application/pdf");
  EXPECT_EQ(row["size"], 12);
  EXPECT_EQ(row["available"], true);
  EXPECT_EQ(Call("list_attachments", R"({"id":")" + id + "\"}"), "ok [" + row.dump() + "]");

  const std::string attachment = R"({"attachment":")" + row["id"].get<std::string>() + "\"}";
  EXPECT_EQ(Call("open_attachment", attachment), "ok null");
  fs::path blob;
  // resolve returns false on success. The opener must receive exactly the resolved blob path,
  // followed by the "|" separator and a newline.
  ASSERT_FALSE(platform::file_system().resolve(
      library_.path / "blobs" / row["blob"].get<std::string>(), blob));
  EXPECT_EQ(opener_.Opened(), blob.string() + "|\n");

  // With the fake opener removed, starting it fails, and the system's reason is passed on.
  opener_.Remove();
  EXPECT_EQ(Call("open_attachment", attachment),
            "Could not open the file: No such file or directory");
}

// xdg-open with no program for the file ends with status 3.
TEST_F(OpenerTest, AFileNoProgramOpensIsNotReportedAsOpened) {
  OpenLibrary();
  const std::string id = NewWork("A");
  WriteBytes(folder_ / "paper.pdf", "%PDF-1.4 one");
  Answer((folder_ / "paper.pdf").string());
  OrderedJson row = Value(Call("attach_file_dialog", R"({"id":")" + id + "\"}"));
  // The fake now ends with status 3, and the refusal names the resolved blob path.
  opener_.Run("exit 3");
  fs::path blob;
  ASSERT_FALSE(platform::file_system().resolve(
      library_.path / "blobs" / row["blob"].get<std::string>(), blob));
  EXPECT_EQ(Call("open_attachment", R"({"attachment":")" + row["id"].get<std::string>() + "\"}"),
            "Could not open the file: no program on this computer opens " + blob.string());
}

TEST_F(FileCommandsTest, AnAttachmentIsOpenedOnlyWhenItsBlobIsHere) {
  OpenLibrary();
  const std::string id = NewWork("A");
  // The rows are written straight through a Batch, so they can hold values the commands never
  // write themselves. Only here + ".pdf" exists on disk, with 4 bytes.
  auto batch = cite::Batch::start(library_, 2000);
  ASSERT_TRUE(batch);
  const std::string here(64, 'a');
  const std::string absent(64, 'b');
  struct Row {
    const char* attachment;
    std::string blob;
    Json size;
  } rows[] = {
      {"T1", here + ".pdf", 7},    {"T2", absent + ".pdf", 1024.0}, {"T3", "../../x.pdf", -1},
      {"T4", here + ".PDF", "12"}, {"T5", here + ".pdf", 1e3},
  };
  for (const Row& r : rows) {
    batch->add(cite::kAttachment, r.attachment, "work", id);
    batch->add(cite::kAttachment, r.attachment, "blob", r.blob);
    batch->add(cite::kAttachment, r.attachment, "name", r.attachment);
    batch->add(cite::kAttachment, r.attachment, "size", r.size);
  }
  ASSERT_TRUE(batch->append(library_));
  WriteBytes(library_.path / "blobs" / (here + ".pdf"), "here");

  OrderedJson listed = Value(Call("list_attachments", R"({"id":")" + id + "\"}"));
  ASSERT_EQ(listed.size(), 5u);
  const std::pair<std::uint64_t, bool> expected[] = {
      {7, true}, {0, false}, {0, false}, {0, false}, {0, true}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(listed[i]["size"], expected[i].first) << listed[i];
    EXPECT_EQ(listed[i]["available"], expected[i].second) << listed[i];
  }
  // T2's name is well formed, but its blob has not arrived.
  EXPECT_EQ(Call("open_attachment", R"({"attachment":"T2"})"),
            "That file is not on this device yet");
  // T3 climbs out of the blobs folder and T4's upper-case extension matches no stored name, so
  // both are refused before any opening.
  for (const char* bad : {"T3", "T4"}) {
    EXPECT_EQ(Call("open_attachment", R"({"attachment":")" + std::string(bad) + "\"}"),
              "That attachment does not name a file this library holds");
  }
  EXPECT_EQ(Call("open_attachment", R"({"attachment":"T9"})"), "No attachment T9");
}

TEST_F(FileCommandsTest, DetachingOnceThenAgainAndFromATrashedWork) {
  OpenLibrary();
  const std::string id = NewWork("A");
  WriteBytes(folder_ / "a.txt", "a");
  // Attached directly, returning the attachment id that detach takes.
  auto first = cite::attach_file(library_, id, folder_ / "a.txt", 1000);
  ASSERT_TRUE(first);
  const std::string attachment = R"({"attachment":")" + *first + "\"}";
  EXPECT_EQ(Call("detach_attachment", attachment), "ok null");
  // A second detach finds nothing and names the id.
  EXPECT_EQ(Call("detach_attachment", attachment), "No attachment " + *first);
  EXPECT_EQ(Call("list_attachments", R"({"id":")" + id + "\"}"), "ok []");
  EXPECT_EQ(Blobs().size(), 1u);  // the blob stays

  WriteBytes(folder_ / "b.txt", "b");
  auto second = cite::attach_file(library_, id, folder_ / "b.txt", 1000);
  ASSERT_TRUE(second);
  // With the work in the trash, detaching its attachment is refused, and the attachment stays
  // listed.
  ASSERT_TRUE(cite::set_trashed(library_, id, true, 1000));
  const std::string trashed = "Record " + id + " is in the trash";
  EXPECT_EQ(Call("detach_attachment", R"({"attachment":")" + *second + "\"}"), trashed);
  EXPECT_EQ(Value(Call("list_attachments", R"({"id":")" + id + "\"}")).size(), 1u);
  EXPECT_EQ(Call("attach_file_dialog", R"({"id":")" + id + "\"}"), trashed);
  EXPECT_EQ(dialogs_.requests.size(), 0u);  // refused before any dialog
  EXPECT_EQ(Call("list_attachments", R"({"id":"nope"})"), "No record nope");
}

// What happens while the dialog is open decides: nothing is copied for a work
// that is no longer there to take it.
TEST_F(FileCommandsTest, AnAttachIsCheckedAgainAfterTheDialog) {
  OpenLibrary();
  const std::string id = NewWork("A");
  WriteBytes(folder_ / "a.pdf", "a");
  // While the dialog is open, the work is sent to the trash. The command checks the work again
  // once the dialog answers, and copies no blob.
  Answer((folder_ / "a.pdf").string(),
         [&] { ASSERT_TRUE(cite::set_trashed(library_, id, true, 1000)); });
  EXPECT_EQ(Call("attach_file_dialog", R"({"id":")" + id + "\"}"),
            "Record " + id + " is in the trash");
  EXPECT_EQ(Blobs(), std::vector<std::string>{});

  ASSERT_TRUE(cite::set_trashed(library_, id, false, 1000));
  auto other = cite::create_library(folder_ / "Other.vkct");
  ASSERT_TRUE(other);
  // While the dialog is open, the open library is replaced by Other, which lacks the work. Nothing
  // is copied into either library, and Other gets no blobs folder.
  Answer((folder_ / "a.pdf").string(), [&] {
    auto open = app_.open.lock();
    ASSERT_TRUE(open);
    (*open)->emplace(*other);
  });
  EXPECT_EQ(Call("attach_file_dialog", R"({"id":")" + id + "\"}"), "No record " + id);
  EXPECT_FALSE(fs::exists(other->path / "blobs"));
  EXPECT_EQ(Blobs(), std::vector<std::string>{});
}

TEST_F(FileCommandsTest, OnlyARegularFileIsAttached) {
  OpenLibrary();
  const std::string id = NewWork("A");
  // A FIFO and a directory are both named like PDFs. Each is refused by its kind, with the path
  // followed by the system's reason.
  ASSERT_EQ(::mkfifo((folder_ / "pipe.pdf").c_str(), 0600), 0);
  fs::create_directories(folder_ / "folder.pdf");
  Answer((folder_ / "pipe.pdf").string());
  EXPECT_EQ(Call("attach_file_dialog", R"({"id":")" + id + "\"}"),
            (folder_ / "pipe.pdf").string() + ": Not a regular file");
  Answer((folder_ / "folder.pdf").string());
  EXPECT_EQ(Call("attach_file_dialog", R"({"id":")" + id + "\"}"),
            (folder_ / "folder.pdf").string() + ": Is a directory");
  EXPECT_EQ(Call("list_attachments", R"({"id":")" + id + "\"}"), "ok []");
}

// A usable id is trimmed and stripped of spaces, commas, braces, quotes, #, %, ~, backslashes and
// control characters, and a numeric id becomes its digits. Otherwise the key is the first author's
// family or literal name, lowercased with non-letters dropped, plus the year from date-parts or
// year; "ref" is used when nothing is left. For example, "O'Brien-Ødegård" with 1999 gives
// "obrienødegård1999".
TEST(ExportKeyTest, TheIdCleanedElseTheFirstAuthorAndTheYear) {
  struct Case {
    const char* fields;
    const char* key;
  } cases[] = {
      {R"({"id":"  knuth84 "})", "knuth84"},
      {R"({"id":1984})", "1984"},
      {R"({"id":"a b,c{d}e\"f#g%h~i\\j\u0007k"})", "abcdefghijk"},
      {R"({"id":" ,{} ","author":[{"family":"Knuth"}],"issued":{"date-parts":[[1984]]}})",
       "knuth1984"},
      {R"({"author":[{"family":"Lovelace"},{"family":"Babbage"}],"year":"1843"})", "lovelace1843"},
      {R"({"author":[{"literal":"World Health Organization"}],"issued":{"date-parts":[["2020"]]}})",
       "worldhealthorganization2020"},
      {R"({"author":[{"family":"Smith"},{"family":"Jones"},{"family":"Brown"}]})", "smith"},
      {R"({"author":[{"family":"O'Brien-Ødegård"}],"year":"1999"})", "obrienødegård1999"},
      {R"({"author":[{"family":"ΣΊΣΥΦΟΣ"}]})", "σίσυφος"},
      {R"({"author":[{"family":"--"}]})", "ref"},
      {R"({"title":"Nothing else"})", "ref"},
  };
  for (const Case& c : cases) {
    Json fields = *read_json(c.fields);
    EXPECT_EQ(export_key_candidate(fields.get_ref<const Json::object_t&>()), c.key) << c.fields;
  }
}

// Builds a LibraryState from pairs of id and JSON fields. A "deleted":true field marks the work
// deleted before replayed_entity gives its stored form.
cite::LibraryState StateOf(const std::vector<std::pair<std::string, std::string>>& works) {
  cite::LibraryState state;
  for (const auto& [id, fields] : works) {
    cite::EntityState work;
    work.id = id;
    work.fields = read_json(fields)->get<Json::object_t>();
    work.deleted = work.fields.contains("deleted") && work.fields["deleted"] == true;
    state.works[id] = cite::replayed_entity(work);
  }
  return state;
}

// There are 28 works by Smith in 2001, and K, whose own id is smith2001, is asked second. W100
// takes smith2001, so K becomes smith2001a and the next 25 take b to z. The last two fall back to
// -1 and -2, giving 29 items.
TEST(ExportSelectionTest, KeysAreUniqueInTheOrderAskedAndTheLibrarysFieldsStayHome) {
  std::vector<std::pair<std::string, std::string>> works;
  std::vector<std::string> ids;
  for (int i = 0; i < 28; ++i) {
    std::string id = "W" + std::to_string(100 + i);
    works.push_back({id, R"({"author":[{"family":"Smith"}],"year":"2001"})"});
    ids.push_back(id);
  }
  works.push_back({"K", R"({"id":"smith2001","title":"T","note":null,"rating":5,"keys":[],)"
                        R"("read-state":"read","date-added":"x","date-modified":"y",)"
                        R"("library-id":"L","deleted":false,"redirect_to":null,"volume":3})"});
  ids.insert(ids.begin() + 1, "K");
  cite::LibraryState state = StateOf(works);
  auto items = export_selection(state, ids);
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 29u);
  EXPECT_EQ((*items)[0]["id"], "smith2001");
  // K keeps only its bibliographic fields. Note, rating, keys, read state, dates, library id,
  // deleted and redirect_to stay inside the library.
  EXPECT_EQ((*items)[1].dump(), R"({"id":"smith2001a","title":"T","volume":3})");
  EXPECT_EQ((*items)[2]["id"], "smith2001b");
  EXPECT_EQ((*items)[26]["id"], "smith2001z");
  EXPECT_EQ((*items)[27]["id"], "smith2001-1");
  EXPECT_EQ((*items)[28]["id"], "smith2001-2");
  EXPECT_EQ((*items)[0].dump(),
            R"({"author":[{"family":"Smith"}],"id":"smith2001","year":"2001"})");

  // Keys differ in case only: both stand.
  state = StateOf({{"A", R"({"id":"Key"})"}, {"B", R"({"id":"key"})"}});
  items = export_selection(state, {"A", "B"});
  ASSERT_TRUE(items);
  EXPECT_EQ((*items)[1]["id"], "key");

  state = StateOf({{"A", R"({"title":"A"})"}, {"T", R"({"title":"T","deleted":true})"}});
  // A deleted work counts as absent, and ids match by case, so "a" does not find "A".
  EXPECT_EQ(export_selection(state, {"A", "T"}).error().text, "No record T");
  EXPECT_EQ(export_selection(state, {"a"}).error().text, "No record a");
}

class ExportTest : public FileCommandsTest {
 protected:
  ExportTest() {
    OpenLibrary();
    // The single work "One" by Ng has no year, so its key is "ng".
    ids_ =
        R"({"ids":[")" + NewWork("One", {{"author", *read_json(R"([{"family":"Ng"}])")}}) + "\"]}";
  }
  std::string ids_;
};

// A name without an extension gains ".bib". Any other extension stays, including a bare trailing
// dot and "tar.gz", while ".bashrc" counts as having none. No ".part" file may remain after the
// write.
TEST_F(ExportTest, TheFileIsTheHeaderAndTheEntriesUnderTheNameChosen) {
  struct Case {
    const char* chosen;
    const char* written;
  } cases[] = {
      {"refs", "refs.bib"},       {"refs.txt", "refs.txt"},       {"refs.", "refs."},
      {".bashrc", ".bashrc.bib"}, {"refs.tar.gz", "refs.tar.gz"},
  };
  for (const Case& c : cases) {
    Answer((folder_ / c.chosen).string());
    EXPECT_EQ(Call("export_bibtex_dialog", ids_), R"(ok {"written":1,"dropped":[]})") << c.chosen;
    std::string text = ReadBytes(folder_ / c.written);
    EXPECT_TRUE(
        text.starts_with("@comment{VeskOffice Zavo " + std::string(kVersion) + "}\n\n@misc{ng,\n"))
        << text;
    EXPECT_FALSE(fs::exists(folder_ / (std::string(c.written) + ".part")));
  }
}

// Adding ".bib" would replace refs.bib, which the person did not pick, so the export is refused.
// Nothing is written at "refs" either.
TEST_F(ExportTest, AnAddedExtensionNeverReplacesAFileNobodyChose) {
  WriteBytes(folder_ / "refs.bib", "keep me");
  Answer((folder_ / "refs").string());
  EXPECT_EQ(Call("export_bibtex_dialog", ids_),
            (folder_ / "refs.bib").string() + " already exists; choose it by name to replace it");
  EXPECT_EQ(ReadBytes(folder_ / "refs.bib"), "keep me");
  EXPECT_FALSE(fs::exists(folder_ / "refs"));
  // Chosen by its own name, it is replaced.
  Answer((folder_ / "refs.bib").string());
  EXPECT_EQ(Call("export_bibtex_dialog", ids_), R"(ok {"written":1,"dropped":[]})");
  EXPECT_NE(ReadBytes(folder_ / "refs.bib"), "keep me");
}

// Replacing keeps the old file's 0600 mode. Writing through link.bib changes real/shared.bib and
// leaves link.bib a symlink, with no ".part" left beside the target.
TEST_F(ExportTest, ReplacingKeepsTheOldFilesModeAndALinkStaysALink) {
  WriteBytes(folder_ / "private.bib", "old");
  fs::permissions(folder_ / "private.bib", fs::perms(0600));
  fs::create_directories(folder_ / "real");
  WriteBytes(folder_ / "real/shared.bib", "old");
  fs::create_symlink("real/shared.bib", folder_ / "link.bib");

  Answer((folder_ / "private.bib").string());
  EXPECT_TRUE(Call("export_bibtex_dialog", ids_).starts_with("ok "));
  EXPECT_EQ(fs::status(folder_ / "private.bib").permissions(), fs::perms(0600));
  EXPECT_NE(ReadBytes(folder_ / "private.bib"), "old");

  Answer((folder_ / "link.bib").string());
  EXPECT_TRUE(Call("export_bibtex_dialog", ids_).starts_with("ok "));
  EXPECT_TRUE(fs::is_symlink(folder_ / "link.bib"));
  EXPECT_TRUE(ReadBytes(folder_ / "real/shared.bib").starts_with("@comment{"));
  EXPECT_FALSE(fs::exists(folder_ / "real/shared.bib.part"));
}

TEST_F(ExportTest, AWriteThatFailsLeavesTheOldFileAndNoPart) {
  WriteBytes(folder_ / "refs.bib", "old");
  // Each operation fails in turn, and the faulty file system is swapped in only for the call. Each
  // failure is reported with the system's reason, and the old contents survive with no ".part"
  // left behind.
  const platform::FaultyFileSystem::Op failing[] = {platform::FaultyFileSystem::Op::Write,
                                                    platform::FaultyFileSystem::Op::Sync,
                                                    platform::FaultyFileSystem::Op::Rename};
  for (auto op : failing) {
    Answer((folder_ / "refs.bib").string());
    platform::FaultyFileSystem faulty;
    faulty.fail(op);
    std::string outcome;
    {
      platform::ScopedFileSystem swap(faulty);
      outcome = Call("export_bibtex_dialog", ids_);
    }
    EXPECT_EQ(outcome,
              "Could not write " + (folder_ / "refs.bib").string() + ": Input/output error");
    EXPECT_EQ(ReadBytes(folder_ / "refs.bib"), "old");
    EXPECT_FALSE(fs::exists(folder_ / "refs.bib.part"));
  }
  // Back on the real file system, a missing parent folder gives that reason.
  Answer((folder_ / "missing/refs.bib").string());
  EXPECT_EQ(
      Call("export_bibtex_dialog", ids_),
      "Could not write " + (folder_ / "missing/refs.bib").string() + ": No such file or directory");
}

TEST_F(ExportTest, TheSelectionIsCheckedBeforeTheDialog) {
  // None of these three refusals may show a dialog. The empty list is refused even with no library
  // open, so that check comes before the library check.
  EXPECT_EQ(Call("export_bibtex_dialog", R"({"ids":["gone"]})"), "No record gone");
  {
    auto open = app_.open.lock();
    ASSERT_TRUE(open);
    (*open)->reset();
  }
  EXPECT_EQ(Call("export_bibtex_dialog", R"({"ids":[]})"),
            "Choose at least one reference to export");
  EXPECT_EQ(Call("export_bibtex_dialog", ids_), "No library is open");
  EXPECT_EQ(dialogs_.requests.size(), 0u);
}

TEST_F(FileCommandsTest, ABibtexImportAddsTheEntriesItCanRead) {
  // two.bib holds two entries and trailing text that is not an entry. none.bib holds no entries,
  // latin1.bib has a byte that is not UTF-8, and pipe.bib is a FIFO.
  WriteBytes(folder_ / "two.bib", "@book{a, title={A}}\n@article{b, title={B}}\nno more entries");
  WriteBytes(folder_ / "none.bib", "no entries here\n");
  WriteBytes(folder_ / "latin1.bib", "@book{a, title={Caf\xe9}}\n");
  ASSERT_EQ(::mkfifo((folder_ / "pipe.bib").c_str(), 0600), 0);

  Answer((folder_ / "two.bib").string());
  // Unlike export, the import shows its dialog before finding that no library is open.
  EXPECT_EQ(Call("import_bibtex_dialog"), "No library is open");
  EXPECT_EQ(dialogs_.requests.size(), 1u);

  OpenLibrary();
  Answer((folder_ / "none.bib").string());
  EXPECT_EQ(Call("import_bibtex_dialog"), "ok 0");
  EXPECT_EQ(Call("list_works"), "ok []");
  // A file refused is refused before the library is touched.
  const std::uintmax_t before = LogBytes();
  // The file's own failures name it.
  const std::pair<const char*, std::string> refused[] = {
      {"latin1.bib", "stream did not contain valid UTF-8"},
      {"pipe.bib", (folder_ / "pipe.bib").string() + ": Not a regular file"},
      {"absent.bib", (folder_ / "absent.bib").string() + ": No such file or directory"},
  };
  for (const auto& [name, sentence] : refused) {
    Answer((folder_ / name).string());
    EXPECT_EQ(Call("import_bibtex_dialog"), sentence);
    EXPECT_EQ(LogBytes(), before);
  }
  // Only after the three refusals does a readable file add its two entries.
  Answer((folder_ / "two.bib").string());
  EXPECT_EQ(Call("import_bibtex_dialog"), "ok 2");
  EXPECT_EQ(Value(Call("list_works")).size(), 2u);
}

TEST_F(FileCommandsTest, AZoteroImportAttachesWhatIsThereAndListsTheRest) {
  WriteBytes(folder_ / "export/files/1/a.pdf", "a");
  WriteBytes(folder_ / "export/files/2/b.pdf", "b");
  ASSERT_EQ(::mkfifo((folder_ / "export/files/pipe.pdf").c_str(), 0600), 0);
  // A file field lists paths separated by ";", optionally as label:path:type, relative to the
  // .bib's folder. a.pdf and b.pdf exist, files/x.pdf does not, and files/pipe.pdf is a FIFO,
  // which is passed over.
  WriteBytes(folder_ / "export/My Library.bib",
             "@article{one, title={One}, file={Full Text:files/1/a.pdf:application/pdf}}\n"
             "@book{two, title={Two}, file={files/2/b.pdf;files/x.pdf;files/pipe.pdf}}\n");
  Answer((folder_ / "export/My Library.bib").string());
  EXPECT_EQ(Call("import_zotero_dialog"), "No library is open");

  OpenLibrary();
  Answer((folder_ / "export/My Library.bib").string());
  // The FIFO is passed over, never waited on.
  EXPECT_EQ(Call("import_zotero_dialog"),
            R"(ok {"added":2,"attached":2,"missing":["two: files/x.pdf","two: files/pipe.pdf"],)"
            R"("problems":[]})");
  // One blob was copied for each file attached.
  EXPECT_EQ(Blobs().size(), 2u);
  // The chosen .bib does not exist, so the system's reason is reported with its path.
  Answer((folder_ / "export/none.bib").string());
  EXPECT_EQ(Call("import_zotero_dialog"),
            (folder_ / "export/none.bib").string() + ": No such file or directory");
}

}  // namespace
}  // namespace vesk::app::testing
