/*
 * Shared pieces of the account calls: reading the stored token, decoding an answer's body, writing
 * an answer as JSON, and the authenticated GET that the whoami and destinations calls go through.
 */
#include "vesk/account/account_client.hpp"

#include "vesk/account/account_site.hpp"
#include "vesk/settings/settings_file.hpp"

namespace vesk::account {

nlohmann::ordered_json account_answer_json(const AccountAnswer& answer) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["status"] = answer.status;
  out["body"] = nlohmann::ordered_json(answer.body);
  return out;
}

Json answer_body_json(const HttpAnswer& answer) {
  // A body cut short, or one starting with the three bytes checked here, reads as null rather than
  // being parsed.
  if (!answer.body_complete || answer.body.starts_with("\xEF\xBB\xBF")) return nullptr;
  auto body = read_json(answer.body);
  if (!body) return nullptr;
  return std::move(*body);
}

std::optional<std::string> stored_token(const Json& settings) {
  auto it = settings.find("accountToken");
  // The token is returned untrimmed; a missing, non-string or empty value counts as signed out.
  if (it == settings.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return it->get<std::string>();
}

Result<AccountAnswer> account_get(const std::filesystem::path& settings_path, std::string_view path,
                                  bool forget_on_401, const HttpLimits& limits) {
  Json settings = settings::read_settings_file(settings_path);
  auto token = stored_token(settings);
  // Without a token the call answers status 0 with a null body before the site is even checked, so
  // nothing is sent even to an insecure site.
  if (!token) return AccountAnswer{};
  auto site = account_site(settings.value("accountSite", Json()));
  if (!site) return std::move(site).error();
  auto client = account_http_client(limits);
  if (!client) return std::move(client).error();

  HttpRequest request;
  request.url = *site + std::string(path);
  request.headers.push_back("Authorization: Bearer " + *token);
  HttpOutcome outcome = client->send(request);
  if (!outcome.answer) return account_connection_error(outcome.failure);

  AccountAnswer answer{outcome.answer->status, answer_body_json(*outcome.answer)};
  if (forget_on_401 && answer.status == 401) {
    // If forgetting fails, that failure replaces the 401 answer.
    if (auto forgot = settings::forget_account(settings_path); !forgot) {
      return std::move(forgot).error();
    }
  }
  return answer;
}

}  // namespace vesk::account
