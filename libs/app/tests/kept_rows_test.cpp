/*
 * Checks that the works, Trash and collections replies stay byte-identical to lists built from a
 * fresh load of the logs after each change. The changes are a run of commands on a generated
 * library, then raw lines added to the editor's own log file that no command made. The kept rows
 * therefore have to notice writes from outside the session as well as their own.
 */
#include "vesk/app/rows/kept_rows.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "command_fixture.hpp"
#include "synthetic_library.hpp"
#include "vesk/app/commands/collection_commands.hpp"
#include "vesk/app/rows/work_rows.hpp"
#include "vesk/cite/store/log.hpp"

namespace vesk::app {
namespace {

namespace bench = cite::bench;

// The replies of the window's lists, kept with the session, against the same
// lists made from a fresh replay of the logs: the bytes must be the same.
class KeptRowsTest : public testing::CommandFixture {
 protected:
  // The state is reloaded on every call, so each comparison is against the logs as they stand at
  // that moment; the after text names the step in any failure.
  void ExpectRepliesAreFresh(const std::string& after) {
    auto fresh = cite::load_library_state(library_);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(Outcome("list_works"),
              "ok " + write_lossy_json(work_rows_json(list_work_rows(*fresh, false))))
        << after;
    EXPECT_EQ(Outcome("list_trash"),
              "ok " + write_lossy_json(work_rows_json(list_work_rows(*fresh, true))))
        << after;
    OrderedJson groups = OrderedJson::array();
    for (const CollectionRow& row : list_collection_rows(*fresh)) {
      groups.push_back(collection_row_json(row));
    }
    EXPECT_EQ(Outcome("list_collections"), "ok " + write_lossy_json(groups)) << after;
  }

  // Another computer's lines, as a sync brings them.
  void EditorWrites(std::uint64_t ms, const cite::Entity& entity, const std::string& id,
                    const std::string& field, Json value) {
    std::string line;
    ASSERT_TRUE(cite::append_entry_line(
        line, cite::new_entry({bench::kEditor, ms, 0}, entity, id, field, std::move(value))));
    // Append and binary mode put the line at the end of the editor's .jsonl log unchanged; the
    // stream is a temporary, so it is flushed and closed before the next statement.
    std::ofstream(library_.path / "log" / (bench::kEditor + ".jsonl"),
                  std::ios::binary | std::ios::app)
        << line;
  }

  Json Id(const std::string& id) { return Json::object({{"id", id}}); }
};

TEST_F(KeptRowsTest, ListsOfAGeneratedLibraryAreThoseOfAFreshReplayAfterEveryChange) {
  constexpr int kWorks = 2000;
  OpenLibrary();
  bench::write_synthetic_library(library_.path, kWorks);
  // The clock is set to kStart + 2000 * 100 + 1000 = kStart + 201000, after the generated entries,
  // so the commands below stamp later times.
  app_.fix_clock(bench::kStart + kWorks * 100 + 1000);
  ExpectRepliesAreFresh("the first lists");

  const std::string w2 = bench::ulid('W', 2), w3 = bench::ulid('W', 3), w4 = bench::ulid('W', 4);
  struct Change {
    const char* what;
    const char* command;
    Json args;
  };
  const Change changes[] = {
      {"a work read", "set_read", {{"id", w2}, {"read", true}}},
      {"a favourite", "set_favourite", {{"id", w3}, {"favourite", true}}},
      {"a note", "set_note", {{"id", w2}, {"note", "Read again"}}},
      {"a work to the Trash", "set_trashed", {{"id", w4}, {"trashed", true}}},
      {"a filing", "add_to_collection", {{"collection", bench::ulid('C', 1)}, {"work", w2}}},
      {"a group renamed",
       "rename_collection",
       {{"collection", bench::ulid('C', 2)}, {"name", "aaa"}}},
      {"a group gone", "delete_collection", {{"collection", bench::ulid('C', 0)}}},
      {"a work back", "set_trashed", {{"id", w4}, {"trashed", false}}},
      {"the Trash emptied", "empty_trash", Json::object()},
  };
  for (const Change& change : changes) {
    // Only the "ok " prefix is checked, since each command's reply body differs; a failed command
    // would leave nothing new for the freshness check to test.
    ASSERT_EQ(Outcome(change.command, change.args).substr(0, 3), "ok ") << change.what;
    ExpectRepliesAreFresh(change.what);
  }

  // What another computer wrote: a merge, a retitled member of a group, a purge.
  const std::uint64_t later = bench::kStart + kWorks * 100 + 5000;
  // These times start 4000 past the fixed clock, after every command above, and the redirect of W7
  // to W6 is the merge the lists must reflect.
  EditorWrites(later, cite::kWork, bench::ulid('W', 7), "redirect_to", bench::ulid('W', 6));
  ExpectRepliesAreFresh("a merge from another computer");
  EditorWrites(later + 1, cite::kWork, bench::ulid('W', 5), "title", "Zebra");
  // Two lines under one membership id together file W7 into C3; the check waits for both, since
  // one alone is only half a filing.
  EditorWrites(later + 2, cite::kMembership, "01HRM-X", "collection", bench::ulid('C', 3));
  EditorWrites(later + 3, cite::kMembership, "01HRM-X", "work", bench::ulid('W', 7));
  ExpectRepliesAreFresh("a retitled work and a filing of a merged one");
  EditorWrites(later + 4, cite::kWork, bench::ulid('W', 6), "purged", true);
  ExpectRepliesAreFresh("a purge");
}

}  // namespace
}  // namespace vesk::app
