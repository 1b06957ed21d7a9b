/*
 * Runs a loopback HTTP/1.1 test server, optionally over TLS with a freshly made self-signed
 * certificate, that records each request and answers it from a scripted reply, a fault or a
 * built-in account API. start binds the socket and launches an acceptor thread running serve,
 * which starts one thread per connection running connection. That thread parses requests off a
 * Stream, asks take_fault and answer for the reply and writes it back. The maps and lists that
 * tests and connection threads share are guarded by mu_, while stopping_ and end_ let every loop
 * notice shutdown within one kTick. stop joins the acceptor before the connection threads, so no
 * new thread is added while they are being joined.
 */
#include "fake_account_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "vesk/account/http_client.hpp"
#include "vesk/base/sha256.hpp"

namespace vesk::fake {
namespace {

using Clock = std::chrono::steady_clock;
// Every poll waits at most this long, so a stop or the end of the lifetime is noticed within about
// 100 ms.
constexpr auto kTick = std::chrono::milliseconds(100);
// A connection that gets no complete request within this time, counted from when it opened or from
// its last reply, is dropped by fill.
constexpr auto kIdle = std::chrono::seconds(10);

// Lower-cases ASCII only; used for header names and for the values compared with "close" and
// "100-continue".
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Base64url without padding: each full 3-byte group gives 4 digits, a trailing single byte gives 2
// and a trailing pair gives 3. A 32-byte SHA-256 digest gives 10 groups (40 digits) plus 3, so 43
// digits, the length authorize demands of a challenge.
std::string base64url(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < size; i += 3) {
    // Packs the three bytes into 24 bits, which the loop reads as four 6-bit indexes from the top.
    unsigned v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    for (int s = 18; s >= 0; s -= 6) out += kDigits[(v >> s) & 63];
  }
  if (size - i == 1) {
    unsigned v = data[i] << 16;
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
  } else if (size - i == 2) {
    unsigned v = (data[i] << 16) | (data[i + 1] << 8);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += kDigits[(v >> 6) & 63];
  }
  return out;
}

// 18 bytes are a multiple of 3, so the text is always exactly 24 digits; codes and tokens come
// from here.
std::string random_text() {
  unsigned char bytes[18];
  std::FILE* f = std::fopen("/dev/urandom", "rb");
  // Any failure to read the random device aborts the process instead of handing out a predictable
  // code or token.
  if (!f || std::fread(bytes, 1, sizeof bytes, f) != sizeof bytes) std::abort();
  std::fclose(f);
  return base64url(bytes, sizeof bytes);
}

// Decodes form-style query text: '+' becomes a space and "%XX" becomes the byte with that hex
// value; every other character is copied unchanged.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Keeps letters, digits, '-', '_', '.' and '~'; every other byte becomes "%XX" in upper-case hex,
// so "a b" becomes "a%20b".
std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// Splits on '&' and each pair on its first '='. A pair without '=' maps to an empty value, and a
// repeated name keeps its last value, so "a=1&b&a=2" gives a -> "2" and b -> "".
std::map<std::string, std::string> query_members(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    out[percent_decode(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1));
    // Checked before removing the prefix, so the last pair (with no '&' after it) ends the loop.
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// One accepted connection, plain or TLS, read with short waits so that a
// stopping server is noticed.
class Stream {
 public:
  // Takes ownership of both the socket and the SSL object; the destructor shuts down TLS and
  // closes the socket.
  Stream(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Stream() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    ::close(fd_);
  }
  // >0 bytes read, 0 end of stream or failure, -1 nothing yet.
  long read_some(char* out, std::size_t size) {
    // Bytes OpenSSL has already decrypted do not make the socket readable, so the poll is skipped
    // while any are pending; otherwise the read would wait for data that has already arrived.
    if (!ssl_ || SSL_pending(ssl_) == 0) {
      pollfd p{fd_, POLLIN, 0};
      int n = ::poll(&p, 1, static_cast<int>(kTick.count()));
      if (n == 0) return -1;
      if (n < 0) return errno == EINTR ? -1 : 0;
    }
    if (ssl_) {
      int got = SSL_read(ssl_, out, static_cast<int>(size));
      // WANT_READ means only part of a TLS record has arrived; it is reported as nothing yet, so
      // the caller polls again.
      if (got <= 0) return SSL_get_error(ssl_, got) == SSL_ERROR_WANT_READ ? -1 : 0;
      return got;
    }
    ssize_t got = ::recv(fd_, out, size, 0);
    // Every other error collapses into 0, which callers treat like the peer closing.
    if (got < 0) return errno == EINTR || errno == EAGAIN ? -1 : 0;
    return got;
  }
  // Loops because both send and SSL_write may take fewer bytes than offered. MSG_NOSIGNAL stops a
  // closed peer from raising SIGPIPE on the plain path. Returns false on the first failed or
  // zero-byte write.
  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      long sent = ssl_ ? SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()))
                       : ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

}  // namespace

