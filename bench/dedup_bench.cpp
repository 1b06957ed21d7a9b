// Duplicate detection on synthetic libraries with a realistic share of
// near-duplicates, against its peers in the same run: replaying the same
// library (which every search for duplicates pays first) and comparing every
// two titles (what the blocking by first author saves). The libraries grow from
// 2,500 to 20,000 works, so the times show how the cost grows. Then the
// window's list_duplicates on an open library of 10,000 and 50,000 works, one
// in five copied (as the page benchmark has it), warm on its session beside the
// same reply made from a fresh replay of the logs.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cpu_time_reporter.hpp"
#include "synthetic_library.hpp"
#include "vesk/app/commands/duplicate_commands.hpp"
#include "vesk/app/commands/window_commands.hpp"
#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/dispatch/dispatcher.hpp"
#include "vesk/cite/curation/dedup.hpp"
#include "vesk/cite/curation/identity.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/cite/store/replay.hpp"

namespace vesk::cite {
namespace {

const std::string kDevice = "aaaaaaaaaaaa";
constexpr std::uint64_t kStart = 1709625600000;  // 2024-03-05

// Pseudo-words from syllables: enough distinct title words and surnames.
std::string pseudo_word(std::size_t n, std::size_t syllables) {
  static const char* const kSyllables[] = {"ka", "lo",  "mi",  "ner", "ta", "vos", "ri",  "pel",
                                           "da", "sun", "gre", "fi",  "ho", "zan", "qui", "bel"};
  std::string word;
  for (std::size_t s = 0; s < syllables; ++s) {
    word += kSyllables[n % 16];
    n /= 16;
  }
  return word;
}

// Draws 0..n-1 with weights 1/(k + offset): a few very common values and a long tail.
class Skewed {
 public:
  Skewed(std::size_t n, double offset) {
    std::vector<double> weights(n);
    for (std::size_t k = 0; k < n; ++k) weights[k] = 1.0 / (static_cast<double>(k) + offset);
    pick_ = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
  }
  std::size_t operator()(std::mt19937& random) { return pick_(random); }

 private:
  std::discrete_distribution<std::size_t> pick_;
};

// The works of a library as an importer writes them. About 8% of the works
// are second copies of an earlier one: imported again, with the title written
// another way, as a preprint, or with the author's name accented differently.
// First authors follow the skew of real surnames (the commonest about 1% of
// all works), so a large library has large title blocks.
class SyntheticLibrary {
 public:
  explicit SyntheticLibrary(int works) : random_(works) {
    for (int n = 0; n < works; ++n) add_work(n);
  }
  const std::vector<Entry>& entries() const { return entries_; }
  const std::vector<std::string>& titles() const { return titles_; }

 private:
  std::string title() {
    static const char* const kStop[] = {"the", "of", "a", "on", "in", "and", "for", "with"};
    std::uniform_int_distribution<int> length(4, 13);
    std::uniform_int_distribution<int> stop(0, 7);
    std::string text;
    for (int w = 0, n = length(random_); w < n; ++w) {
      if (!text.empty()) text += ' ';
      text += random_() % 10 < 3 ? kStop[stop(random_)] : pseudo_word(words_(random_), 3);
      if (w == 0) text[0] = static_cast<char>(text[0] - 'a' + 'A');
    }
    return text;
  }

  Json person() {
    return {{"family", pseudo_word(surnames_(random_), 2) + "son"},
            {"given", pseudo_word(random_() % 256, 1)}};
  }

  Json original(int n) {
    static const char* const kTypes[] = {"article-journal",  "article-journal",
                                         "article-journal",  "article-journal",
                                         "paper-conference", "book",
                                         "chapter",          "report"};
    std::string type = kTypes[random_() % 8];
    Json authors = Json::array();
    for (int a = 0, count = 1 + static_cast<int>(random_() % 5); a < count; ++a) {
      authors.push_back(person());
    }
    Json item = {{"type", type},
                 {"title", title()},
                 {"author", authors},
                 {"issued", {{"date-parts", {{1970 + static_cast<int>(random_() % 55)}}}}},
                 {"date-added", "2024-03-05T00:00:00Z"}};
    if ((type == "article-journal" || type == "paper-conference") && random_() % 4 != 0) {
      item["DOI"] = "10." + std::to_string(1000 + random_() % 9000) + "/s" + std::to_string(n);
    }
    if (type == "book" || type == "chapter") {
      item["ISBN"] = "0-" + std::to_string(100000000 + random_() % 899999999);
    }
    if (type == "article-journal" && random_() % 10 == 0) {
      item["number"] = "arXiv:" + std::to_string(1000 + n % 9000) + "." +
                       std::to_string(10000 + n) + "v" + std::to_string(1 + n % 3);
    }
    if (type == "report") item["number"] = std::to_string(2000 + n % 25) + "-" + std::to_string(n);
    return item;
  }

