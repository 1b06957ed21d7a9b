// One sync of a synthetic library of 10,000 works (about 150,000 log lines from
// two devices, and 100 attached files) into an empty device over loopback,
// beside copying the same bytes from folder to folder; then the sync of one
// new entry on a device that is level.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "cpu_time_reporter.hpp"
#include "fake_account_server.hpp"
#include "synthetic_library.hpp"
#include "vesk/base/sha256.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/sync/library_sync.hpp"

namespace vesk::sync {
namespace {

namespace fs = std::filesystem;
constexpr int kWorks = 10000;
constexpr int kFiles = 100;
// Each attached file is 262,144 bytes, so the 100 files add 26,214,400 bytes (25 MiB) to what both
// the sync and the folder copy must move.
constexpr std::size_t kFileBytes = 256 * 1024;
const std::string kToken = "bench-token";
const std::string kAccount = "bench@example.org";

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The account's copy of the library on the fake server, and its bytes in a
// folder for the copy to compare with.
struct Fixture {
  // The store variable is set, overwriting any earlier value, before any library is written or any
  // sync runs.
  Fixture() : dir(fs::temp_directory_path() / ("vesk-sync-bench-" + std::to_string(getpid()))) {
    ::setenv("VESKCITE_STORE", (dir / "store").c_str(), 1);
    lines = cite::bench::write_synthetic_library(dir / "source", kWorks);
    // A fixed seed makes every run write the same bytes, so the files keep the same SHA-256 names
    // from run to run.
    std::mt19937 random(7);
    cite::bench::LogText attacher("cccccccccccc");
    fs::create_directories(dir / "source" / "blobs");
    for (int i = 0; i < kFiles; ++i) {
      std::string bytes(kFileBytes, '\0');
      for (char& c : bytes) c = static_cast<char>(random());
      // The file is named by its own hash, and the log entry below refers to it by that name.
      std::string name = *sha256_hex(bytes) + ".pdf";
      std::ofstream(dir / "source" / "blobs" / name, std::ios::binary) << bytes;
      // One attachment entry per file, with ids and stamps counted up from i, goes into a third
      // device's log next to the two synthetic ones.
      attacher.add(cite::bench::kStart + i, cite::kAttachment, cite::bench::ulid('A', i), "blob",
                   Json(name));
    }
    attacher.save(dir / "source" / "log");
    // The attachment lines join the count because a full sync is checked against `lines`.
    lines += attacher.count();

    fake::FakeOptions options;
    options.lifetime = std::chrono::seconds(3600);
    options.max_connections = 4096;
    server = std::move(fake::FakeAccountServer::start(options).value());
    server->add_token(kToken, {{"username", kAccount}});
    // This library exists only for its id and its library.json, which every empty device copies so
    // that it matches the server's copy.
    auto made = cite::create_library(dir / "template");
    library_id = made->id;
    // Each log's file stem is its device name, so the server ends up with one log per device.
    for (const auto& entry : fs::directory_iterator(dir / "source" / "log")) {
      std::string device = entry.path().stem().string();
      server->put_sync_log(kAccount, library_id, device, read_all(entry.path()));
    }
    for (const auto& entry : fs::directory_iterator(dir / "source" / "blobs")) {
      server->put_sync_blob(kAccount, library_id, entry.path().filename().string(),
                            read_all(entry.path()));
    }
  }
  ~Fixture() {
    server.reset();
    fs::remove_all(dir);
  }
  // A new empty folder of the library, as a second device would hold it.
  cite::Library empty_device() {
    // The counter gives each device its own folder, device-0, device-1 and so on, so no sync finds
    // another's files.
    fs::path folder = dir / ("device-" + std::to_string(next++));
    fs::create_directories(folder);
    fs::copy_file(dir / "template" / "library.json", folder / "library.json");
    return std::move(cite::open_library(folder).value());
  }
  std::unique_ptr<SyncHttpRemote> remote() {
    return std::move(connect_sync_remote(server->site(), library_id, kToken).value());
  }

