#include "oauth/token_record.h"

#include <nlohmann/json.hpp>

#include <limits>

#include "oauth/token_response.h"

namespace quillet {
namespace {

using Json = nlohmann::json;

// Format 1 leaves out way, api_url and large_mail; format 2 requires all three. The reader refuses
// any other number.
constexpr int kSmtpFormat = 1;
constexpr int kApiFormat = 2;
// A margin, so that a token about to run out already counts as unusable.
constexpr std::int64_t kMinimumLifetimeLeft = 60;

}  // namespace

bool TokenRecord::accessTokenUsableAt(std::int64_t now) const {
  // No difference is taken: a token file may hold any expiry, however far in the past, and one
  // from the clock's far end would overflow it.
  return !accessToken.empty() &&
         now <= std::numeric_limits<std::int64_t>::max() - kMinimumLifetimeLeft &&
         expiresAt >= now + kMinimumLifetimeLeft;
}

std::string serializedTokenRecord(const TokenRecord& record) {
  const bool api = record.way != "smtp";
  Json object = {
      {"version", api ? kApiFormat : kSmtpFormat},
      {"server", record.server},
      {"user", record.userName},
      {"provider", record.provider},
      {"flow", record.flow},
      {"token_endpoint", record.tokenEndpoint},
      {"client_id", record.clientId},
      {"client_secret", record.clientSecret},
      {"scope", record.scope},
      {"refresh_token", record.refreshToken},
      {"access_token", record.accessToken},
      {"expires_at", record.expiresAt},
  };
  if (api) {
    object["way"] = record.way;
    object["api_url"] = record.apiUrl;
    object["large_mail"] = record.largeMail;
  }
  // Strings are ASCII or UTF-8 of our own making; replace anything else rather than throw.
  return object.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<TokenRecord> parsedTokenRecord(std::string_view text, std::string* problem) {
  // With exceptions off, broken text yields a discarded value, so it ends in a message and not in
  // a throw.
  Json object = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded() || !object.is_object()) {
    *problem = "it is not a token file (no JSON object)";
    return std::nullopt;
  }
  auto version = object.find("version");
  if (version == object.end() || !version->is_number_integer() ||
      (version->get<long long>() != kSmtpFormat && version->get<long long>() != kApiFormat)) {
    *problem = "it is not a token file of this version of quillet";
    return std::nullopt;
  }
  const bool api = version->get<long long>() == kApiFormat;
  // For format 1 the way, the API address and the large-mail flag keep TokenRecord's defaults.
  TokenRecord record;
  struct Field {
    const char* name;
    std::string* value;
    bool token;  // goes on the wire: visible ASCII only
  };
  // One list puts all the string fields through the same checks, and the message names the first
  // that fails. A field must be present even when it has nothing to say: an empty client_secret or
  // scope is accepted, a missing one is not.
  for (const Field& field :
       {Field{"server", &record.server, false}, Field{"user", &record.userName, false},
        Field{"provider", &record.provider, false}, Field{"flow", &record.flow, false},
        Field{"token_endpoint", &record.tokenEndpoint, false},
        Field{"client_id", &record.clientId, false},
        Field{"client_secret", &record.clientSecret, false}, Field{"scope", &record.scope, false},
        Field{"refresh_token", &record.refreshToken, true},
        Field{"access_token", &record.accessToken, true}}) {
    auto found = object.find(field.name);
    if (found == object.end() || !found->is_string()) {
      *problem = std::string("its field ") + field.name + " is missing";
      return std::nullopt;
    }
    *field.value = found->get<std::string>();
    bool fits = field.value->size() <= kMaxTokenLength;
    if (field.token) {
      // Refuses spaces, line breaks and control characters, and bytes from 0x80 up whether char is
      // signed or not: as negative values they fail the first comparison, as positive ones the
      // second. An empty token passes.
      for (char c : *field.value)
        fits = fits && c > 0x20 && c < 0x7f;
    }
    if (!fits) {
      *problem = std::string("its field ") + field.name + " is not usable";
      return std::nullopt;
    }
  }
  auto expires = object.find("expires_at");
  if (expires == object.end() || !expires->is_number_integer()) {
    *problem = "its field expires_at is missing";
    return std::nullopt;
  }
  record.expiresAt = expires->get<std::int64_t>();
  // Renewal posts the client secret and the refresh token to this address, so a plain http
  // endpoint is refused before it can be used.
  if (!record.tokenEndpoint.starts_with("https://") || record.clientId.empty()) {
    *problem = "it names no https token endpoint or client";
    return std::nullopt;
  }
  if (api) {
    auto way = object.find("way");
    auto apiUrl = object.find("api_url");
    auto largeMail = object.find("large_mail");
    if (way == object.end() || !way->is_string() || apiUrl == object.end() ||
        !apiUrl->is_string() || largeMail == object.end() || !largeMail->is_boolean()) {
      *problem = "its fields way, api_url and large_mail are missing";
      return std::nullopt;
    }
    record.way = way->get<std::string>();
    record.apiUrl = apiUrl->get<std::string>();
    record.largeMail = largeMail->get<bool>();
    bool address = record.apiUrl.starts_with("https://") && record.apiUrl.size() <= 2048;
    // The address must be visible ASCII without a query or a fragment; one bad character makes the
    // flag false for good.
    for (char c : record.apiUrl)
      address = address && c > 0x20 && c < 0x7f && c != '?' && c != '#';
    if ((record.way != "graph" && record.way != "gmail") || !address) {
      *problem = "it names no way of sending this version of quillet knows";
      return std::nullopt;
    }
  }
  return record;
}

}  // namespace quillet
