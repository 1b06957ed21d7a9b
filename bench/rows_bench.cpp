// The window's calls on an open library, warm, against the same call made from
// a fresh replay of the logs, in the same run: generated libraries of 10,000
// and 50,000 works from two computers. Each call's median and 95th percentile
// of wall time; the kept replies must be the fresh ones byte for byte.
//
// A process's first open is measured apart, each run a fresh process: the
// window's reading ahead on a thread of its own, then the page's
// open_default_library, with the page faults they cost.
//
// Goals at 50,000 works: open ≤ 1 s, the first list after it ≤ 0.3 s,
// list_works ≤ 100 ms, list_trash ≤ 20 ms, list_collections ≤ 10 ms, service
// search ≤ 50 ms, work_detail / set_read / set_favourite ≤ 20 ms, and the
// process's resident memory with the session open ≤ 2.5x the logs' size.

#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "synthetic_library.hpp"
#include "vesk/app/commands/collection_commands.hpp"
#include "vesk/app/commands/library_commands.hpp"
#include "vesk/app/commands/window_commands.hpp"
#include "vesk/app/dispatch/app.hpp"
#include "vesk/app/dispatch/dispatcher.hpp"
#include "vesk/app/rows/kept_rows.hpp"
#include "vesk/app/rows/work_rows.hpp"
#include "vesk/cite/curation/edits.hpp"
#include "vesk/cite/curation/works.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/library_handle.hpp"
#include "vesk/cite/store/session.hpp"
#include "vesk/service/service_library.hpp"
#include "vesk/service/works_search.hpp"

extern char** environ;

namespace vesk::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The median and 95th percentile of one column, in milliseconds.
struct Times {
  double median_ms = 0;
  double p95_ms = 0;
};

// Takes its own copy to sort. With n = 20 it picks indices 10 and 18. With n = 5, (475 + 99) / 100
// - 1 = 4, the slowest. std::min keeps the index below n.
Times summarise(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  const std::size_t n = ms.size();
  return {ms[n / 2], ms[std::min(n - 1, (n * 95 + 99) / 100 - 1)]};
}

// Runs `call` `runs` times; each time in milliseconds.
std::vector<double> time_runs(int runs, const std::function<void(int)>& call) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    call(i);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

// Ends the whole process with status 1, so a wrong reply stops the run instead of being timed.
[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "rows_bench: %s\n", why.c_str());
  std::exit(1);
}

// Only the files directly inside log/ are counted.
std::uintmax_t logs_size(const fs::path& library) {
  std::uintmax_t size = 0;
  for (const auto& file : fs::directory_iterator(library / "log")) size += file.file_size();
  return size;
}

// Reads lines such as "VmRSS:   12345 kB". Skipping the key and its colon leaves "   12345 kB",
// and atol skips the spaces and gives 12345. A key that is never found gives 0.
long status_kb(const char* key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(key)) return std::atol(line.c_str() + std::string_view(key).size() + 1);
  }
  return 0;
}

// A scratch home whose default library is a generated one of `works` works.
struct Home {
  // Points HOME, the XDG directories and the store at subdirectories of the scratch directory
  // before the default library is made, so it is created there. setenv changes the whole process,
  // and processes started with std::system inherit it. The name holds the pid and the work count,
  // so the two sizes get different directories.
  explicit Home(int works)
      : dir(fs::temp_directory_path() /
            ("vesk-rows-bench-" + std::to_string(getpid()) + "-" + std::to_string(works))) {
    fs::create_directories(dir);
    ::setenv("HOME", (dir / "home").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (dir / "state").c_str(), 1);
    ::setenv("VESKCITE_STORE", (dir / "store").c_str(), 1);
    auto made = cite::open_or_create_default_library();
    if (!made) fail(made.error().text);
    library = *made;
    // The generated logs are written into the default library's own path, so the window's open
    // reads them.
    cite::bench::write_synthetic_library(library.path, works);
  }
  ~Home() { fs::remove_all(dir); }
  fs::path dir;
  cite::Library library;
};

// The summary open_default_library answered with before the session kept rows:
// every work's view made to count the works outside the Trash.
std::uint64_t fresh_work_count(const cite::LibraryState& state) {
  std::uint64_t works = 0;
  for (const auto& [id, work] : state.works) {
    if (cite::resolve_work_id(state, id) != id) continue;
    auto view = cite::work_to_csl(state, id);
    if (view && !view->deleted) ++works;
  }
  return works;
}

