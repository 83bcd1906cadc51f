#include "oauth/token_record.h"

#include <nlohmann/json.hpp>

#include "oauth/token_response.h"

namespace quillet {
namespace {

using Json = nlohmann::json;

constexpr int kFormatVersion = 1;
constexpr std::int64_t kMinimumLifetimeLeft = 60;

}  // namespace

bool TokenRecord::accessTokenUsableAt(std::int64_t now) const {
  return !accessToken.empty() && expiresAt - now >= kMinimumLifetimeLeft;
}

std::string serializedTokenRecord(const TokenRecord& record) {
  Json object = {
      {"version", kFormatVersion},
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
  // Strings are ASCII or UTF-8 of our own making; replace anything else rather than throw.
  return object.dump(1, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::optional<TokenRecord> parsedTokenRecord(std::string_view text, std::string* problem) {
  Json object = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (object.is_discarded() || !object.is_object()) {
    *problem = "it is not a token file (no JSON object)";
    return std::nullopt;
  }
  auto version = object.find("version");
  if (version == object.end() || !version->is_number_integer() ||
      version->get<long long>() != kFormatVersion) {
    *problem = "it is not a token file of this version of quillet";
    return std::nullopt;
  }
  TokenRecord record;
  struct Field {
    const char* name;
    std::string* value;
    bool token;  // goes on the wire: visible ASCII only
  };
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
  if (!record.tokenEndpoint.starts_with("https://") || record.clientId.empty()) {
    *problem = "it names no https token endpoint or client";
    return std::nullopt;
  }
  return record;
}

}  // namespace quillet