// Holds the TLS context so it is freed with the server. Its presence also makes site report https
// and makes connection run a handshake.
struct FakeAccountServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

Reply Reply::json(int status, const Json& body) {
  Reply reply;
  reply.status = status;
  reply.body = body.dump();
  return reply;
}

Reply Reply::html(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.content_type = "text/html";
  reply.body = std::move(body);
  return reply;
}

// Only the hang flag matters; the status and body are never sent.
Reply Reply::hanging() {
  Reply reply;
  reply.hang = true;
  return reply;
}

// Compares names exactly, and recorded names are lower case, so callers must pass lower-case names
// such as "authorization". Returns the first match.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// Returns an empty string if hashing fails, and no 43-digit challenge can equal that.
std::string challenge_for(std::string_view verifier) {
  auto digest = sha256(verifier);
  return digest ? base64url(digest->data(), digest->size()) : std::string();
}

// Fails before any socket is opened if the certificate or TLS context cannot be made. The lifetime
// clock starts only once the socket listens.
Result<std::unique_ptr<FakeAccountServer>> FakeAccountServer::start(const FakeOptions& options) {
  std::unique_ptr<FakeAccountServer> server(new FakeAccountServer());
  server->options_ = options;
  if (options.tls) {
    // A certificate that nobody trusts: a checking client must refuse it.
    server->tls_ = std::make_unique<Tls>();
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    if (!key || !cert) return CiteError::message("The fake server could not make a certificate.");
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    // Valid from now for 3600 seconds.
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer equals subject, so the certificate is self-signed.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
    server->tls_->ctx = SSL_CTX_new(TLS_server_method());
    bool ok = server->tls_->ctx && SSL_CTX_use_certificate(server->tls_->ctx, cert) == 1 &&
              SSL_CTX_use_PrivateKey(server->tls_->ctx, key) == 1;
    // The local certificate and key are freed on both the success and the failure path.
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!ok) return CiteError::message("The fake server could not set up TLS.");
  }

  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return CiteError::io(std::strerror(errno));
  // SO_REUSEADDR lets a fixed port be bound again right after an earlier server on it has closed.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // Binds only the loopback address, so other hosts cannot reach the server.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(options.port);
  socklen_t len = sizeof addr;
  // getsockname reads back the port actually bound, which turns port 0 into the number the system
  // chose.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // errno is copied before close, which may change it.
    std::string why = std::strerror(errno);
    ::close(fd);
    return CiteError::io(why);
  }
  server->listen_fd_ = fd;
  server->port_ = ntohs(addr.sin_port);
  server->end_ = Clock::now() + options.lifetime;
  // Started last, once listen_fd_, port_ and end_ are set, because serve reads them without the
  // lock.
  server->acceptor_ = std::thread([s = server.get()] { s->serve(); });
  return server;
}

// Stopping first joins every thread that uses this object's members before those members are
// destroyed.
FakeAccountServer::~FakeAccountServer() { stop(); }

void FakeAccountServer::stop() {
  stopping_ = true;
  // Joining the acceptor first guarantees that connections_ no longer grows.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard hold(mu_);
    // The threads are joined outside the lock because each of them takes mu_ to record requests;
    // joining while holding it could deadlock.
    connections.swap(connections_);
  }
  for (auto& t : connections) t.join();
  // Closed only after every thread is gone, since serve polls it. A second call to stop finds no
  // joinable threads and listen_fd_ already at -1.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
}

std::string FakeAccountServer::site() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FakeAccountServer::script(const std::string& path, Reply reply) {
  std::lock_guard hold(mu_);
  // Replaces any earlier script for the same path; the key is the path without the query.
  scripts_[path] = std::move(reply);
}

void FakeAccountServer::unscript(const std::string& path) {
  std::lock_guard hold(mu_);
  scripts_.erase(path);
}

