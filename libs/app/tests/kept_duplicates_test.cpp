// The duplicates a session keeps, taken again only where each step's entries
// reach, must always be what the keys' refresh and the search give afresh: the
// same "keys" entries written, and the same reply, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "scratch_folder.hpp"
#include "vesk/app/commands/duplicate_commands.hpp"
#include "vesk/app/rows/kept_duplicates.hpp"
#include "vesk/cite/curation/adding.hpp"
#include "vesk/cite/curation/identity.hpp"
#include "vesk/cite/curation/merge.hpp"
#include "vesk/cite/store/batch.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/cite/store/session.hpp"

namespace vesk::app {
namespace {

namespace fs = std::filesystem;
using cite::testing::ReadBytes;
using cite::testing::ScopedEnvironment;
using cite::testing::ScratchFolder;

// Eight fixed work ids. Every random write targets one of them, so titles, keys, merges and pairs
// keep landing on the same few works.
const std::vector<std::string> kWorks = {
    "01HW0000000000000000000001", "01HW0000000000000000000002", "01HW0000000000000000000003",
    "01HW0000000000000000000004", "01HW0000000000000000000005", "01HW0000000000000000000006",
    "01HW0000000000000000000007", "01HW0000000000000000000008"};
// Device id for lines added as if synced from elsewhere. They go to a log file named after it.
const std::string kOther = "0000000000d1";
// The clock at the first step. Each step moves it on by 1 to 20.
constexpr std::uint64_t kStart = 1'700'000'000'000;

// Values that meet: titles near one another or not (a number apart, too few
// words), first authors that fold alike, identifiers of works and of their
// containers, stored keys fresh, stale, of another keying or unreadable.
class DuplicateWrites {
 public:
  // The same seed replays the same run, so a failing parameter can be rerun as is.
  explicit DuplicateWrites(std::uint32_t seed) : random_(seed) {}

