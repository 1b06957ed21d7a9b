#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include <nlohmann/json.hpp>

#include "vesk/account/http_client.hpp"
#include "vesk/base/error.hpp"
#include "vesk/base/json.hpp"

// The authorized read that the account calls share: a GET carrying the stored
// bearer token, answered with the site's status and JSON body whatever the
// status. The token is read from settings.json at the moment of the call and
// goes nowhere but the Authorization header.
namespace vesk::account {

// The reply of an account call. status is 0, and body null, when no one is
// signed in and so nothing was asked.
struct AccountAnswer {
  std::uint16_t status = 0;
  Json body;  // null when the body is not JSON or could not be read to its end

  bool operator==(const AccountAnswer&) const = default;
};

// {"status": ..., "body": ...}, in that order.
nlohmann::ordered_json account_answer_json(const AccountAnswer& answer);

// The answer's body as JSON; null when it is not JSON (a byte-order mark
// included) or did not arrive whole.
Json answer_body_json(const HttpAnswer& answer);

// The stored accountToken when it is a non-empty text, as it stands (not trimmed).
std::optional<std::string> stored_token(const Json& settings);

// GET of site + `path` (which begins with "/") with the stored token. Without a
// token answers {0, null} at once, looking at neither the site nor the network.
// A 401 with `forget_on_401` removes the stored account before answering.
// Fails with the site's refusal, the client's or a connection sentence, or
// forget_account's failure.
Result<AccountAnswer> account_get(const std::filesystem::path& settings_path, std::string_view path,
                                  bool forget_on_401, const HttpLimits& limits = {});

}  // namespace vesk::account
