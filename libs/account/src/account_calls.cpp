/*
 * Carries out the account site's calls using the settings file. Each call reads the token and site
 * from that file, builds a fresh client, sends one request and turns the outcome into a result.
 * The code exchange writes the token it receives back into the settings, and sign-out always
 * forgets the account whatever the network did. Connection failures become the built-in host's
 * sentences, and the blocking wrappers only resolve the settings path first.
 */
#include "vesk/account/account_calls.hpp"

#include "vesk/account/account_site.hpp"
#include "vesk/base/json.hpp"
#include "vesk/settings/settings_file.hpp"

namespace vesk::account {

Result<AccountAnswer> fetch_whoami(const std::filesystem::path& settings_path,
                                   const HttpLimits& limits) {
  // Only whoami passes true, so a 401 here forgets the stored account; a 401 from destinations
  // leaves the settings as they were.
  return account_get(settings_path, "/api/whoami/", true, limits);
}

Result<AccountAnswer> fetch_destinations(const std::filesystem::path& settings_path,
                                         const HttpLimits& limits) {
  return account_get(settings_path, "/api/destinations/", false, limits);
}

Result<void> exchange_code_for_token(const std::filesystem::path& settings_path,
                                     std::string_view code, std::string_view verifier,
                                     const HttpLimits& limits) {
  Json settings = settings::read_settings_file(settings_path);
  auto site = account_site(settings.value("accountSite", Json()));
  if (!site) return std::move(site).error();
  auto client = account_http_client(limits);
  if (!client) return std::move(client).error();

  // An ordered object keeps the body's keys as code then verifier.
  nlohmann::ordered_json body = nlohmann::ordered_json::object();
  body["code"] = code;
  body["verifier"] = verifier;
  HttpRequest request;
  request.method = "POST";
  request.url = *site + "/api/token/";
  request.headers.push_back("Content-Type: application/json");
  request.body = write_lossy_json(body);
  HttpOutcome outcome = client->send(request);
  if (!outcome.answer) return account_connection_error(outcome.failure);

  Json answer = answer_body_json(*outcome.answer);
  std::uint16_t status = outcome.answer->status;
  // Any status outside 200 to 299 is a refusal: the site's own error string is shown when the body
  // is an object holding one as a string, else the generic sentence.
  if (status < 200 || status > 299) {
    if (answer.is_object()) {
      auto error = answer.find("error");
      if (error != answer.end() && error->is_string()) {
        return CiteError::message(error->get<std::string>());
      }
    }
    return CiteError::message("The site would not issue a token.");
  }
  if (answer.is_object()) {
    auto token = answer.find("token");
    // A 2xx answer still needs a non-empty string token; an empty one, or a body that is not JSON,
    // ends at the sentence below and nothing is stored.
    if (token != answer.end() && token->is_string() &&
        !token->get_ref<const std::string&>().empty()) {
      return settings::update_settings(settings_path, "accountToken", *token);
    }
  }
  return CiteError::message("The site did not send a token.");
}

Result<void> sign_out(const std::filesystem::path& settings_path, std::chrono::milliseconds limit) {
  Json settings = settings::read_settings_file(settings_path);
  auto token = stored_token(settings);
  auto site = account_site(settings.value("accountSite", Json()));
  // Nothing is sent without both a stored token and a secure site, and a client that cannot be
  // built is skipped rather than reported.
  if (token && site) {
    if (auto client = account_http_client(limit)) {
      HttpRequest request;
      request.method = "POST";
      request.url = *site + "/api/sign-out/";
      request.headers.push_back("Authorization: Bearer " + *token);
      request.body = std::string();
      // Whatever the site says, or fails to say, the account is forgotten here.
      (void)client->send(request);
    }
  }
  return settings::forget_account(settings_path);
}

Result<void> account_exchange_blocking(std::string_view code, std::string_view verifier) {
  auto path = settings::settings_path();
  if (!path) return std::move(path).error();
  return exchange_code_for_token(*path, code, verifier);
}

Result<void> account_sign_out_blocking() {
  auto path = settings::settings_path();
  if (!path) return std::move(path).error();
  return sign_out(*path, SIGN_OUT_WAIT);
}

Result<AccountAnswer> account_whoami_blocking() {
  auto path = settings::settings_path();
  if (!path) return std::move(path).error();
  return fetch_whoami(*path);
}

Result<AccountAnswer> account_destinations_blocking() {
  auto path = settings::settings_path();
  if (!path) return std::move(path).error();
  return fetch_destinations(*path);
}

}  // namespace vesk::account