void FakeAccountServer::add_token(const std::string& token, Json account) {
  std::lock_guard hold(mu_);
  tokens_[token] = std::move(account);
}

bool FakeAccountServer::token_valid(const std::string& token) const {
  std::lock_guard hold(mu_);
  return tokens_.count(token) > 0;
}

// Records the same kind of code that authorize records, for tests that skip the browser step; the
// first token request naming it consumes it.
std::string FakeAccountServer::issue_code(const std::string& challenge, Json account) {
  std::string code = random_text();
  std::lock_guard hold(mu_);
  codes_[code] = Code{challenge, std::move(account)};
  return code;
}

void FakeAccountServer::serve_destinations(Json list) {
  std::lock_guard hold(mu_);
  destinations_ = std::move(list);
}

void FakeAccountServer::refuse_sign_in(bool refuse) {
  std::lock_guard hold(mu_);
  refuse_sign_in_ = refuse;
}

// Counts by exact path, without the query, over every recorded request, including lost and faulted
// ones.
int FakeAccountServer::count(std::string_view path) const {
  std::lock_guard hold(mu_);
  int n = 0;
  for (const auto& r : requests_) n += r.path == path;
  return n;
}

int FakeAccountServer::total() const {
  std::lock_guard hold(mu_);
  return static_cast<int>(requests_.size());
}

std::vector<RecordedRequest> FakeAccountServer::requests() const {
  std::lock_guard hold(mu_);
  // Returns a copy, so the caller can read it while connections keep recording.
  return requests_;
}

void FakeAccountServer::on_request(std::function<void(const RecordedRequest&)> hook) {
  std::lock_guard hold(mu_);
  hook_ = std::move(hook);
}

