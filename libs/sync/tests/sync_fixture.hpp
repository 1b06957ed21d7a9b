#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fake_account_server.hpp"
#include "vesk/base/sha256.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/cite/store/log.hpp"
#include "vesk/sync/library_sync.hpp"
#include "vesk/sync/sync_remote.hpp"
#include "vesk/testing/environment.hpp"
#include "vesk/testing/scratch_folder.hpp"

// A library folder on this computer and the fake account site on loopback,
// signed in as one account, for the tests of the sync.
namespace vesk::sync::testing {

using vesk::testing::ReadBytes;
using vesk::testing::WriteBytes;
namespace fs = std::filesystem;

inline const std::string kToken = "token-of-the-test";
inline const std::string kAccount = "person@example.org";
inline const std::string kOther = "0123456789ab";  // another device
inline const std::string kHost = "account.veskoffice.org";
inline const std::string kSafe =
    " Your library is safe on this computer; sync tries again shortly.";

// The blob name of `bytes` with extension `ext`.
inline std::string BlobName(std::string_view bytes, const std::string& ext = "pdf") {
  return *sha256_hex(bytes) + "." + ext;
}

// `count` lines "line N ..." of `width` bytes each, line feed included.
inline std::string Lines(std::size_t count, std::size_t width = 40, std::size_t first = 0) {
  std::string out;
  for (std::size_t i = first; i < first + count; ++i) {
    std::string line = "line " + std::to_string(i) + " ";
    line.resize(width - 1, 'x');
    out += line + "\n";
  }
  return out;
}

// `count` log entries of `device`, a work's title each, in lines of `width`
// bytes (at least 128), line feed included: what another computer's log
// holds, which a sync takes in only when its lines are entries.
inline std::string EntryLines(const std::string& device, std::size_t count, std::size_t width = 128,
                              std::size_t first = 0) {
  std::string out;
  for (std::size_t i = first; i < first + count; ++i) {
    auto line = [&](const std::string& title) {
      std::string text;
      EXPECT_TRUE(cite::append_entry_line(
          text, cite::new_entry(cite::Hlc{device, 1000 + i, 0}, cite::kWork,
                                "W" + std::to_string(i), "title", Json(title))));
      return text;
    };
    const std::size_t bare = line("").size();
    EXPECT_GE(width, bare);
    out += line(std::string(width > bare ? width - bare : 0, 'x'));
  }
  return out;
}

// The log line of a live attachment `id` of blob `blob`, stamped by `device`.
inline std::string AttachmentLine(const std::string& device, std::uint64_t ms,
                                  const std::string& id, const std::string& blob) {
  std::string out;
  EXPECT_TRUE(cite::append_entry_line(
      out, cite::new_entry(cite::Hlc{device, ms, 0}, cite::kAttachment, id, "blob", Json(blob))));
  return out;
}

class SyncTest : public ::testing::Test {
 protected:
  SyncTest() {
    env_.Set("VESKCITE_STORE", (dir_ / "store").string());
    env_.Set("VESKCITE_DATA", (dir_ / "data").string());
    fake::FakeOptions options;
    options.lifetime = std::chrono::seconds(120);
    auto started = fake::FakeAccountServer::start(options);
    EXPECT_TRUE(started.ok());
    if (started) server_ = std::move(started).value();
    server_->add_token(kToken, {{"username", kAccount}, {"name", "Person"}});
    auto created = cite::create_library(dir_ / "lib");
    EXPECT_TRUE(created.ok());
    if (created) library_ = std::move(created).value();
  }

  // A remote of the library, its requests limited to `whole`.
  std::unique_ptr<SyncHttpRemote> Remote(
      std::chrono::milliseconds whole = std::chrono::seconds(10)) {
    account::HttpLimits limits = sync_http_limits();
    limits.whole = whole;
    auto remote = connect_sync_remote(server_->site(), library_.id, kToken, limits);
    EXPECT_TRUE(remote.ok());
    return remote ? std::move(remote).value() : nullptr;
  }
  Result<SyncOutcome> Sync(std::size_t chunk = kSyncChunk) {
    auto remote = Remote();
    return sync_library_in_chunks(library_, *remote, chunk);
  }
  // The sync's outcome, failing the test when it failed.
  SyncOutcome SyncOk(std::size_t chunk = kSyncChunk) {
    auto outcome = Sync(chunk);
    EXPECT_TRUE(outcome.ok()) << (outcome ? "" : outcome.error().text);
    return outcome ? *outcome : SyncOutcome{};
  }
  // The sentence of a sync that must fail.
  std::string SyncError(std::size_t chunk = kSyncChunk) {
    auto outcome = Sync(chunk);
    EXPECT_FALSE(outcome.ok());
    return outcome ? "" : outcome.error().text;
  }

  fs::path LogFile(const std::string& device) const {
    return library_.path / "log" / (device + ".jsonl");
  }
  fs::path OwnLog() const { return LogFile(library_.device); }
  fs::path BlobFile(const std::string& name) const { return library_.path / "blobs" / name; }
  std::string ServerLog(const std::string& device) const {
    return server_->sync_log(kAccount, library_.id, device).value_or("<none>");
  }
  void PutServerLog(const std::string& device, std::string bytes) {
    server_->put_sync_log(kAccount, library_.id, device, std::move(bytes));
  }
  void PutServerBlob(const std::string& name, std::string bytes) {
    server_->put_sync_blob(kAccount, library_.id, name, std::move(bytes));
  }
  // Bodies of the requests whose path holds `part`, in order.
  std::vector<fake::RecordedRequest> Requests(std::string_view method,
                                              std::string_view part) const {
    std::vector<fake::RecordedRequest> out;
    for (auto& request : server_->requests()) {
      if (request.method == method && request.path.find(part) != std::string::npos) {
        out.push_back(request);
      }
    }
    return out;
  }
  // Records in this computer's log a live attachment of `blob`.
  void AttachHere(const std::string& blob) {
    std::string log = fs::exists(OwnLog()) ? ReadBytes(OwnLog()) : "";
    WriteBytes(OwnLog(), log + AttachmentLine(library_.device, 1000 + log.size(),
                                              "att" + std::to_string(log.size()), blob));
  }
  // Files in the blobs folder, temporary ones included.
  std::vector<std::string> BlobFolder() const {
    return vesk::testing::FileNames(library_.path / "blobs");
  }
  std::string LibPath(const std::string& rest = "") const {
    return "/api/sync/" + library_.id + "/" + rest;
  }

  vesk::testing::EnvironmentWithoutPlaces env_;
  vesk::testing::ScratchFolder dir_;
  std::unique_ptr<fake::FakeAccountServer> server_;
  cite::Library library_;
};

}  // namespace vesk::sync::testing
