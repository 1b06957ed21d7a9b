/*
 * Talks to the account site's sync API over HTTP. SyncHttpRemote holds an address prefix that ends
 * in the library id, a bearer token and a client. Each call appends a path to that prefix, sends
 * it through send and take_answer, and turns the answer into a typed result or a CiteError.
 * connect_sync_remote checks the id and builds the prefix before any request is made, and
 * list_account_libraries uses the same send path on the site's root sync address. A body that did
 * not arrive whole becomes the connection sentence and is never parsed, while JSON members of the
 * wrong type are read as absent.
 */
#include "vesk/sync/sync_remote.hpp"

#include <limits>
#include <utility>

#include "vesk/account/account_site.hpp"
#include "vesk/base/unicode.hpp"
#include "vesk/cite/store/library.hpp"

namespace vesk::sync {
namespace {

// Sentences name the default account host, whatever site the request was actually sent to.
std::string host() { return std::string(account::default_account_host()); }

CiteError sentence(std::string text) { return CiteError::message(std::move(text)); }

// The answer's body as JSON, null when it is not JSON.
Json body_json(const account::HttpAnswer& answer) {
  // Any body that read_json rejects, an empty one included, comes back as JSON null, which every
  // member reader below treats as holding nothing.
  auto json = read_json(answer.body);
  return json ? std::move(json).value() : Json();
}

// A whole JSON integer from 0 to 2^64-1; anything else is absent.
std::optional<std::uint64_t> number_member(const Json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  // nlohmann reads non-negative integers as unsigned, so a signed one here is
  // negative: absent.
  return std::nullopt;
}

// Present only when the member exists and is a JSON string, so a number or null under that name
// reads as absent.
std::optional<std::string> text_member(const Json& object, const char* name) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Keeps only entries whose value is a non-negative JSON integer and drops the rest without error,
// so {"logs": {"a": 5, "b": "x"}} yields just a → 5. A missing or non-object member gives an empty
// map.
std::map<std::string, std::uint64_t> number_map(const Json& object, const char* name) {
  std::map<std::string, std::uint64_t> out;
  if (!object.is_object()) return out;
  auto it = object.find(name);
  if (it == object.end() || !it->is_object()) return out;
  for (const auto& [key, value] : it->items()) {
    if (value.is_number_unsigned()) out[key] = value.get<std::uint64_t>();
  }
  return out;
}

std::string trim_site(std::string_view site) {
  std::string trimmed(unicode::trim_white_space(site));
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
  return trimmed;
}

// The answer, or the connection sentence when none came whole.
Result<account::HttpAnswer> take_answer(account::HttpOutcome outcome) {
  // No answer at all: the sentence reports the failure the client gave.
  if (!outcome.answer) return sync_connection_error(outcome.failure);
  // An answer whose body was cut short counts as unreachable, so no caller parses a truncated
  // body.
  if (!outcome.answer->body_complete) {
    return sync_connection_error(account::HttpFailure::kUnreachable);
  }
  return std::move(*outcome.answer);
}

Result<account::HttpAnswer> send(account::HttpClient& client, std::string method, std::string url,
                                 const std::string& token, std::optional<std::string_view> body) {
  account::HttpRequest request;
  request.method = std::move(method);
  request.url = std::move(url);
  // Every request carries the token, including the library listing that is made before any library
  // is chosen.
  request.headers.push_back("Authorization: Bearer " + token);
  if (body) {
    request.headers.push_back("Content-Type: application/octet-stream");
    // libcurl would add "Expect: 100-continue" to a chunk of 1 MiB; this removes
    // it and adds nothing.
    request.headers.push_back("Expect:");
    request.body = std::string(*body);
  }
  return take_answer(client.send(request));
}

// Turns a non-success answer into a sentence, using the body's "error" member when it has a
// non-empty one.
CiteError refused(const account::HttpAnswer& answer) {
  return sync_status_error(answer.status, body_json(answer));
}

}  // namespace

// Uses the account connect limit and answer cap, but kSyncRequestLimit for the whole request and
// the sync user agent.
account::HttpLimits sync_http_limits() {
  account::HttpLimits limits;
  limits.connect = account::kConnectLimit;
  limits.whole = kSyncRequestLimit;
  limits.max_body = account::kMaxAnswerBody;
  limits.user_agent = std::string(kSyncUserAgent);
  return limits;
}

Result<account::HttpClient> sync_http_client(const account::HttpLimits& limits) {
  return account::account_http_client(limits);
}

SyncHttpRemote::SyncHttpRemote(std::string prefix, std::string token, account::HttpClient client)
    : prefix_(std::move(prefix)), token_(std::move(token)), client_(std::move(client)) {}

// rest is appended to the prefix as given, so it must already be fit to go into the address.
Result<account::HttpAnswer> SyncHttpRemote::sync_get(std::string_view rest) {
  return send(client_, "GET", prefix_ + std::string(rest), token_, std::nullopt);
}

Result<account::HttpAnswer> SyncHttpRemote::sync_post(std::string_view rest,
                                                      std::string_view bytes) {
  return send(client_, "POST", prefix_ + std::string(rest), token_, bytes);
}

Result<RemoteStatus> SyncHttpRemote::remote_status() {
  // A status cut short fails with the connection sentence (take_answer); it
  // is not read as null. Null would read as a server holding nothing: the
  // sync would send this computer's whole log again, offer every attachment
  // anew and take no other computer's lines, on the word of half an answer.
  auto answer = sync_get("");
  if (!answer) return std::move(answer).error();
  // Only 200 is read as a status; any other code, 2xx included, becomes a refusal.
  if (answer->status != 200) return refused(*answer);
  Json body = body_json(*answer);
  RemoteStatus status;
  // A missing or non-object quota becomes null, so used falls back to 0 and limit stays empty.
  Json quota = body.is_object() && body.contains("quota") ? body["quota"] : Json();
  status.quota_used = number_member(quota, "used").value_or(0);
  status.quota_limit = number_member(quota, "limit");
  status.logs = number_map(body, "logs");
  status.blobs = number_map(body, "blobs");
  return status;
}

Result<LogAppend> SyncHttpRemote::upload_log(const std::string& device, std::uint64_t offset,
                                             std::string_view bytes) {
  // offset is where this chunk starts in the server's copy of the log. The answer's size is what
  // the server then holds.
  auto answer = sync_post("log/" + device + "/?offset=" + std::to_string(offset), bytes);
  if (!answer) return std::move(answer).error();
  Json body = body_json(*answer);
  auto size = number_member(body, "size");
  // Both outcomes need a size. 200 gives the stored length, and 409 gives the length the server
  // really holds, which is where the sync resumes. Either status without a size falls through to
  // the error sentence.
  if (answer->status == 200 && size) return LogAppend{LogAppend::Kind::Stored, *size};
  if (answer->status == 409 && size) return LogAppend{LogAppend::Kind::Mismatch, *size};
  return sync_status_error(answer->status, body);
}

Result<SizedBody> SyncHttpRemote::download_log(const std::string& device, std::uint64_t offset) {
  auto answer = sync_get("log/" + device + "/?offset=" + std::to_string(offset));
  if (!answer) return std::move(answer).error();
  // read_sized_body checks the status, the size header and that the body is whole.
  return read_sized_body(*answer, "X-Log-Size");
}

Result<BlobAppend> SyncHttpRemote::upload_blob(const std::string& name, std::uint64_t offset,
                                               std::uint64_t total, bool last,
                                               std::string_view bytes) {
  // A chunk from 50 of a 100-byte blob asks "offset=50&size=100", and the last one adds
  // "&final=1".
  std::string rest = "blob/" + name + "/?offset=" + std::to_string(offset) +
                     "&size=" + std::to_string(total) + (last ? "&final=1" : "");
  auto answer = sync_post(rest, bytes);
  if (!answer) return std::move(answer).error();
  Json body = body_json(*answer);
  auto size = number_member(body, "size");
  // Checked before the size, so a 200 saying the blob already exists wins over any size it also
  // carries.
  if (answer->status == 200 && body.is_object() && body.contains("exists") &&
      body["exists"] == Json(true)) {
    return BlobAppend{BlobAppend::Kind::Exists};
  }
  if (answer->status == 200 && size) return BlobAppend{BlobAppend::Kind::Stored, *size};
  if (answer->status == 409 && size) return BlobAppend{BlobAppend::Kind::Mismatch, *size};
  // Quota is full only on a 413 whose error is exactly "quota". Missing used or limit become 0,
  // and any other 413 gets the generic sentence.
  if (answer->status == 413 && text_member(body, "error") == "quota") {
    return BlobAppend{BlobAppend::Kind::QuotaFull, 0, number_member(body, "used").value_or(0),
                      number_member(body, "limit").value_or(0)};
  }
  return sync_status_error(answer->status, body);
}

Result<SizedBody> SyncHttpRemote::download_blob(const std::string& name, std::uint64_t offset) {
  auto answer = sync_get("blob/" + name + "/?offset=" + std::to_string(offset));
  if (!answer) return std::move(answer).error();
  return read_sized_body(*answer, "X-Blob-Size");
}

Result<std::unique_ptr<SyncHttpRemote>> connect_sync_remote(std::string_view site,
                                                            std::string_view library_id,
                                                            std::string token,
                                                            const account::HttpLimits& limits) {
  // The id goes into the address unencoded, so "/", "?", "#" or ".." would send
  // the bearer token to another path of the site.
  if (!cite::is_library_id(library_id)) {
    return sentence(unicode::lossy_utf8(library_id) + " is not a library id, so nothing was sent.");
  }
  // The client is built only after the id passes, so a bad id sends no request at all.
  auto client = sync_http_client(limits);
  if (!client) return std::move(client).error();
  std::string prefix = trim_site(site) + "/api/sync/" + std::string(library_id) + "/";
  return std::make_unique<SyncHttpRemote>(std::move(prefix), std::move(token),
                                          std::move(client).value());
}

Result<std::vector<LibraryListing>> list_account_libraries(std::string_view site,
                                                           const std::string& token,
                                                           const account::HttpLimits& limits) {
  auto client = sync_http_client(limits);
  if (!client) return std::move(client).error();
  auto answer = send(*client, "GET", trim_site(site) + "/api/sync/", token, std::nullopt);
  if (!answer) return std::move(answer).error();
  if (answer->status != 200) return refused(*answer);
  Json body = body_json(*answer);
  std::vector<LibraryListing> listings;
  // A 200 whose body has no "libraries" array reads as an account with no libraries, not as an
  // error.
  if (!body.is_object() || !body.contains("libraries") || !body["libraries"].is_array()) {
    return listings;
  }
  for (const Json& item : body["libraries"]) {
    // Items without a string id are skipped, and the rest keep the server's order.
    if (auto listing = parse_library_listing(item)) listings.push_back(std::move(*listing));
  }
  return listings;
}

Result<SizedBody> read_sized_body(const account::HttpAnswer& answer, std::string_view header) {
  // Anything outside 200 to 299 is refused before the header is looked at.
  if (answer.status < 200 || answer.status > 299) return refused(answer);
  std::string lower(header);
  // Only ASCII letters are lowered, so "X-Log-Size" is looked up as "x-log-size".
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  auto value = answer.header(lower);
  std::optional<std::uint64_t> total = value ? parse_size_header(*value) : std::nullopt;
  // A missing or unparseable size names the header as the caller spelled it.
  if (!total) return sentence(host() + " left out " + std::string(header) + ".");
  // This is checked after the header, so a missing header is reported ahead of a cut-off body.
  if (!answer.body_complete) {
    return sync_connection_error(account::HttpFailure::kUnreachable);
  }
  return SizedBody{answer.body, *total};
}

// Strict decimal: one optional leading '+' and then digits only, so "", "+", "-1", " 5" and "0x10"
// all fail.
std::optional<std::uint64_t> parse_size_header(std::string_view value) {
  if (value.starts_with('+')) value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t out = 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Rejects before multiplying. After 1844674407370955161, a last digit 5 gives (kMax-5)/10 =
    // 1844674407370955161 and passes, reaching 2^64-1. Digit 6 gives 1844674407370955160, which is
    // below out, so it fails.
    if (out > (kMax - digit) / 10) return std::nullopt;
    out = out * 10 + digit;
  }
  return out;
}