  // A second copy of an earlier work.
  Json copy_of(const Json& first) {
    Json item = first;
    std::string title = item["title"];
    switch (random_() % 4) {
      case 0:  // imported again
        break;
      case 1:  // the title written another way
        for (char& c : title) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        item["title"] = title + (random_() % 2 ? ": a review" : ".");
        if (random_() % 2) item.erase("DOI");
        break;
      case 2:  // its preprint
        item["type"] = "article";
        item.erase("DOI");
        item["number"] = "arXiv:2101." + std::to_string(10000 + random_() % 89999);
        item["title"] = title.substr(0, title.rfind(' '));
        break;
      default: {  // the first author's name accented
        std::string family = item["author"][0]["family"];
        item["author"][0]["family"] = "\xC3\x89" + family.substr(1);  // É
        break;
      }
    }
    item["date-added"] = "2024-04-01T00:00:00Z";
    return item;
  }

  void add_work(int n) {
    char id[27];
    std::snprintf(id, sizeof id, "01HR%022d", n);
    Json item = !originals_.empty() && random_() % 100 < 8
                    ? copy_of(originals_[random_() % originals_.size()])
                    : original(n);
    if (item["type"] != "article" && originals_.size() < 100000) originals_.push_back(item);
    titles_.push_back(item["title"]);
    auto keys = identity_keys(item.get<Json::object_t>());
    item["keys"] = keys_to_json(keys);
    for (auto& [field, value] : item.items()) {
      clock_ = tick(clock_, kStart + static_cast<std::uint64_t>(n) * 10);
      entries_.push_back(new_entry(clock_, kWork, id, field, value));
    }
  }

  std::mt19937 random_;
  Skewed words_{5000, 5.0};
  Skewed surnames_{50000, 10.0};
  std::vector<Json> originals_;
  std::vector<std::string> titles_;
  std::vector<Entry> entries_;
  Hlc clock_{kDevice, 0, 0};
};

const SyntheticLibrary& library(int works) {
  static std::map<int, SyntheticLibrary> libraries;
  auto it = libraries.find(works);
  if (it == libraries.end()) it = libraries.try_emplace(works, works).first;
  return it->second;
}

const LibraryState& state_of(int works) {
  static std::map<int, LibraryState> states;
  auto it = states.find(works);
  if (it == states.end())
    it = states.emplace(works, replay_entries(library(works).entries())).first;
  return it->second;
}

void BM_FindDuplicates(benchmark::State& state) {
  const int works = static_cast<int>(state.range(0));
  const LibraryState& replayed = state_of(works);
  std::size_t pairs = 0, strong = 0;
  for (auto _ : state) {
    std::vector<FoundPair> found = find_duplicates(replayed);
    pairs = found.size();
    strong = 0;
    for (const FoundPair& pair : found) strong += pair.strong;
    benchmark::DoNotOptimize(found);
  }
  state.counters["pairs"] = static_cast<double>(pairs);
  state.counters["strong"] = static_cast<double>(strong);
}
// On a shared machine the fastest of a few runs is the steadiest figure.
double fastest(const std::vector<double>& times) {
  return *std::min_element(times.begin(), times.end());
}

BENCHMARK(BM_FindDuplicates)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly();

// The replay of the same library, which a search for duplicates follows.
void BM_ReplayEntries(benchmark::State& state) {
  const auto& entries = library(static_cast<int>(state.range(0))).entries();
  for (auto _ : state) {
    LibraryState replayed = replay_entries(entries);
    benchmark::DoNotOptimize(replayed);
  }
  state.counters["entries"] = static_cast<double>(entries.size());
}
BENCHMARK(BM_ReplayEntries)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly();

// Every two titles of the library compared, without blocks.
void BM_CompareAllTitles(benchmark::State& state) {
  const auto& titles = library(static_cast<int>(state.range(0))).titles();
  for (auto _ : state) {
    std::size_t near = 0;
    for (std::size_t i = 0; i < titles.size(); ++i) {
      for (std::size_t j = i + 1; j < titles.size(); ++j) {
        near += title_similarity(titles[i], titles[j]) >= kNearTitleSimilarity;
      }
    }
    benchmark::DoNotOptimize(near);
  }
}
BENCHMARK(BM_CompareAllTitles)->Arg(2500)->Unit(benchmark::kMillisecond)->Iterations(1);

// A library on disk of `works` works and a fifth as many copies, open in the
// window's session.
class OpenLibrary {
 public:
  explicit OpenLibrary(int works)
      : dir_(std::filesystem::temp_directory_path() /
             ("vesk-dedup-bench-" + std::to_string(getpid()) + "-" + std::to_string(works))),
        dispatcher_(app_, app::window_commands()) {
    auto made = create_library(dir_);
    if (!made) fail(made.error().text);
    library_ = *made;
    bench::write_synthetic_library(dir_, works);
    bench::write_synthetic_copies(dir_, works / 5);
    auto open = app_.open.lock();
    if (!open) fail(open.error().text);
    (*open)->emplace(library_);
  }
  ~OpenLibrary() { std::filesystem::remove_all(dir_); }