// The fresh side: a full replay from the logs on every call, written the same way as the kept
// reply, so the two strings can be compared byte for byte.
std::string fresh_list(const cite::Library& library, bool trashed) {
  auto state = cite::load_library_state(library);
  if (!state) fail(state.error().text);
  return vesk::write_lossy_json(app::work_rows_json(app::list_work_rows(*state, trashed)));
}

std::string fresh_collections(const cite::Library& library) {
  auto state = cite::load_library_state(library);
  if (!state) fail(state.error().text);
  app::OrderedJson rows = app::OrderedJson::array();
  for (const app::CollectionRow& row : app::list_collection_rows(*state)) {
    rows.push_back(app::collection_row_json(row));
  }
  return vesk::write_lossy_json(rows);
}

// One printed line. Only the warm median is checked against goal_ms.
struct Row {
  std::string call;
  Times warm;
  Times fresh;
  double goal_ms;
};

class Bench {
 public:
  // Members are built in declaration order, so home_ has set the environment and written the
  // library before app_ and dispatcher_ exist.
  explicit Bench(int works)
      : works_(works), home_(works), dispatcher_(app_, app::window_commands()) {}

  // The reply is caught by the lambda. If dispatch returns without calling it, or the Result holds
  // an error, the bench fails.
  std::string Call(const std::string& name, Json args = Json::object()) {
    std::optional<Result<std::string>> answer;
    app::Call call{name, std::move(args),
                   app::Reply([&](Result<std::string> got) { answer = std::move(got); })};
    if (!dispatcher_.dispatch(call) || !answer) fail("no answer to " + name);
    if (!*answer) fail(name + ": " + answer->error().text);
    return std::move(**answer);
  }

  // Spreads the picked works over the library. For example, with works_ = 10,000 and i = 3, 23,757
  // % 10,000 picks work 3,757.
  std::string Work(int i) const { return cite::bench::ulid('W', (i * 7919) % works_); }
  // A work outside the Trash: the generator trashes those of n % 20 == 1.
  std::string LiveWork(int i) const {
    // For example, n = 21 gives 21 % 20 == 1, so work 22 is used instead.
    int n = (i * 7919) % works_;
    if (n % 20 == 1) ++n;
    return cite::bench::ulid('W', n);
  }