  std::size_t Pick(std::size_t n) {
    // Uniform over 0 to n - 1, so n must be at least 1. For example, Pick(100) gives 0 to 99.
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  // Chance(70) is true for picks 0 through 69, seventy chances in a hundred.
  bool Chance(int percent) { return static_cast<int>(Pick(100)) < percent; }
  const std::string& Work() { return kWorks[Pick(kWorks.size())]; }
  template <class T>
  const T& OneOf(const std::vector<T>& values) {
    return values[Pick(values.size())];
  }

  // Builds one random entry with the given stamp. Pick(14) spreads over cases 0 to 12 and the
  // default for 13, so titles, with two cases, come twice as often as any other single field. make
  // moves the stamp and is called once per Entry.
  cite::Entry Entry(cite::Hlc stamp) {
    auto make = [&](const cite::Entity& entity, std::string id, std::string field, Json value) {
      return cite::new_entry(std::move(stamp), entity, std::move(id), std::move(field),
                             std::move(value));
    };
    static const std::vector<std::string> kTitles = {
        "Sparse graphs and their colourings",    "Sparse graphs and colourings",
        "On sparse graphs and their colourings", "Results for 2019 sparse graphs",
        "Results for 2020 sparse graphs",        "Two words",
        "SPARSE GRAPHS AND THEIR COLOURINGS."};
    static const std::vector<Json> kAuthors = {
        Json::array({{{"family", "Smith"}, {"given", "Ann"}}}),
        Json::array({{{"family", "Smíth"}}}),
        Json::array({{{"family", "Jones"}}, {{"family", "Smith"}}}),
        Json::array({{{"literal", "The Team"}}}), Json::array()};
    static const std::vector<std::string> kTypes = {"article-journal", "book", "chapter", "report",
                                                    "paper-conference"};
    static const std::vector<std::string> kKinds = {"doi",          "isbn",       "arxiv",
                                                    "title-author", "title-near", "pmid"};
    static const std::vector<std::string> kValues = {"10.1/a", "9780306406157", "1234.5678",
                                                     "x|smith", "RR-12"};
    const std::string& work = Work();
    switch (Pick(14)) {
      case 0:
      case 1:
        return make(cite::kWork, work, "title", OneOf(kTitles));
      case 2:
        return make(cite::kWork, work, "author", OneOf(kAuthors));
      case 3:
        // 70% of the time a DOI, half of those "10.1/A" and half "10.1/b". Otherwise null, which
        // clears it.
        return make(cite::kWork, work, "DOI",
                    Chance(70) ? Json(Chance(50) ? "10.1/A" : "10.1/b") : Json(nullptr));
      case 4:
        return make(cite::kWork, work, "ISBN", "0-306-40615-2");
      case 5:
        return make(cite::kWork, work, "type", OneOf(kTypes));
      case 6:
        // Either an arXiv-style number or a report number RR-0, RR-1 or RR-2.
        return make(cite::kWork, work, "number",
                    Chance(50) ? "arXiv:1234.5678v2" : "RR-" + std::to_string(Pick(3)));
      case 7:
        // The year is 2000 or 2001.
        return make(cite::kWork, work, "issued",
                    {{"date-parts", Json::array({Json::array({2000 + Pick(2)})})}});
      case 8: {
        // 15% of key writes store a string where the others store an array, giving the unreadable
        // case. The rest hold 0 to 2 entries, mostly of keying 2, with kinds and values mixed at
        // random.
        if (Chance(15)) return make(cite::kWork, work, "keys", "unreadable");
        Json keys = Json::array();
        for (std::size_t i = 0, n = Pick(3); i < n; ++i) {
          keys.push_back(
              {{"keying", Chance(80) ? 2 : 1}, {"kind", OneOf(kKinds)}, {"value", OneOf(kValues)}});
        }
        return make(cite::kWork, work, "keys", std::move(keys));
      }
      case 9:
        return make(cite::kWork, work, "deleted", Chance(30));
      case 10:
        // Mostly a redirect, sometimes purged. The value is a work id 70% of the time, possibly
        // the same work, and a boolean otherwise.
        return make(cite::kWork, work, Chance(85) ? "redirect_to" : "purged",
                    Chance(70) ? Json(Work()) : Json(Chance(50)));
      case 11: {
        // Both halves come from kWorks, so a pair may name one work twice, or the same two works
        // in either order.
        const std::string pair = work + ":" + Work();
        switch (Pick(4)) {
          case 0:
            return make(cite::kPair, pair, "relation", Chance(70) ? "distinct" : "same");
          case 1:
            return make(cite::kPair, pair, "keying", Chance(80) ? 2 : 1);
          case 2:
            return make(cite::kPair, pair, "evidence",
                        Chance(50) ? Json::array({"doi"}) : Json::array({"title-near"}));
          default:
            return make(cite::kPair, pair, "deleted", Chance(40));
        }
      }
      case 12:
        // Attachment A0, A1 or A2 is moved onto a random work.
        return make(cite::kAttachment, "A" + std::to_string(Pick(3)), "work", Work());
      default:
        return make(cite::kWork, work, "rating", static_cast<int>(Pick(6)));
    }
  }

 private:
  std::mt19937 random_;
};

class KeptDuplicatesPropertyTest : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  // writes_ takes the seed before the body runs. The store variable is set before the library is
  // created in the scratch folder.
  KeptDuplicatesPropertyTest() : writes_(GetParam()) {
    environment_.Set("VESKCITE_STORE", (folder_ / "state").string());
    cite::set_name_source([] { return std::optional<std::string>("Ann"); });
    auto library = cite::create_library(folder_ / "lib");
    EXPECT_TRUE(library);
    library_ = std::move(*library);
  }

  // This device's log file, where the listing appends any refreshed keys.
  fs::path OwnLog() const { return library_.path / "log" / (library_.device + ".jsonl"); }

