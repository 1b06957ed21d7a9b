#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vesk/cite/curation/adding.hpp"
#include "vesk/cite/curation/edits.hpp"
#include "vesk/cite/curation/merge.hpp"
#include "vesk/cite/store/batch.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/cite/store/session.hpp"
#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

// A library that several devices and processes write to at random while a
// session is kept open on it, for the tests of what the session and its
// followers hold. For tests that link vesk_cite.
namespace vesk::testing {

inline const std::vector<std::string> kWorks = {
    "01HW0000000000000000000001", "01HW0000000000000000000002", "01HW0000000000000000000003",
    "01HW0000000000000000000004", "01HW0000000000000000000005", "01HW0000000000000000000006"};
inline const std::vector<std::string> kOthers = {"0000000000d1", "0000000000d2", "0000000000d3"};
inline constexpr std::uint64_t kStart = 1'700'000'000'000;
inline constexpr std::size_t kSteps = 300;

// What a run's steps may be beyond the writes that every run makes.
struct StepMix {
  // A step may be a plain call of the core that reads the logs for itself.
  bool plain_calls = false;
  // The percent of the steps that may change a log behind the writers' backs
  // that do so.
  int changed_logs = 5;
};

inline void AppendBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Random writes of every kind that replay treats apart, over a few ids, so that
// they meet: purges, groups, a note whose work comes and goes, equal stamps.
class Writes {
 public:
  // `rich` adds what the window's rows show: groups that come and go,
  // memberships of them, PDFs, blank notes.
  explicit Writes(std::uint32_t seed, bool rich = false) : random_(seed), rich_(rich) {}

  std::size_t Pick(std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
  }
  bool Chance(int percent) { return static_cast<int>(Pick(100)) < percent; }
  const std::string& Work() { return kWorks[Pick(kWorks.size())]; }

  // One entry with `stamp`, of a kind and field chosen at random.
  cite::Entry Entry(cite::Hlc stamp) {
    auto make = [&](const cite::Entity& entity, std::string id, std::string field, Json value) {
      return cite::new_entry(std::move(stamp), entity, std::move(id), std::move(field),
                             std::move(value));
    };
    cite::Entry entry = [&] {
      if (rich_ && Chance(40)) return RichEntry(make);
      switch (Pick(12)) {
        case 0:
          return make(cite::kWork, Work(), "title", "T" + std::to_string(Pick(5)));
        case 1:
          return make(cite::kWork, Work(), "deleted", Chance(60));
        case 2:
          return make(cite::kWork, Work(), "purged", Chance(15));
        case 3:
          return make(cite::kWork, Work(), "redirect_to", Chance(80) ? Json(Work()) : Json(3));
        case 4: {
          const std::string a = Work(), b = Work();
          return make(cite::kPair, a + ":" + b, Chance(50) ? "relation" : "deleted",
                      Chance(70) ? Json(Chance(60) ? "same" : "distinct") : Json(Chance(30)));
        }
        case 5:
          return make(cite::kNote, "N" + std::to_string(Pick(4)), Chance(50) ? "work" : "body",
                      Json(Work()));
        case 6:
          return make(cite::kMembership, "M" + std::to_string(Pick(4)),
                      Chance(60) ? "work" : "collection", Json(Work()));
        case 7:
          return make(cite::kAttachment, "A" + std::to_string(Pick(4)),
                      Chance(50) ? "work" : "blob",
                      Json(Chance(50) ? Work() : "b" + std::to_string(Pick(3))));
        case 8:
          return make(cite::kLogEntity, kOthers[Pick(kOthers.size())], "author",
                      Chance(80) ? Json("P" + std::to_string(Pick(3))) : Json(nullptr));
        case 9:
          return make(cite::kCollection, "C" + std::to_string(Pick(2)), "name", "c");
        case 10:
          return make(cite::Entity::from_name("shelf"), Work(), "title", "x");
        default:
          return make(cite::kWork, Work(), "rating", static_cast<int>(Pick(6)));
      }
    }();
    if (Chance(10)) entry.schema = 2;
    if (Chance(20)) entry = cite::mark_edit_origin(std::move(entry));
    return entry;
  }

