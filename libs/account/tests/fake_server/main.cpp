// fake-account-server --port N --state DIR [--lifetime SECONDS] [--token T]
// [--piece BYTES]: the fake account site as a program, for end-to-end and
// manual tests. --token makes T a signed-in token of the account
// person@example.org; --piece limits each sync download. Prints its port,
// then appends one line per request to DIR/requests.jsonl (method, path and
// whether it carried a bearer token), and ends after its lifetime (600 s).
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_account_server.hpp"

int main(int argc, char** argv) {
  vesk::fake::FakeOptions options;
  options.lifetime = std::chrono::seconds(600);
  std::string state;
  std::vector<std::string> tokens;
  std::size_t piece = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--port") == 0) {
      options.port = static_cast<std::uint16_t>(std::stoul(argv[i + 1]));
    } else if (std::strcmp(argv[i], "--state") == 0) {
      state = argv[i + 1];
    } else if (std::strcmp(argv[i], "--token") == 0) {
      tokens.emplace_back(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--piece") == 0) {
      piece = std::stoul(argv[i + 1]);
    } else if (std::strcmp(argv[i], "--lifetime") == 0) {
      options.lifetime = std::chrono::seconds(std::stoul(argv[i + 1]));
    } else {
      std::fprintf(stderr, "fake-account-server: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  if (state.empty() || argc % 2 == 0) {
    std::fprintf(stderr,
                 "usage: fake-account-server --port N --state DIR [--lifetime SECONDS] "
                 "[--token T] [--piece BYTES]\n");
    return 2;
  }
  auto server = vesk::fake::FakeAccountServer::start(options);
  if (!server) {
    std::fprintf(stderr, "fake-account-server: %s\n", server.error().text.c_str());
    return 1;
  }
  for (const auto& token : tokens) {
    (*server)->add_token(token, {{"username", "person@example.org"}, {"name", "Person"}});
  }
  (*server)->set_sync_piece_limit(piece);
  std::mutex mu;
  (*server)->on_request([&](const vesk::fake::RecordedRequest& request) {
    vesk::Json line = {{"method", request.method},
                       {"path", request.path},
                       {"bearer", request.header("authorization").has_value()}};
    std::lock_guard hold(mu);
    std::ofstream(state + "/requests.jsonl", std::ios::app) << line.dump() << "\n";
  });
  std::printf("%u\n", (*server)->port());
  std::fflush(stdout);
  auto end = std::chrono::steady_clock::now() + options.lifetime;
  while (std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  (*server)->stop();
  return 0;
}