  // Makes one random change through the given session: merge, keep apart or split a random pair,
  // each one time in five, or append a batch of 1 to 4 random entries the other two times in five.
  // Any error fails the test, so every pick, a == b included, must be accepted.
  void Operate(cite::Session& session, std::uint64_t now) {
    const std::string a = writes_.Work(), b = writes_.Work();
    auto done = session.run([&](cite::HeldLibrary& held) -> Result<void> {
      switch (writes_.Pick(5)) {
        case 0: {
          auto merged = cite::merge_duplicates(held, {{a, b}}, now);
          if (!merged) return std::move(merged).error();
          return {};
        }
        case 1: {
          auto kept = cite::keep_separate(held, a, b, now);
          if (!kept) return std::move(kept).error();
          return {};
        }
        case 2: {
          auto split = cite::split_merge(held, a, b, now);
          if (!split) return std::move(split).error();
          return {};
        }
        default: {
          auto batch = cite::Batch::start(held, now);
          if (!batch) return std::move(batch).error();
          for (std::size_t i = 0, n = 1 + writes_.Pick(4); i < n; ++i) {
            // Each entry is stamped by ticking the batch clock to now. The clock is then set to
            // that stamp so the next tick follows it.
            cite::Entry entry = writes_.Entry(cite::tick(batch->clock, now));
            batch->clock = entry.hlc;
            batch->entries.push_back(std::move(entry));
          }
          return batch->append(held);
        }
      }
    });
    ASSERT_TRUE(done) << done.error().text;
  }

  // Another device's lines, as a sync brings them.
  void OtherDeviceAppends(std::uint64_t now) {
    std::string text;
    for (std::size_t i = 0, n = 1 + writes_.Pick(3); i < n; ++i) {
      cite::Hlc stamp{kOther, now - writes_.Pick(5), static_cast<std::uint16_t>(i)};
      ASSERT_TRUE(cite::append_entry_line(text, writes_.Entry(stamp)));
    }
    std::ofstream(library_.path / "log" / (kOther + ".jsonl"), std::ios::binary | std::ios::app)
        << text;
  }

  // Checks the reply and the lines written against a recomputation from scratch. The expected
  // lines come from a batch filled by add_stale_keys_entries on the current state, but the batch
  // is never appended, so computing them writes nothing.
  void ExpectListIsFresh(cite::Session& session, std::uint64_t now, std::size_t step) {
    // The lines a refresh of every work would write now.
    std::string expected_lines;
    auto looked = session.run([&](cite::HeldLibrary& held) -> Result<void> {
      auto state = held.state();
      if (!state) return std::move(state).error();
      auto batch = cite::Batch::start(held, now);
      if (!batch) return std::move(batch).error();
      cite::add_stale_keys_entries(*batch, **state);
      for (const cite::Entry& entry : batch->entries) {
        if (!cite::append_entry_line(expected_lines, entry)) return CiteError::message("line");
      }
      return {};
    });
    ASSERT_TRUE(looked) << looked.error().text;
    // The own log may not exist yet, in which case nothing precedes what the listing writes.
    const std::size_t before = fs::exists(OwnLog()) ? ReadBytes(OwnLog()).size() : 0;

    auto kept = kept_duplicates_text(session, now);
    ASSERT_TRUE(kept) << kept.error().text;

    const std::string after = fs::exists(OwnLog()) ? ReadBytes(OwnLog()) : std::string();
    // Only the bytes appended by kept_duplicates_text are compared with the lines a full refresh
    // would write.
    ASSERT_EQ(after.substr(before), expected_lines) << "step " << step << ": the keys written";
    // State is loaded afresh from the files, including what the listing just appended. The pairs
    // are then built and serialised as from nothing.
    auto fresh = cite::load_library_state(library_);
    ASSERT_TRUE(fresh);
    OrderedJson pairs = OrderedJson::array();
    for (const DuplicatePair& pair : list_duplicate_pairs(*fresh)) {
      pairs.push_back(duplicate_pair_json(pair));
    }
    ASSERT_EQ(*kept, write_lossy_json(pairs)) << "step " << step;
    listed_ += pairs.size();
  }