  template <class Make>
  cite::Entry RichEntry(Make make) {
    const std::string group = "C" + std::to_string(Pick(3));
    switch (Pick(7)) {
      case 0:
        return make(cite::kMembership, "M" + std::to_string(Pick(6)), "collection", Json(group));
      case 1:
        return make(cite::kMembership, "M" + std::to_string(Pick(6)),
                    Chance(70) ? "work" : "deleted", Chance(70) ? Json(Work()) : Json(Chance(50)));
      case 2:
        return make(cite::kCollection, group, Chance(50) ? "deleted" : "name",
                    Chance(50) ? Json(Chance(50)) : Json(Chance(50) ? "b" : "A"));
      case 3:
        return make(cite::kAttachment, "A" + std::to_string(Pick(4)), "media-type",
                    Chance(70) ? "application/pdf" : "text/html");
      case 4:
        return make(cite::kNote, "N" + std::to_string(Pick(4)), "body",
                    Chance(30) ? Json(" ") : Json("note"));
      case 5:
        return make(cite::kWork, Work(), "author",
                    Json::array({Json::object({{"family", Chance(50) ? "Ärger" : "zed"}})}));
      default:
        return make(
            cite::kWork, Work(), Chance(50) ? "read-state" : "issued",
            Chance(50)
                ? Json("read")
                : Json::object({{"date-parts", Json::array({Json::array({2000 + Pick(3)})})}}));
    }
  }

  // A stamp near `ms`, often equal to one made before.
  cite::Hlc Stamp(const std::string& device, std::uint64_t ms) {
    return cite::Hlc{device, ms - Pick(12), static_cast<std::uint16_t>(Pick(2))};
  }

 private:
  std::mt19937 random_;
  bool rich_;
};

class SessionPropertyTest : public ::testing::TestWithParam<std::uint32_t> {
 protected:
  explicit SessionPropertyTest(bool rich = false) : writes_(GetParam(), rich) {
    environment_.Set("VESKCITE_STORE", (folder_ / "state").string());
    cite::set_name_source([] { return std::optional<std::string>("Ann"); });
    auto library = cite::create_library(folder_ / "lib");
    EXPECT_TRUE(library);
    library_ = std::move(*library);
    stale_clock_ = cite::Hlc{library_.device, 0, 0};
  }

  std::filesystem::path LogOf(const std::string& device) const {
    return library_.path / "log" / (device + ".jsonl");
  }

  std::string Lines(const std::vector<cite::Entry>& entries) {
    std::string text;
    for (const cite::Entry& entry : entries) EXPECT_TRUE(cite::append_entry_line(text, entry));
    return text;
  }

  // Another device's lines arrive, as a sync or a copy brings them: whole, cut
  // short to be finished later, or cut short for good.
  void OtherDeviceAppends(std::uint64_t now) {
    const std::string& device = kOthers[writes_.Pick(kOthers.size())];
    std::vector<cite::Entry> entries;
    const std::size_t count = 1 + writes_.Pick(4);
    for (std::size_t i = 0; i < count; ++i) {
      // Now and then an entry stamped by a device other than its log's.
      const std::string& stamper = !writes_.Chance(15)  ? device
                                   : writes_.Chance(30) ? library_.device
                                                        : kOthers[writes_.Pick(kOthers.size())];
      entries.push_back(writes_.Entry(writes_.Stamp(stamper, now)));
    }
    std::string text = Lines(entries);
    std::string& pending = unfinished_[device];
    if (!pending.empty()) {
      // The rest of a line cut short, or a new line after a torn one.
      AppendBytes(LogOf(device), writes_.Chance(50) ? pending : std::string("\n"));
      pending.clear();
    }
    if (writes_.Chance(25)) {
      // Cut inside the last line, or just before its line feed.
      const std::size_t last = text.rfind('\n', text.size() - 2) + 1;
      const std::size_t cut =
          writes_.Chance(40) ? text.size() - 1 : last + writes_.Pick(text.size() - last - 1);
      pending = text.substr(cut);
      text.resize(cut);
    }
    AppendBytes(LogOf(device), text);
  }

