// vesk-sync-probe LIBRARY --site URL --token T: one sync_library of the folder
// LIBRARY with the account at URL, its outcome printed as one JSON line. Each
// process is one device: its device id comes from VESKCITE_STORE. Exit 0 when
// the sync ran (a message may say it stopped short), 1 when it failed, 2 on
// bad usage. A test program, never installed.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <nlohmann/json.hpp>

#include "vesk/account/account_site.hpp"
#include "vesk/cite/store/library.hpp"
#include "vesk/sync/library_sync.hpp"

namespace {

int fail(const std::string& sentence) {
  nlohmann::ordered_json out;
  out["error"] = sentence;
  std::cout << out.dump() << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string folder, site, token;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--site") == 0 && i + 1 < argc) {
      site = argv[++i];
    } else if (std::strcmp(argv[i], "--token") == 0 && i + 1 < argc) {
      token = argv[++i];
    } else if (folder.empty() && argv[i][0] != '-') {
      folder = argv[i];
    } else {
      folder.clear();
      break;
    }
  }
  if (folder.empty() || site.empty() || token.empty()) {
    std::fprintf(stderr, "usage: vesk-sync-probe LIBRARY --site URL --token T\n");
    return 2;
  }
  auto resolved = vesk::account::account_site(vesk::Json(site));
  if (!resolved) return fail(vesk::print_cite_error(resolved.error()));
  auto library = vesk::cite::open_library(folder);
  if (!library) return fail(vesk::print_cite_error(library.error()));
  auto remote = vesk::sync::connect_sync_remote(*resolved, library->id, token);
  if (!remote) return fail(vesk::print_cite_error(remote.error()));
  auto outcome = vesk::sync::sync_library(*library, **remote);
  if (!outcome) return fail(vesk::print_cite_error(outcome.error()));

  nlohmann::ordered_json out;
  out["sent"] = outcome->sent;
  out["received"] = outcome->received;
  out["files_sent"] = outcome->files_sent;
  out["files_received"] = outcome->files_received;
  out["blobs_missing"] = outcome->blobs_missing;
  out["quota_used"] = outcome->quota_used;
  out["quota_limit"] = outcome->quota_limit ? nlohmann::ordered_json(*outcome->quota_limit)
                                            : nlohmann::ordered_json();
  out["message"] =
      outcome->message ? nlohmann::ordered_json(*outcome->message) : nlohmann::ordered_json();
  std::cout << out.dump() << "\n";
  return 0;
}