  fs::path dir;
  std::size_t lines = 0;
  std::unique_ptr<fake::FakeAccountServer> server;
  std::string library_id;
  int next = 0;
};

Fixture& fixture() {
  static Fixture library;
  return library;
}

void BM_SyncIntoAnEmptyDevice(benchmark::State& state) {
  for (auto _ : state) {
    // Making the folder and connecting are left untimed, so only sync_library is measured.
    state.PauseTiming();
    cite::Library device = fixture().empty_device();
    auto remote = fixture().remote();
    state.ResumeTiming();
    auto outcome = sync_library(device, *remote);
    // A complete sync brings every log line, about 150,000 plus the 100 attachment lines, and all
    // 100 files; anything less stops the benchmark.
    if (!outcome || outcome->received != fixture().lines || outcome->files_received != kFiles) {
      state.SkipWithError(outcome ? "the sync did not bring everything"
                                  : outcome.error().text.c_str());
      break;
    }
    state.PauseTiming();
    // Each device's folder is removed untimed, so repeated runs do not fill the disk.
    fs::remove_all(device.path);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_SyncIntoAnEmptyDevice)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// The peer: the same logs and files copied folder to folder, each flushed.
void BM_CopyTheSameBytes(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    fs::path target = fixture().dir / ("copy-" + std::to_string(n++));
    fs::copy(fixture().dir / "source", target, fs::copy_options::recursive);
    ::sync();
    state.PauseTiming();
    fs::remove_all(target);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_CopyTheSameBytes)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

// A device that is level gets one new entry of another device.
void BM_SyncOneNewEntry(benchmark::State& state) {
  // The first sync runs once before the loop and is not timed; it leaves the device level with the
  // server.
  cite::Library device = fixture().empty_device();
  auto remote = fixture().remote();
  auto first = sync_library(device, *remote);
  if (!first) {
    state.SkipWithError(first.error().text.c_str());
    return;
  }
  std::string log =
      read_all(fixture().dir / "source" / "log" / (cite::bench::kImporter + ".jsonl"));
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new id each time (new0, new1, ...) keeps every appended line a fresh entry, so each sync
    // receives exactly one.
    std::string line = "{\"hlc\":\"x\",\"entity\":\"work\",\"id\":\"new" + std::to_string(n++) +
                       "\",\"field\":\"title\",\"value\":\"A new work\",\"schema\":1}\n";
    // The server's current log for the importer plus the new line is put back as that device's
    // log.
    std::string log =
        *fixture().server->sync_log(kAccount, fixture().library_id, cite::bench::kImporter) + line;
    fixture().server->put_sync_log(kAccount, fixture().library_id, cite::bench::kImporter, log);
    state.ResumeTiming();
    auto outcome = sync_library(device, *remote);
    if (!outcome || outcome->received != 1) {
      // The text is static so that it outlives this block after its pointer is handed over.
      static std::string why;
      why = outcome ? "received " + std::to_string(outcome->received) + " " +
                          outcome->message.value_or("")
                    : outcome.error().text;
      state.SkipWithError(why.c_str());
      break;
    }
  }
}
BENCHMARK(BM_SyncOneNewEntry)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();

}  // namespace
}  // namespace vesk::sync

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vesk::bench::CpuTimeReporter reporter;
  std::printf("library: %d works, %zu log lines, %d files of %zu KiB\n", vesk::sync::kWorks,
              vesk::sync::fixture().lines, vesk::sync::kFiles, vesk::sync::kFileBytes / 1024);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Wall times are used because the sync's work partly happens on the fake server's side.
  double sync = reporter.function_real_times["BM_SyncIntoAnEmptyDevice"];
  double copy = reporter.function_real_times["BM_CopyTheSameBytes"];
  double one = reporter.function_real_times["BM_SyncOneNewEntry"];
  // For example, a 2,000 ms sync beside a 500 ms copy prints 4.0.
  if (sync > 0 && copy > 0) {
    std::printf("sync into an empty device / copy of the same bytes: %.1f\n", sync / copy);
  }
  // Three decimals, since one entry is a small share: 20 ms against 2,000 ms prints 0.010.
  if (one > 0 && sync > 0) std::printf("one new entry / the whole library: %.3f\n", one / sync);
  benchmark::Shutdown();
  return 0;
}