  ScratchFolder folder_;
  ScopedEnvironment environment_;
  cite::Library library_;
  DuplicateWrites writes_;
  std::size_t listed_ = 0;  // pairs compared, over all steps
};

TEST_P(KeptDuplicatesPropertyTest, KeptPairsAreAlwaysWhatAFreshSearchGives) {
  // Two sessions on one library: writes made through other_process reach session only through the
  // shared files.
  cite::Session session(library_);
  cite::Session other_process(library_);
  std::uint64_t now = kStart;
  for (std::size_t step = 0; step < 250; ++step) {
    now += 1 + writes_.Pick(20);
    // Of six picks, one appends another device's lines, one writes through the other session and
    // four write through session.
    switch (writes_.Pick(6)) {
      case 0:
        OtherDeviceAppends(now);
        break;
      case 1:
        Operate(other_process, now);
        break;
      default:
        Operate(session, now);
        break;
    }
    // Now and then several steps pass before the list is asked for.
    if (writes_.Chance(60)) ExpectListIsFresh(session, now, step);
    // An ASSERT failure inside a helper ends only that helper, so the loop stops here once one has
    // happened.
    if (HasFatalFailure()) return;
  }
  // A last check after all steps, so changes made since the last sampled check are covered too.
  ExpectListIsFresh(session, now + 1, 250);
  // The writes make pairs to compare, not empty lists alone.
  EXPECT_GT(listed_, 100u);
}

// The view of an article with its preprint joins both works' keys, more than
// the refresh writes on the article: the list it wrote once stays fresh.
TEST(KeptDuplicatesTest, ListingAnArticleWithItsPreprintAgainWritesNothing) {
  ScratchFolder folder;
  ScopedEnvironment environment;
  environment.Set("VESKCITE_STORE", (folder / "state").string());
  cite::set_name_source([] { return std::optional<std::string>("Ann"); });
  auto library = cite::create_library(folder / "lib");
  ASSERT_TRUE(library);
  const std::string &article = kWorks[0], &preprint = kWorks[1];
  cite::Session session(*library);
  // Two works with equal title, author, year and container but different types and DOIs, each
  // given keys from identity_keys, and a pair marked "same" between them.
  auto added = session.run([&](cite::HeldLibrary& held) -> Result<void> {
    auto batch = cite::Batch::start(held, kStart);
    if (!batch) return std::move(batch).error();
    for (const auto& [id, type, doi] : {std::tuple(article, "article-journal", "10.1/a"),
                                        std::tuple(preprint, "preprint", "10.48550/arXiv.1")}) {
      Json item = {{"type", type},
                   {"title", "Sparse graphs and their colourings"},
                   {"author", Json::array({{{"family", "Smith"}}})},
                   {"issued", {{"date-parts", {{2020}}}}},
                   {"container-title", "Journal"},
                   {"DOI", doi}};
      for (const auto& [name, value] : item.items()) batch->add(cite::kWork, id, name, value);
      batch->add(cite::kWork, id, "keys",
                 cite::keys_to_json(cite::identity_keys(item.get<Json::object_t>())));
    }
    batch->add(cite::kPair, article + ":" + preprint, "relation", "same");
    return batch->append(held);
  });
  ASSERT_TRUE(added) << added.error().text;
  const fs::path log = library->path / "log" / (library->device + ".jsonl");
  const std::size_t before = ReadBytes(log).size();

  // The first listing writes at least one line.
  ASSERT_TRUE(kept_duplicates_text(session, kStart + 1));
  const std::string listed = ReadBytes(log);
  EXPECT_GT(listed.size(), before);  // the preprint's list came last
  // A second listing on the same session appends nothing.
  ASSERT_TRUE(kept_duplicates_text(session, kStart + 2));
  EXPECT_EQ(ReadBytes(log), listed);
  // A new session, holding nothing from the first, also finds the written list fresh and appends
  // nothing.
  cite::Session fresh(*library);
  ASSERT_TRUE(kept_duplicates_text(fresh, kStart + 3));
  EXPECT_EQ(ReadBytes(log), listed);
}

// Six seeds, each a separate run of 250 steps.
INSTANTIATE_TEST_SUITE_P(Seeds, KeptDuplicatesPropertyTest,
                         ::testing::Values(1u, 2u, 3u, 4u, 5u, 6u));

}  // namespace
}  // namespace vesk::app