void FakeAccountServer::serve() {
  // Stops accepting once stop is called or the lifetime ends.
  while (!stopping_ && Clock::now() < end_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // A timeout, an interrupt or any poll error just loops back to check the stop conditions
    // again.
    if (::poll(&p, 1, static_cast<int>(kTick.count())) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard hold(mu_);
    // Threads leave connections_ only when stop joins them, so this caps how many connections are
    // accepted over the server's whole life. Any connection beyond the cap is closed at once.
    if (static_cast<int>(connections_.size()) >= options_.max_connections) {
      ::close(fd);
      continue;
    }
    connections_.emplace_back([this, fd] { connection(fd); });
  }
  // Setting the flag here also winds down the connection threads when the lifetime runs out
  // without a call to stop.
  stopping_ = true;
}

void FakeAccountServer::connection(int fd) {
  SSL* ssl = nullptr;
  if (tls_) {
    // A receive timeout keeps a client that never finishes the handshake from holding this thread
    // forever, because SSL_accept blocks on the socket.
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    // A failed handshake, such as a client refusing the self-signed certificate, closes the
    // connection without recording anything.
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      ::close(fd);
      return;
    }
  }
  // From here Stream owns fd and ssl and releases them on every return.
  Stream stream(fd, ssl);
  std::string buffer;
  // Reset after each reply is sent, so kIdle bounds the time taken to receive one complete
  // request.
  auto idle_since = Clock::now();
  // Reads until `buffer` holds `want` bytes; false when the peer went or the
  // server stops.
  auto fill = [&](std::size_t want) {
    char chunk[16384];
    while (buffer.size() < want) {
      if (stopping_ || Clock::now() - idle_since > kIdle) return false;
      long got = stream.read_some(chunk, sizeof chunk);
      if (got == 0) return false;
      if (got > 0) buffer.append(chunk, static_cast<std::size_t>(got));
    }
    return true;
  };

  // One iteration per request, so a keep-alive connection serves its requests in order; every
  // return closes the connection.
  while (true) {
    std::size_t head_end;
    while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
      // Asks for one more byte at a time until the blank line that ends the head appears; a head
      // that grows past 64 KiB without one ends the connection.
      if (buffer.size() > 65536 || !fill(buffer.size() + 1)) return;
    }
    std::string_view head(buffer.data(), head_end);
    RecordedRequest request;
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto sp1 = line.find(' ');
    auto sp2 = line.rfind(' ');
    // The request line needs two separate spaces, as in "GET /api/whoami/ HTTP/1.1"; any other
    // line ends the connection without recording.
    if (sp1 == std::string_view::npos || sp2 <= sp1) return;
    request.method = std::string(line.substr(0, sp1));
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    auto q = target.find('?');
    request.path = std::string(target.substr(0, q));
    if (q != std::string_view::npos) request.query = std::string(target.substr(q + 1));
    std::size_t content_length = 0;
    // HTTP/1.1 defaults to keep-alive and every other version to close; a Connection header below
    // overrides this.
    bool keep_alive = version == "HTTP/1.1";
    bool expect_continue = false;
    std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
    while (!rest.empty()) {
      auto end = rest.find("\r\n");
      std::string_view h = rest.substr(0, end);
      rest = end == std::string_view::npos ? "" : rest.substr(end + 2);
      auto colon = h.find(':');
      // Lines without a colon are skipped and not recorded.
      if (colon == std::string_view::npos) continue;
      std::string name = lower(h.substr(0, colon));
      std::string_view value = h.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      if (name == "content-length") content_length = std::stoul(std::string(value));
      if (name == "connection") keep_alive = lower(value) != "close";
      if (name == "expect") expect_continue = lower(value) == "100-continue";
      request.headers.emplace_back(std::move(name), std::string(value));
    }
    // Drops the head and its blank line, leaving any body bytes already read at the front of
    // buffer.
    buffer.erase(0, head_end + 4);
    // Faults are counted before the body is read, so a request that is then lost still counts
    // towards skip and times.
    std::optional<Fault> fault = take_fault(request);
    auto acts = [&](Fault::Action action) { return fault && fault->action == action; };
    // Waits for about half the body (less if the peer stops sending), records whatever arrived,
    // capped at the announced length, and closes without a reply. answer and the hook are never
    // called, so nothing is stored.
    if (acts(Fault::Action::LoseRequest)) {
      (void)fill(content_length / 2);
      request.body = buffer.substr(0, std::min(buffer.size(), content_length));
      std::lock_guard hold(mu_);
      requests_.push_back(request);
      return;
    }
    // The interim 100 Continue goes out only when the body is not yet buffered, that is, while the
    // client may still be waiting for permission to send it.
    if (expect_continue && buffer.size() < content_length &&
        !stream.write_all("HTTP/1.1 100 Continue\r\n\r\n")) {
      return;
    }
    if (!fill(content_length)) return;
    request.body = buffer.substr(0, content_length);
    buffer.erase(0, content_length);

    // The hook is copied under the lock and called outside it, so it can call requests or other
    // locking methods without deadlocking on mu_.
    std::function<void(const RecordedRequest&)> hook;
    {
      std::lock_guard hold(mu_);
      requests_.push_back(request);
      hook = hook_;
    }
    if (hook) hook(request);
    // An Answer fault replaces the API entirely, so nothing is stored; with any other fault answer
    // runs and may store.
    Reply reply = acts(Fault::Action::Answer) ? fault->reply : answer(request);
    if (acts(Fault::Action::Change) && fault->change) fault->change(reply);
    // The API has already run, so the server keeps its effect, but the client gets no reply.
    if (acts(Fault::Action::StoreThenClose)) return;
    if (acts(Fault::Action::Delay)) {
      auto until = Clock::now() + fault->delay;
      // Sleeps in 10 ms steps so that a stop cuts the delay short.
      while (!stopping_ && Clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    // Keeps the connection open without replying until stop or the end of the lifetime, then
    // closes it.
    if (reply.hang) {
      while (!stopping_ && Clock::now() < end_) std::this_thread::sleep_for(kTick);
      return;
    }
    // The header block: status line, content type, the full body length (even for a cut reply),
    // any scripted headers and a Connection header that matches keep_alive.
    std::string out = "HTTP/1.1 " +
                      account::status_with_reason(static_cast<std::uint16_t>(reply.status)) +
                      "\r\n";
    out += "Content-Type: " + reply.content_type + "\r\n";
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    for (const auto& [name, value] : reply.headers) out += name + ": " + value + "\r\n";
    out += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    // A cut reply announces the whole length but sends only the first half of the body, then
    // closes; a 10-byte body sends 5.
    out += reply.cut ? reply.body.substr(0, reply.body.size() / 2) : reply.body;
    if (!stream.write_all(out) || !keep_alive || reply.cut) return;
    idle_since = Clock::now();
  }
}

// A script for the exact path takes precedence over both APIs, for every method, and is returned
// as a copy.
Reply FakeAccountServer::answer(const RecordedRequest& request) {
  {
    std::lock_guard hold(mu_);
    auto it = scripts_.find(request.path);
    if (it != scripts_.end()) return it->second;
  }
  return account_api(request);
}

Reply FakeAccountServer::account_api(const RecordedRequest& request) {
  // Sync paths are handed off before the lock is taken, because sync_api takes mu_ itself.
  if (request.path.starts_with("/api/sync/")) return sync_api(request);
  std::string token;
  // A missing or non-Bearer authorization header leaves the token empty.
  if (auto auth = request.header("authorization"); auth && auth->starts_with("Bearer ")) {
    token = auth->substr(7);
  }
  std::lock_guard hold(mu_);
  if (request.path == "/account/authorize/" && request.method == "GET") {
    auto members = query_members(request.query);
    // All five query members must be present, even if their values are empty.
    for (const char* name : {"redirect", "device", "app", "challenge", "state"}) {
      if (!members.count(name))
        return Reply::json(400, {{"error", "Missing " + std::string(name) + "."}});
    }
    const std::string& redirect = members["redirect"];
    std::string_view after =
        std::string_view(redirect).substr(std::min(redirect.size(), std::size_t{17}));
    bool redirect_ok =
        redirect.starts_with("http://127.0.0.1:") &&
        after.substr(after.find('/') == std::string_view::npos ? after.size() : after.find('/')) ==
            "/callback";
    const std::string& challenge = members["challenge"];
    // 43 base64url digits is the length of an unpadded encoded SHA-256 digest, which is what
    // challenge_for produces.
    bool challenge_ok = challenge.size() == 43 &&
                        challenge.find_first_not_of(
                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
                            std::string::npos;
    if (!redirect_ok || !challenge_ok) return Reply::json(400, {{"error", "Bad sign-in request."}});
    Reply reply;
    reply.status = 302;
    reply.body = "";
    // The state is echoed back, encoded, in both outcomes so the client can match the redirect to
    // its request.
    if (refuse_sign_in_) {
      reply.headers.emplace_back(
          "Location", redirect + "?error=Access+denied&state=" + percent_encode(members["state"]));
    } else {
      std::string code = random_text();
      // Every code made here carries the same account, with the device taken from the query.
      codes_[code] = Code{challenge, Json{{"username", "person@example.org"},
                                          {"name", "Person"},
                                          {"device", members["device"]}}};
      reply.headers.emplace_back(
          "Location", redirect + "?code=" + code + "&state=" + percent_encode(members["state"]));
    }
    return reply;
  }
  if (request.path == "/api/token/" && request.method == "POST") {
    auto body = read_json(request.body);
    if (!body || !body->is_object() || !body->value("code", Json()).is_string() ||
        !body->value("verifier", Json()).is_string()) {
      return Reply::json(400, {{"error", "The request is not understood."}});
    }
    auto it = codes_.find((*body)["code"].get<std::string>());
    if (it == codes_.end()) return Reply::json(400, {{"error", "That sign-in code is not known."}});
    Code code = it->second;
    codes_.erase(it);  // single use, whatever follows
    // The verifier is hashed and encoded the same way the challenge was, so a token is issued only
    // to the holder of the verifier behind the code's challenge.
    if (challenge_for((*body)["verifier"].get<std::string>()) != code.challenge) {
      return Reply::json(400, {{"error", "That sign-in code does not match."}});
    }
    std::string issued = random_text();
    // The new token answers whoami with the account stored alongside the code.
    tokens_[issued] = code.account;
    return Reply::json(200, {{"token", issued}});
  }
  if (request.path == "/api/whoami/" && request.method == "GET") {
    auto it = tokens_.find(token);
    if (it == tokens_.end()) return Reply::json(401, {{"error", "Not signed in."}});
    return Reply::json(200, it->second);
  }
  if (request.path == "/api/destinations/" && request.method == "GET") {
    if (!tokens_.count(token)) return Reply::json(401, {{"error", "Not signed in."}});
    // Until serve_destinations is called, even a signed-in client gets 404.
    if (!destinations_) return Reply::json(404, {{"error", "Not found."}});
    return Reply::json(200, {{"destinations", *destinations_}});
  }
  if (request.path == "/api/sign-out/" && request.method == "POST") {
    // erase returns how many entries it removed, so an unknown token gets 401 and a known one
    // stops working at once.
    if (!tokens_.erase(token)) return Reply::json(401, {{"error", "Not signed in."}});
    return Reply::json(200, Json::object());
  }
  return Reply::json(404, {{"error", "Not found."}});
}

}  // namespace vesk::fake