  void Run(int runs, int fresh_runs) {
    const cite::Library& library = home_.library;
    // Pins the app's clock to kStart + works_ * 100 + 1000. The direct edits below use `now`, 1000
    // later.
    app_.fix_clock(cite::bench::kStart + works_ * 100 + 1000);

    // The open and the first list after it, in turns.
    std::vector<double> open_ms, first_ms;
    // Each round closes the library, then times one open and the first list after it, so the two
    // alternate.
    for (int i = 0; i < runs; ++i) {
      {
        // Closed first: a library open already keeps its handle and is not read again.
        auto open = app_.open.lock();
        if (!open) fail(open.error().text);
        (*open)->reset();
      }
      // time_runs with one run gives a single time.
      open_ms.push_back(time_runs(1, [&](int) { Call("open_default_library"); })[0]);
      first_ms.push_back(time_runs(1, [&](int) { Call("list_works"); })[0]);
    }
    // The fresh side of the open: a new Session per run, its state, then the work count the older
    // summary computed.
    rows_.push_back({"open_default_library", summarise(open_ms),
                     summarise(time_runs(fresh_runs,
                                         [&](int) {
                                           cite::Session session(library);
                                           auto state = session.state();
                                           if (!state) fail(state.error().text);
                                           if (fresh_work_count(**state) == 0) fail("no works");
                                         })),
                     1000});
    // What of the open is the replay: a session's first reading, without rows.
    rows_.push_back({"(the open's replay alone)",
                     summarise(time_runs(fresh_runs,
                                         [&](int) {
                                           cite::Session session(library);
                                           if (!session.state()) fail("no state");
                                         })),
                     summarise(time_runs(fresh_runs,
                                         [&](int) {
                                           if (!cite::load_library_state(library)) fail("no state");
                                         })),
                     1000});
    rows_.push_back({"first list_works after open", summarise(first_ms),
                     summarise(time_runs(fresh_runs, [&](int) { fresh_list(library, false); })),
                     300});

    // The replies must be the fresh ones.
    if (Call("list_works") != fresh_list(library, false)) fail("list_works differs");
    // The replies are checked before any timing, so every timed reply is known to match a fresh
    // replay.
    if (Call("list_trash") != fresh_list(library, true)) fail("list_trash differs");
    if (Call("list_collections") != fresh_collections(library)) fail("list_collections differs");

    rows_.push_back({"list_works", summarise(time_runs(runs, [&](int) { Call("list_works"); })),
                     summarise(time_runs(fresh_runs, [&](int) { fresh_list(library, false); })),
                     100});
    rows_.push_back({"list_trash", summarise(time_runs(runs, [&](int) { Call("list_trash"); })),
                     summarise(time_runs(fresh_runs, [&](int) { fresh_list(library, true); })),
                     20});
    rows_.push_back(
        {"list_collections", summarise(time_runs(runs, [&](int) { Call("list_collections"); })),
         summarise(time_runs(fresh_runs, [&](int) { fresh_collections(library); })), 10});
    // Work(i) can pick a work in the Trash, so work_detail is timed on those too.
    rows_.push_back({"work_detail",
                     summarise(time_runs(runs,
                                         [&](int i) {
                                           Call("work_detail", {{"id", Work(i)}});
                                         })),
                     summarise(time_runs(fresh_runs,
                                         [&](int i) {
                                           // Each fresh detail replays the whole library first,
                                           // then builds and writes the detail.
                                           auto state = cite::load_library_state(library);
                                           if (!state) fail(state.error().text);
                                           auto detail = app::work_detail(*state, Work(i));
                                           if (!detail) fail(detail.error().text);
                                           (void)vesk::write_lossy_json(
                                               app::work_detail_json(*detail));
                                         })),
                     20});
    // Stamp for the edits made straight on the library, 1000 after the app's pinned clock.
    const std::uint64_t now = cite::bench::kStart + works_ * 100 + 2000;
    rows_.push_back(
        {"set_read",
         summarise(time_runs(runs,
                             [&](int i) {
                               // Alternates read and unread by parity, so repeated runs keep
                               // changing the state.
                               Call("set_read", {{"id", LiveWork(i)}, {"read", i % 2 == 0}});
                             })),
         summarise(time_runs(fresh_runs,
                             [&](int i) {
                               // This writes to the same library the window's session reads. The
                               // check after the edits shows the session picks these changes up.
                               if (!cite::set_read_state(library, LiveWork(i + 1), i % 2 == 0, now))
                                 fail("set_read_state failed");
                             })),
         20});
    rows_.push_back(
        {"set_favourite",
         summarise(
             time_runs(runs,
                       [&](int i) {
                         Call("set_favourite", {{"id", LiveWork(i)}, {"favourite", i % 2 == 0}});
                       })),
         summarise(time_runs(fresh_runs,
                             [&](int i) {
                               if (!cite::set_favourite(library, LiveWork(i + 1), i % 2 == 1, now))
                                 fail("set_favourite failed");
                             })),
         20});
    // The page lists again after every change: a change, then the three lists.
    rows_.push_back(
        {"set_read, then the three lists",
         summarise(time_runs(runs,
                             [&](int i) {
                               // The warm side repeats the page's pattern: one change, then all
                               // three lists through the dispatcher.
                               Call("set_read", {{"id", LiveWork(i)}, {"read", i % 2 == 1}});
                               Call("list_works");
                               Call("list_trash");
                               Call("list_collections");
                             })),
         summarise(time_runs(fresh_runs,
                             [&](int i) {
                               if (!cite::set_read_state(library, LiveWork(i), i % 2 == 1, now))
                                 fail("set_read_state failed");
                               fresh_list(library, false);
                               fresh_list(library, true);
                               fresh_collections(library);
                             })),
         130});
    // Checked after edits from both paths, the window's and the direct ones, so the kept rows must
    // follow both.
    if (Call("list_works") != fresh_list(library, false)) fail("list_works differs after edits");
    if (Call("list_collections") != fresh_collections(library)) {
      fail("list_collections differs after edits");
    }

    // The service on the window's session, as a Writer document's search reaches it.
    service::ServiceLibrary served([&]() -> Result<cite::Library> { return library; });
    const std::vector<std::map<std::string, std::string>> queries = {
        {{"q", "family12 study"}},
        {{"q", "replay 2003"}},
        {{"q", "nothing-matches-this"}},
        {{"q", ""}}};
    (void)service::handle_works(served, queries[0]);  // the index's first making
    for (const auto& query : queries) {
      // Each query, including the empty one and one that matches nothing, must equal a search over
      // a fresh replay, wrapped as {"works": …}. An answer that is not Json fails.
      auto kept = service::handle_works(served, query);
      auto state = cite::load_library_state(library);
      if (!state) fail(state.error().text);
      const Json* json = std::get_if<Json>(&kept);
      if (json == nullptr ||
          *json != Json::object({{"works", service::search_works(*state, query)}})) {
        fail("service search differs for q=" + query.at("q"));
      }
    }
    rows_.push_back(
        {"service GET /v1/works?q=",
         summarise(time_runs(
             runs,
             [&](int i) { (void)service::handle_works(served, queries[i % queries.size()]); })),
         summarise(time_runs(fresh_runs,
                             [&](int i) {
                               auto state = cite::load_library_state(library);
                               if (!state) fail(state.error().text);
                               (void)service::search_works(*state, queries[i % queries.size()]);
                             })),
         50});
  }

