// The sync half of the fake account site: per account, libraries of device logs
// and blobs, a storage limit, and the faults tests script per request.
#include "fake_account_server.hpp"
#include "vesk/base/sha256.hpp"

namespace vesk::fake {
namespace {

// A device id is exactly 12 lower-case hex digits; upper case or any other length is refused by
// log uploads.
bool is_device_id(std::string_view text) {
  return text.size() == 12 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The members of a query, unencoded (the sync client encodes nothing).
std::map<std::string, std::string> members(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    auto eq = pair.find('=');
    // Unlike query_members, names and values are taken raw, so "%2F" stays three characters; a
    // repeated name keeps its last value.
    out[std::string(pair.substr(0, eq))] =
        eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

// Accepts only a present, non-empty run of decimal digits at most 19 long, which always fits in 64
// bits. Signs, spaces or 20 digits give none.
std::optional<std::uint64_t> number(const std::map<std::string, std::string>& query,
                                    const std::string& name) {
  auto it = query.find(name);
  if (it == query.end() || it->second.empty() ||
      it->second.find_first_not_of("0123456789") != std::string::npos || it->second.size() > 19) {
    return std::nullopt;
  }
  return std::stoull(it->second);
}

// Splits on every '/' and keeps empty parts, so "lib1/log/0123456789ab/" gives four parts, the
// last one empty; that empty last part is how a trailing slash is recognised.
std::vector<std::string> split_path(std::string_view rest) {
  std::vector<std::string> parts;
  while (true) {
    auto slash = rest.find('/');
    parts.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

// The header carries the full size of the log or blob, not of this piece, so the client knows how
// much remains.
Reply piece(std::string bytes, const char* header, std::uint64_t total) {
  Reply reply;
  reply.content_type = "application/octet-stream";
  reply.body = std::move(bytes);
  reply.headers.emplace_back(header, std::to_string(total));
  return reply;
}

}  // namespace

void FakeAccountServer::add_fault(Fault fault) {
  std::lock_guard hold(mu_);
  // New faults go last, so an earlier added fault wins when more than one would strike.
  faults_.push_back(FaultState{std::move(fault), 0});
}

void FakeAccountServer::clear_faults() {
  std::lock_guard hold(mu_);
  faults_.clear();
}

void FakeAccountServer::set_sync_piece_limit(std::size_t bytes) {
  std::lock_guard hold(mu_);
  piece_limit_ = bytes;
}

void FakeAccountServer::set_sync_quota_limit(std::optional<std::uint64_t> limit) {
  std::lock_guard hold(mu_);
  quota_limit_ = limit;
}

void FakeAccountServer::seed_library(const std::string& account, const std::string& id,
                                     const std::string& name) {
  std::lock_guard hold(mu_);
  // Creating the entry is enough for the library to be listed, empty, under that id.
  sync_[account][id].name = name;
}

void FakeAccountServer::put_sync_log(const std::string& account, const std::string& library,
                                     const std::string& device, std::string bytes) {
  std::lock_guard hold(mu_);
  // Overwrites any earlier log for that device, with no checks.
  sync_[account][library].logs[device] = std::move(bytes);
}

void FakeAccountServer::put_sync_blob(const std::string& account, const std::string& library,
                                      const std::string& name, std::string bytes) {
  std::lock_guard hold(mu_);
  sync_[account][library].blobs[name] = std::move(bytes);
}

std::optional<std::string> FakeAccountServer::sync_log(const std::string& account,
                                                       const std::string& library,
                                                       const std::string& device) const {
  std::lock_guard hold(mu_);
  auto a = sync_.find(account);
  if (a == sync_.end()) return std::nullopt;
  auto l = a->second.find(library);
  if (l == a->second.end()) return std::nullopt;
  auto d = l->second.logs.find(device);
  if (d == l->second.logs.end()) return std::nullopt;
  return d->second;
}

std::optional<std::string> FakeAccountServer::sync_blob(const std::string& account,
                                                        const std::string& library,
                                                        const std::string& name) const {
  std::lock_guard hold(mu_);
  auto a = sync_.find(account);
  if (a == sync_.end()) return std::nullopt;
  auto l = a->second.find(library);
  if (l == a->second.end()) return std::nullopt;
  auto b = l->second.blobs.find(name);
  if (b == l->second.blobs.end()) return std::nullopt;
  return b->second;
}

int FakeAccountServer::count_matching(std::string_view method, std::string_view part) const {
  std::lock_guard hold(mu_);
  int n = 0;
  for (const auto& r : requests_) {
    n += (method.empty() || r.method == method) && r.path.find(part) != std::string::npos;
  }
  return n;
}

std::optional<Fault> FakeAccountServer::take_fault(const RecordedRequest& request) {
  std::lock_guard hold(mu_);
  std::optional<Fault> strikes;
  // Every fault counts the request, also when an earlier one strikes it.
  for (FaultState& state : faults_) {
    const Fault& fault = state.fault;
    if (!fault.method.empty() && fault.method != request.method) continue;
    if (request.path.find(fault.path_part) == std::string::npos) continue;
    // seen counts matching requests from 0. With skip 1 and times 2, index 0 passes, 1 and 2
    // strike, and 3 onwards pass; with times negative, every index from 1 on strikes.
    int index = state.seen++;
    if (strikes || index < fault.skip) continue;
    if (fault.times >= 0 && index >= fault.skip + fault.times) continue;
    // The first striking fault in insertion order is returned as a copy; later matching faults
    // have still counted the request.
    strikes = fault;
  }
  return strikes;
}

Reply FakeAccountServer::sync_api(const RecordedRequest& request) {
  std::string token;
  if (auto auth = request.header("authorization"); auth && auth->starts_with("Bearer ")) {
    token = auth->substr(7);
  }
  std::lock_guard hold(mu_);
  auto known = tokens_.find(token);
  if (known == tokens_.end()) return Reply::json(401, {{"error", "Not signed in."}});
  // The account key is the username of the token's account when it has a string one, otherwise the
  // raw token, so two tokens with the same username share libraries.
  std::string account = token;
  if (known->second.is_object() && known->second.value("username", Json()).is_string()) {
    account = known->second["username"].get<std::string>();
  }
  // operator[] creates an empty entry the first time an account is seen.
  auto& libraries = sync_[account];
  // Used space counts logs, finished blobs and partial uploads across all libraries; the
  // per-library bytes in the listing below leave partials out.
  std::uint64_t used = 0;
  for (const auto& [id, library] : libraries) {
    for (const auto& [name, bytes] : library.logs) used += bytes.size();
    for (const auto& [name, bytes] : library.blobs) used += bytes.size();
    for (const auto& [name, bytes] : library.partials) used += bytes.size();
  }

  std::string_view rest =
      std::string_view(request.path).substr(std::string_view("/api/sync/").size());
  // "/api/sync/" on its own lists the libraries.
  if (rest.empty()) {
    if (request.method != "GET") return Reply::json(405, {{"error", "Use GET."}});
    Json list = Json::array();
    for (const auto& [id, library] : libraries) {
      std::uint64_t bytes = 0;
      for (const auto& [n, b] : library.logs) bytes += b.size();
      for (const auto& [n, b] : library.blobs) bytes += b.size();
      list.push_back({{"id", id}, {"name", library.name}, {"bytes", bytes}});
    }
    return Reply::json(200, {{"libraries", list}});
  }
  std::vector<std::string> parts = split_path(rest);
  auto query = members(request.query);
  const std::string& id = parts[0];
  auto found = libraries.find(id);

  // "/api/sync/<id>/" reports the quota and the sizes held in that library; an unknown id still
  // answers 200 with empty maps.
  if (parts.size() == 2 && parts[1].empty() && request.method == "GET") {
    Json quota = {{"used", used}};
    if (quota_limit_) quota["limit"] = *quota_limit_;
    Json logs = Json::object();
    Json blobs = Json::object();
    if (found != libraries.end()) {
      for (const auto& [device, bytes] : found->second.logs) logs[device] = bytes.size();
      for (const auto& [name, bytes] : found->second.blobs) blobs[name] = bytes.size();
    }
    return Reply::json(200, {{"quota", quota}, {"logs", logs}, {"blobs", blobs}});
  }
  // Every other path must be "<id>/<kind>/<key>/", with the trailing slash, and must carry a
  // numeric offset.
  if (parts.size() != 4 || !parts[3].empty()) return Reply::json(404, {{"error", "Not found."}});
  const std::string& kind = parts[1];
  const std::string& key = parts[2];
  auto offset = number(query, "offset");
  if (!offset) return Reply::json(400, {{"error", "No offset."}});

  if (kind == "log" && request.method == "POST") {
    if (!is_device_id(key)) return Reply::json(400, {{"error", "Not a device id."}});
    // operator[] creates the library and an empty log if they are missing, so a first append goes
    // to offset 0; the entries remain even if the append is refused.
    std::string& log = libraries[id].logs[key];
    // Appends only at the current end; a mismatch answers 409 with the real size, so the client
    // can resume from there.
    if (*offset != log.size()) return Reply::json(409, {{"size", log.size()}});
    // The piece must end in a line feed, so an empty body also gets 422.
    if (!request.body.ends_with('\n')) return Reply::json(422, {{"error", "Not whole lines."}});
    log += request.body;
    return Reply::json(200, {{"size", log.size()}});
  }
  if (kind == "log" && request.method == "GET") {
    // A missing library or log reads as empty: the reply is an empty piece with size 0, not 404.
    static const std::string kNone;
    const std::string* held = &kNone;
    if (found != libraries.end() && found->second.logs.count(key)) held = &found->second.logs[key];
    const std::string& log = *held;
    // An offset at or past the end gives an empty piece.
    std::string bytes = *offset < log.size() ? log.substr(*offset) : std::string();
    if (piece_limit_ && bytes.size() > piece_limit_) {
      // Keeps the piece up to its last line feed within the first piece_limit_ bytes: with limit
      // 10, "abc\ndefgh\nij\n" keeps "abc\ndefgh\n". With no line feed in range, the first whole
      // line is kept even if it is longer; with none at all, the whole rest is sent.
      auto end = bytes.rfind('\n', piece_limit_ - 1);
      if (end == std::string::npos) end = bytes.find('\n');
      if (end != std::string::npos) bytes.resize(end + 1);
    }
    return piece(std::move(bytes), "X-Log-Size", log.size());
  }
  if (kind == "blob" && request.method == "POST") {
    auto size = number(query, "size");
    if (!size) return Reply::json(400, {{"error", "No size."}});
    SyncLibrary& library = libraries[id];
    // An already complete blob is accepted at once, without checking the offset, the body or the
    // quota.
    if (library.blobs.count(key)) return Reply::json(200, {{"exists", true}});
    std::string& partial = library.partials[key];
    if (*offset != partial.size()) return Reply::json(409, {{"size", partial.size()}});
    // The limit counts everything already held plus this body, so an upload that would cross it is
    // refused whole with 413.
    if (quota_limit_ && used + request.body.size() > *quota_limit_) {
      return Reply::json(413, {{"error", "quota"}, {"used", used}, {"limit", *quota_limit_}});
    }
    partial += request.body;
    std::uint64_t held = partial.size();
    // On final the partial is taken out whether or not it checks out, so a failed upload has to
    // start again from offset 0.
    if (query.count("final")) {
      std::string whole = std::move(partial);
      library.partials.erase(key);
      // The finished bytes must have exactly the announced size and a key made of their hex
      // SHA-256 followed by '.'; otherwise nothing is kept.
      if (whole.size() != *size || !key.starts_with(*sha256_hex(whole) + ".")) {
        return Reply::json(422, {{"error", "digest"}});
      }
      library.blobs[key] = std::move(whole);
    }
    // Answers with the byte count held before completion, which on the final piece is the size of
    // the whole blob.
    return Reply::json(200, {{"size", held}});
  }
  if (kind == "blob" && request.method == "GET") {
    if (found == libraries.end() || !found->second.blobs.count(key)) {
      return Reply::json(404, {{"error", "Not found."}});
    }
    const std::string& blob = found->second.blobs[key];
    std::string bytes = *offset < blob.size() ? blob.substr(*offset) : std::string();
    // Blob pieces are cut at the limit byte for byte, with no regard to lines.
    if (piece_limit_ && bytes.size() > piece_limit_) bytes.resize(piece_limit_);
    return piece(std::move(bytes), "X-Blob-Size", blob.size());
  }
  return Reply::json(404, {{"error", "Not found."}});
}

}  // namespace vesk::fake