  // An entry that carries the stamp of a field's winning write, copied into
  // some log with another value: which one wins depends on where each lies.
  void SameStampAgain() {
    auto state = cite::load_library_state(library_);
    ASSERT_TRUE(state);
    if (state->works.empty()) return;
    auto work = std::next(state->works.begin(), writes_.Pick(state->works.size()));
    const auto& stamps = work->second.stamps();
    auto field = std::next(stamps.begin(), writes_.Pick(stamps.size()));
    const std::string device =
        writes_.Chance(20) ? library_.device : kOthers[writes_.Pick(kOthers.size())];
    cite::Entry entry =
        cite::new_entry(field->second, cite::kWork, work->first, std::string(field->first),
                        "again" + std::to_string(writes_.Pick(100)));
    std::string& pending = unfinished_[device];
    if (!pending.empty()) {
      AppendBytes(LogOf(device), pending);
      pending.clear();
    }
    AppendBytes(LogOf(device), Lines({entry}));
  }

  // A process of this computer that stamped from the clock it read a while
  // ago, so its stamps may equal the session's; or one that died mid-write.
  void StaleProcessAppends(std::uint64_t now) {
    cite::Batch batch = cite::Batch::after(stale_clock_, now);
    for (std::size_t i = 0, n = 1 + writes_.Pick(3); i < n; ++i) {
      batch.entries.push_back(writes_.Entry(cite::tick(batch.clock, now)));
      batch.clock = batch.entries.back().hlc;
    }
    if (writes_.Chance(20)) {
      const std::string text = Lines(batch.entries);
      AppendBytes(LogOf(library_.device), text.substr(0, writes_.Pick(text.size() - 1)));
      return;
    }
    ASSERT_TRUE(batch.append(library_));
  }