  // Warm times are printed to two decimals and fresh ones to one. A row whose warm median is over
  // its goal is marked "(missed)".
  void Print() const {
    std::printf("\n%d works, logs %.1f MB\n", works_, logs_size(home_.library.path) / 1e6);
    std::printf("%-32s %12s %12s %14s %14s %10s\n", "call", "warm median", "warm p95",
                "fresh median", "fresh p95", "goal");
    for (const Row& row : rows_) {
      std::printf("%-32s %9.2f ms %9.2f ms %11.1f ms %11.1f ms %7.0f ms%s\n", row.call.c_str(),
                  row.warm.median_ms, row.warm.p95_ms, row.fresh.median_ms, row.fresh.p95_ms,
                  row.goal_ms, row.warm.median_ms <= row.goal_ms ? "" : "  (missed)");
    }
  }

  // Lets report_memory pass this library's path to its child process.
  const cite::Library& library() const { return home_.library; }

 private:
  int works_;
  Home home_;
  app::App app_;
  app::Dispatcher dispatcher_;
  std::vector<Row> rows_;
};

// In a process of its own: the resident memory with the library open in the
// window's session, its rows kept, and the service's index on the same session.
int measure_memory(const char* library_dir) {
  // `before` is taken after the library is found but before its handle is opened. window - before
  // is the session with its rows; both - window is the service's index.
  auto library = cite::open_library(library_dir);
  if (!library) fail(library.error().text);
  const long before = status_kb("VmRSS");
  auto handle = cite::open_handle(*library);
  auto rows = app::kept_rows(*handle->hold());
  if (!rows) fail(rows.error().text);
  const long window = status_kb("VmRSS");
  service::ServiceLibrary served([&]() -> Result<cite::Library> { return *library; });
  (void)service::handle_works(served, {{"q", "x"}});
  const long both = status_kb("VmRSS");
  // Three kB figures, separated by spaces, for report_memory to read back.
  std::printf("%ld %ld %ld\n", before, window, both);
  return 0;
}

// In a process of its own, as the window starts: the default library read
// ahead on another thread, then the page's open. Prints both times in
// milliseconds, the page faults and the peak resident memory in kB.
int measure_first_open() {
  // The read-ahead thread is joined before the open is dispatched, so the two times follow each
  // other and do not overlap.
  const auto start = Clock::now();
  app::App app;
  std::thread([&] { app::read_default_library_ahead(app); }).join();
  const auto read = Clock::now();
  app::Dispatcher dispatcher(app, app::window_commands());
  bool answered = false;
  // `answered` is true only for a reply without an error.
  app::Call call{"open_default_library", Json::object(),
                 app::Reply([&](Result<std::string> got) { answered = static_cast<bool>(got); })};
  if (!dispatcher.dispatch(call) || !answered) fail("no answer to open_default_library");
  const auto opened = Clock::now();
  rusage usage{};
  // ru_minflt counts minor page faults, and ru_maxrss is the peak resident size in kilobytes on
  // Linux.
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%.3f %.3f %ld %ld\n",
              std::chrono::duration<double, std::milli>(read - start).count(),
              std::chrono::duration<double, std::milli>(opened - read).count(), usage.ru_minflt,
              usage.ru_maxrss);
  return 0;
}