  std::string Call(const std::string& name) {
    std::optional<Result<std::string>> answer;
    app::Call call{name, Json::object(),
                   app::Reply([&](Result<std::string> got) { answer = std::move(got); })};
    if (!dispatcher_.dispatch(call) || !answer) fail("no answer to " + name);
    if (!*answer) fail(name + ": " + answer->error().text);
    return std::move(**answer);
  }

  // The reply made afresh: the logs replayed, every pair found and written.
  std::string Fresh() const {
    auto state = load_library_state(library_);
    if (!state) fail(state.error().text);
    app::OrderedJson pairs = app::OrderedJson::array();
    for (const app::DuplicatePair& pair : app::list_duplicate_pairs(*state)) {
      pairs.push_back(app::duplicate_pair_json(pair));
    }
    return write_lossy_json(pairs);
  }

 private:
  [[noreturn]] static void fail(const std::string& why) {
    std::fprintf(stderr, "dedup_bench: %s\n", why.c_str());
    std::exit(1);
  }

  std::filesystem::path dir_;
  Library library_;
  app::App app_;
  app::Dispatcher dispatcher_;
};

OpenLibrary& open_library(int works) {
  static std::map<int, std::unique_ptr<OpenLibrary>> open;
  auto& kept = open[works];
  if (!kept) {
    kept = std::make_unique<OpenLibrary>(works);
    // The first list writes the keys the generator left stale; the page's
    // first refresh does the same before the view is shown.
    kept->Call("list_duplicates");
    if (kept->Call("list_duplicates") != kept->Fresh()) {
      std::fprintf(stderr, "dedup_bench: list_duplicates differs from a fresh listing\n");
      std::exit(1);
    }
  }
  return *kept;
}

// The reply as the page gets it when the Duplicates view is shown.
void BM_ListDuplicates(benchmark::State& state) {
  OpenLibrary& library = open_library(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) bytes = library.Call("list_duplicates").size();
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_ListDuplicates)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly();

// Its peer: the same reply from the logs replayed afresh.
void BM_ListDuplicatesAfresh(benchmark::State& state) {
  OpenLibrary& library = open_library(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(library.Fresh());
}
BENCHMARK(BM_ListDuplicatesAfresh)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(3)
    ->ComputeStatistics("min", fastest)
    ->ReportAggregatesOnly();

// The most works one folded first author has: the largest title block.
std::size_t largest_block(const LibraryState& state) {
  std::map<std::string, std::size_t> blocks;
  std::size_t largest = 0;
  for (const auto& [id, work] : state.works) {
    auto authors = entity_field(work, "author");
    if (!authors || !authors->is_array() || authors->empty()) continue;
    if (auto name = first_author_name(authors->front())) {
      largest = std::max(largest, ++blocks[fold_text(*name)]);
    }
  }
  return largest;
}

}  // namespace
}  // namespace vesk::cite

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vesk::bench::CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto& t = reporter.times;
  double small = t["BM_FindDuplicates/2500/repeats:5_min"],
         mid = t["BM_FindDuplicates/10000/repeats:5_min"];
  double large = t["BM_FindDuplicates/20000/repeats:5_min"],
         replay = t["BM_ReplayEntries/10000/repeats:5_min"];
  double all = t["BM_CompareAllTitles/2500/iterations:1"];
  if (mid > 0 && replay > 0) {
    std::printf("find_duplicates / replay_entries at 10,000 works: %.2f\n", mid / replay);
  }
  if (small > 0 && large > 0) {
    std::printf("time per work at 20,000 / at 2,500 works: %.2f (1 is linear, 8 quadratic)\n",
                (large / 20000) / (small / 2500));
  }
  for (int works : {2500, 20000}) {
    std::printf("largest first-author block at %d works: %zu\n", works,
                vesk::cite::largest_block(vesk::cite::state_of(works)));
  }
  if (small > 0 && all > 0) {
    std::printf("comparing all titles / find_duplicates at 2,500 works: %.0f\n", all / small);
  }
  double kept = t["BM_ListDuplicates/50000/iterations:3/repeats:3_min"],
         afresh = t["BM_ListDuplicatesAfresh/50000/iterations:1/repeats:3_min"];
  if (kept > 0 && afresh > 0) {
    std::printf("list_duplicates at 50,000 works: %.0f ms kept, %.0f ms afresh (CPU)\n", kept,
                afresh);
  }
  benchmark::Shutdown();
  return 0;
}