CiteError sync_status_error(std::uint16_t status, const Json& body) {
  // 401 and 422 get fixed sentences whatever the body says.
  if (status == 401) return sentence("Your sign-in has ended. Sign in again to sync.");
  if (status == 422) {
    return sentence(
        "A file changed on its way to the server and was not kept. Sync tries it again next "
        "time.");
  }
  // Other codes quote the server's error when it is a non-empty string, and otherwise give only
  // the status.
  auto error = text_member(body, "error");
  if (error && !error->empty()) {
    return sentence(host() + " refused a sync request (" + account::status_with_reason(status) +
                    ", " + *error + ").");
  }
  return sentence(host() + " answered " + account::status_with_reason(status) +
                  " to a sync request.");
}

CiteError sync_connection_error(account::HttpFailure failure) {
  CiteError error = account::account_connection_error(failure);
  // Appended to the account sentence, so the wording matches the account connection errors plus
  // this reassurance.
  error.text += " Your library is safe on this computer; sync tries again shortly.";
  return error;
}

std::optional<LibraryListing> parse_library_listing(const Json& item) {
  auto id = text_member(item, "id");
  // An id is required. The name defaults to "" and bytes to 0.
  if (!id) return std::nullopt;
  return LibraryListing{*id, text_member(item, "name").value_or(""),
                        number_member(item, "bytes").value_or(0)};
}

OrderedJson library_listing_json(const LibraryListing& listing) {
  // Ordered JSON keeps the keys in the order id, name, bytes.
  return {{"id", listing.id}, {"name", listing.name}, {"bytes", listing.bytes}};
}

}  // namespace vesk::sync