// Runs measure_first_open `runs` times, each in a fresh process.
void report_first_open(const char* self, int runs) {
  const std::string out =
      (fs::temp_directory_path() / ("vesk-rows-first-" + std::to_string(getpid()))).string();
  // The child's output goes to a file named with this process's pid. The child inherits the HOME
  // and XDG settings, so it opens this bench's default library.
  const std::string command = "'" + std::string(self) + "' --first-open > '" + out + "'";
  std::vector<double> read_ms, open_ms, total_ms, faults, peak_mb;
  for (int i = 0; i < runs; ++i) {
    if (std::system(command.c_str()) != 0) fail("the first-open run failed");
    double read = 0, open = 0;
    long minflt = 0, maxrss = 0;
    // The four numbers are read in the order measure_first_open prints them.
    std::ifstream(out) >> read >> open >> minflt >> maxrss;
    read_ms.push_back(read);
    open_ms.push_back(open);
    total_ms.push_back(read + open);
    faults.push_back(static_cast<double>(minflt));
    // Kilobytes divided by 1e3 give MB.
    peak_mb.push_back(static_cast<double>(maxrss) / 1e3);
  }
  fs::remove(out);
  // Faults and peak memory use the same summary; their median is read from median_ms.
  const Times read = summarise(read_ms), open = summarise(open_ms), total = summarise(total_ms);
  std::printf(
      "first open in a fresh process (%d runs): read ahead %.0f ms (p95 %.0f), then "
      "open_default_library %.1f ms (p95 %.1f); in all %.0f ms (p95 %.0f; goal ≤ 1000 ms at "
      "50,000 works); %.0f page faults, peak %.0f MB (medians)\n",
      runs, read.median_ms, read.p95_ms, open.median_ms, open.p95_ms, total.median_ms, total.p95_ms,
      summarise(faults).median_ms, summarise(peak_mb).median_ms);
}

void report_memory(const char* self, const cite::Library& library) {
  const std::string out =
      (fs::temp_directory_path() / ("vesk-rows-rss-" + std::to_string(getpid()))).string();
  const std::string command =
      "'" + std::string(self) + "' --memory '" + library.path.string() + "' > '" + out + "'";
  if (std::system(command.c_str()) != 0) fail("the memory run failed");
  long before = 0, window = 0, both = 0;
  std::ifstream(out) >> before >> window >> both;
  fs::remove(out);
  // For example, a difference of 50,000 kB is 50 MB. Against 25 MB of logs that gives 2.00x,
  // within the 2.5x goal.
  const double logs_mb = logs_size(library.path) / 1e6;
  std::printf(
      "resident memory: %.1f MB for the window's session with its rows (%.2fx the logs' "
      "%.1f MB; goal ≤ 2.5x), %.1f MB more for the service's index on that session\n",
      (window - before) / 1e3, (window - before) / 1e3 / logs_mb, logs_mb, (both - window) / 1e3);
}

}  // namespace
}  // namespace vesk::bench

int main(int argc, char** argv) {
  using vesk::bench::Bench;
  // The child modes are handled before any Bench, so a child process neither generates nor deletes
  // a library.
  if (argc == 3 && std::string_view(argv[1]) == "--memory") {
    return vesk::bench::measure_memory(argv[2]);
  }
  if (argc == 2 && std::string_view(argv[1]) == "--first-open") {
    return vesk::bench::measure_first_open();
  }
  // The warm runs, 20 unless given. Fresh runs are fewer: 10 at 10,000 works and 5 at 50,000.
  const int runs = argc > 1 ? std::atoi(argv[1]) : 20;
  for (int works : {10000, 50000}) {
    Bench bench(works);
    bench.Run(runs, works > 10000 ? 5 : 10);
    bench.Print();
    // Run while `bench` still holds its Home, so the library the child opens still exists. There
    // are 20 fresh processes at 10,000 works and 10 at 50,000.
    vesk::bench::report_first_open(argv[0], works > 10000 ? 10 : 20);
    // Memory is measured only for the larger library.
    if (works == 50000) vesk::bench::report_memory(argv[0], bench.library());
  }
  return 0;
}