  // What no writer of the library does, but copies and syncs of folders can.
  void SomeoneChangesALog() {
    const std::filesystem::path log = LogOf(kOthers[writes_.Pick(kOthers.size())]);
    if (!std::filesystem::exists(log)) return;
    std::ifstream in(log, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    in.close();
    switch (writes_.Pick(3)) {
      case 0:
        // Cut short in place.
        std::filesystem::resize_file(log, text.size() / 2);
        break;
      case 1: {
        // Put over by a copy that lacks its last bytes, as a new file.
        const std::filesystem::path copy = log.string() + ".part";
        AppendBytes(copy, text.substr(0, text.size() * 3 / 4));
        std::filesystem::rename(copy, log);
        break;
      }
      default:
        std::filesystem::remove(log);
        break;
    }
    unfinished_.clear();
  }

  // kSteps random steps of every writer, `session` and `other_process` among
  // them, with `check(step, now)` after each; it stops at the first fatal
  // failure. Each step changes the clock by at most 20 ms.
  template <class Check>
  void RunSteps(cite::Session& session, cite::Session& other_process, const StepMix& mix,
                Check check) {
    std::uint64_t now = kStart;
    for (std::size_t step = 0; step < kSteps; ++step) {
      now += writes_.Pick(20);
      std::size_t kind = writes_.Pick(10);
      // Without plain calls, their share goes to the kinds after them.
      if (!mix.plain_calls && kind >= 5) ++kind;
      switch (kind) {
        case 0:
        case 1:
        case 2:
          OtherDeviceAppends(now);
          break;
        case 3:
          if (writes_.Chance(30)) {
            SameStampAgain();
          } else {
            StaleProcessAppends(now);
          }
          break;
        case 4:
          SessionOperates(other_process, now);
          break;
        case 5:
          // A plain call, reading the logs for itself.
          ASSERT_TRUE(cite::set_rating(library_, writes_.Work(), 1, now));
          break;
        case 6:
          if (writes_.Chance(mix.changed_logs)) {
            SomeoneChangesALog();
            ++logs_changed_;
            break;
          }
          [[fallthrough]];
        default:
          SessionOperates(session, now);
          break;
      }
      if (writes_.Chance(20)) {
        auto clock = cite::library_clock(library_, now);
        ASSERT_TRUE(clock);
        stale_clock_ = *clock;
      }
      check(step, now);
      if (HasFatalFailure()) return;
    }
  }

  // The session's own operations, through the core.
  void SessionOperates(cite::Session& session, std::uint64_t now) {
    const std::string work = writes_.Work();
    auto done = session.run([&](cite::HeldLibrary& held) -> Result<void> {
      switch (writes_.Pick(8)) {
        case 0:
          return cite::set_rating(held, work, static_cast<std::uint8_t>(writes_.Pick(6)), now);
        case 1:
          return cite::set_trashed(held, work, writes_.Chance(50), now);
        case 2: {
          // Trashed then purged for good, when it is a work at all.
          auto state = held.state();
          if (!state) return std::move(state).error();
          if (!(*state)->works.contains(work)) return {};
          if (auto trashed = cite::set_trashed(held, work, true, now); !trashed) return trashed;
          auto purged = cite::purge_works(held, {work}, now);
          if (!purged) return std::move(purged).error();
          return {};
        }
        case 3:
          return cite::set_note(held, work, std::optional<std::string>("n"), now);
        case 4: {
          auto membership = cite::add_to_collection(held, "C0", work, now);
          if (!membership) return std::move(membership).error();
          return {};
        }
        case 5: {
          auto removed = cite::remove_from_collection(held, "C0", work, now);
          if (!removed) return std::move(removed).error();
          return {};
        }
        case 6: {
          // Two copies of one work, merged.
          Json::object_t fields{{"title", "Same"}, {"DOI", "10.1234/x" + std::to_string(now)}};
          auto a = cite::create_work(held, fields, now);
          if (!a) return std::move(a).error();
          auto b = cite::create_work(held, fields, now);
          if (!b) return std::move(b).error();
          auto merged = cite::merge_duplicates(held, {{*a, *b}}, now);
          if (!merged) return std::move(merged).error();
          return {};
        }
        default: {
          auto batch = cite::Batch::start(held, now);
          if (!batch) return std::move(batch).error();
          for (std::size_t i = 0, n = 1 + writes_.Pick(3); i < n; ++i) {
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

  void ExpectSessionIsFullReplay(cite::Session& session, std::uint64_t now, std::size_t step) {
    auto state = session.state();
    ASSERT_TRUE(state) << state.error().text;
    auto fresh = cite::load_library_state(library_);
    ASSERT_TRUE(fresh);
    ASSERT_TRUE(**state == *fresh) << "step " << step;
    // The clock too, also for a `now` behind the latest stamps.
    for (std::uint64_t at : {now, now - 30, kStart - 1000}) {
      auto clock = session.run([&](cite::HeldLibrary& held) { return held.clock(at); });
      auto expected = cite::library_clock(library_, at);
      ASSERT_TRUE(clock && expected);
      ASSERT_EQ(*clock, *expected) << "step " << step << " at " << at;
    }
  }

  ScratchFolder folder_;
  EnvironmentWithoutPlaces environment_;
  cite::Library library_;
  Writes writes_;
  std::map<std::string, std::string> unfinished_;  // per device, the rest of a cut line
  cite::Hlc stale_clock_;
  // Logs changed behind the writers' backs, after which nothing can be proved
  // unchanged.
  std::uint64_t logs_changed_ = 0;
};

}  // namespace vesk::testing
