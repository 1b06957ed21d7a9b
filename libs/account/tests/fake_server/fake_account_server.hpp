#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"

// A fake of the account site for tests: plain HTTP/1.1 (or TLS with a
// self-signed certificate, which a checking client must refuse) on 127.0.0.1
// only, a thread per connection, keep-alive and "Expect: 100-continue". It
// speaks the account API (authorize, token, whoami, destinations, sign-out),
// records every request, and lets a test script any path's answer. It also
// speaks the sync API under /api/sync/ (per account: libraries of device logs
// and blobs, a storage limit) with faults scripted per request. It stops by
// itself once its lifetime is over.
namespace vesk::fake {

struct Reply {
  int status = 200;
  std::string content_type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // Read the request and never answer; the connection is held until the
  // server stops.
  bool hang = false;
  // Announce the whole body's length, send half of it and close.
  bool cut = false;

  static Reply json(int status, const Json& body);
  static Reply html(int status, std::string body);
  static Reply hanging();
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

// A fault of the fake, for the requests that match it: the `skip` first
// matching requests go through, the `times` after them (every one when
// negative) get the fault. Matching requests are counted whether or not a fault
// strikes them.
struct Fault {
  enum class Action {
    Answer,          // `reply` in place of the API's answer; nothing is stored
    Change,          // the API's answer (which stores), altered by `change`
    LoseRequest,     // read about half the body, close; nothing is stored
    StoreThenClose,  // the API stores and answers nothing; the connection closes
    Delay,           // wait `delay`, then the API's answer
  };
  std::string method;     // "GET", "POST"; empty: any
  std::string path_part;  // the request's path holds this ("/log/", "/blob/")
  int skip = 0;
  int times = 1;
  Action action = Action::Answer;
  Reply reply;
  std::function<void(Reply&)> change;
  std::chrono::milliseconds delay{0};
};

struct FakeOptions {
  std::uint16_t port = 0;  // 0: one the system picks
  std::chrono::seconds lifetime{120};
  bool tls = false;
  int max_connections = 64;
};

// Base64url without padding of SHA-256 of `verifier`: the challenge that
// belongs to it.
std::string challenge_for(std::string_view verifier);

class FakeAccountServer {
 public:
  static Result<std::unique_ptr<FakeAccountServer>> start(const FakeOptions& options = {});

  FakeAccountServer(const FakeAccountServer&) = delete;
  FakeAccountServer& operator=(const FakeAccountServer&) = delete;
  ~FakeAccountServer();  // stops and waits for every connection

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>" ("https://..." with TLS).
  std::string site() const;

  // Every later request of `path` gets `reply` instead of the API's answer.
  void script(const std::string& path, Reply reply);
  void unscript(const std::string& path);

  // A token that whoami accepts, answering `account` (an object).
  void add_token(const std::string& token, Json account);
  bool token_valid(const std::string& token) const;
  // What authorize would record: a single-use code for `challenge`.
  std::string issue_code(const std::string& challenge, Json account);
  // Destinations answer 200 {"destinations": list} instead of 404.
  void serve_destinations(Json list);
  // Authorize redirects with ?error=Access+denied.
  void refuse_sign_in(bool refuse);

  // The sync API. An account is the "username" of the token's account, else
  // the token itself.
  void add_fault(Fault fault);
  void clear_faults();
  // Downloads answer at most this many bytes, a log's piece cut after its last
  // line feed (a whole line when none fits). 0: no limit.
  void set_sync_piece_limit(std::size_t bytes);
  // The storage limit of every account; none: no limit, and none reported.
  void set_sync_quota_limit(std::optional<std::uint64_t> limit);
  // A library that the account lists before anything is uploaded to it.
  void seed_library(const std::string& account, const std::string& id, const std::string& name);
  // Puts bytes in the server's copy as they are, unchecked: device ids and blob
  // names of any form, blobs that do not match their names.
  void put_sync_log(const std::string& account, const std::string& library,
                    const std::string& device, std::string bytes);
  void put_sync_blob(const std::string& account, const std::string& library,
                     const std::string& name, std::string bytes);
  std::optional<std::string> sync_log(const std::string& account, const std::string& library,
                                      const std::string& device) const;
  std::optional<std::string> sync_blob(const std::string& account, const std::string& library,
                                       const std::string& name) const;
  // Requests whose method is `method` (any when empty) and path holds `part`.
  int count_matching(std::string_view method, std::string_view part) const;

  int count(std::string_view path) const;
  int total() const;
  std::vector<RecordedRequest> requests() const;
  // Called after each request is recorded (the standalone program writes its
  // state folder from it). Set before the first request.
  void on_request(std::function<void(const RecordedRequest&)> hook);

  void stop();

 private:
  struct Tls;
  FakeAccountServer() = default;
  void serve();
  void connection(int fd);
  Reply answer(const RecordedRequest& request);
  Reply account_api(const RecordedRequest& request);
  Reply sync_api(const RecordedRequest& request);
  // The fault for this request, counting it; none when no fault strikes.
  std::optional<Fault> take_fault(const RecordedRequest& request);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  FakeOptions options_;
  std::unique_ptr<Tls> tls_;
  std::chrono::steady_clock::time_point end_;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mu_;
  std::vector<std::thread> connections_;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, Reply> scripts_;
  std::map<std::string, Json> tokens_;
  struct Code {
    std::string challenge;
    Json account;
  };
  std::map<std::string, Code> codes_;
  std::optional<Json> destinations_;
  bool refuse_sign_in_ = false;
  int next_id_ = 1;
  struct FaultState {
    Fault fault;
    int seen = 0;
  };
  std::vector<FaultState> faults_;
  struct SyncLibrary {
    std::string name;
    std::map<std::string, std::string> logs;
    std::map<std::string, std::string> blobs;     // complete
    std::map<std::string, std::string> partials;  // being uploaded
  };
  // account -> library id -> library
  std::map<std::string, std::map<std::string, SyncLibrary>> sync_;
  std::size_t piece_limit_ = 0;
  std::optional<std::uint64_t> quota_limit_;
  std::function<void(const RecordedRequest&)> hook_;
};

}  // namespace vesk::fake
