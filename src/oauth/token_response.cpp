/*
 * Sorts an identity provider's HTTP answer into granted, refused or malformed, for the token
 * endpoint and for the device authorization endpoint. Both readers take the same path: the body
 * must parse as a JSON object, a string "error" field makes it a refusal whatever the status, and
 * then the status and the fields are checked. A result starts out as malformed, so a failed check
 * just sets `problem` and returns. The kind turns to granted after the last check, so a caller
 * must look at `kind` before it uses any other field. The helpers keep no state between calls.
 */
#include "oauth/token_response.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace quillet {
namespace {

using Json = nlohmann::json;

// The two lengths count bytes of the provider's text before "..." is added: a description of 1000
// bytes is kept as 300 and the three dots, 303 in all.
constexpr std::size_t kMaxErrorLength = 100;
constexpr std::size_t kMaxDescriptionLength = 300;
constexpr std::size_t kMaxCodes = 8;

// A token or code: visible ASCII only, not empty, not too long.
bool isTokenText(const std::string& text, std::size_t maxLength) {
  // A byte of 0x80 or more fails whether char is signed or not: signed it is negative and not
  // above 0x20, unsigned it is not below 0x7f. Space and DEL fail too.
  return !text.empty() && text.size() <= maxLength &&
         std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

// An absent field and one of another type look the same to the caller, so {"error":1} counts as an
// answer without an error.
std::optional<std::string> stringField(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string())
    return std::nullopt;
  return found->get_ref<const std::string&>();
}

// A count of seconds, as a number or (some providers do this) a string of digits. nullopt when
// absent or not such a value; clamped to [0, `maximum`].
std::optional<std::int64_t> secondsField(const Json& object, const char* name,
                                         std::int64_t maximum) {
  auto found = object.find(name);
  if (found == object.end())
    return std::nullopt;
  double value = 0;
  if (found->is_number()) {
    value = found->get<double>();
  } else if (found->is_string()) {
    const std::string& text = found->get_ref<const std::string&>();
    // A sign, a space, a decimal point or a unit makes the text no count at all, so the caller's
    // default applies. Twelve digits at most also fit a double exactly.
    if (text.empty() || text.size() > 12 ||
        text.find_first_not_of("0123456789") != std::string::npos)
      return std::nullopt;
    value = std::strtod(text.c_str(), nullptr);
  } else {
    return std::nullopt;
  }
  // Written as a negated comparison because NaN compares false with everything. A lifetime of -5
  // comes out as 0, not as absent, so the caller's default does not replace it.
  if (!(value >= 0))  // negative or NaN
    return 0;
  // The comparison is made as double, before the cast, since casting a value such as 1e300 to a
  // 64-bit integer is undefined. A fraction is dropped: 3599.9 gives 3599.
  return value > static_cast<double>(maximum) ? maximum : static_cast<std::int64_t>(value);
}

// The JSON object of a body, or null when the body is not one.
std::optional<Json> jsonObject(const std::string& body) {
  // With exceptions off, a body that is not JSON (an HTML page, an empty string) gives a discarded
  // value instead of throwing.
  Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object())
    return std::nullopt;
  return parsed;
}

// An error object, when the body carries a string "error" field.
std::optional<ProviderError> providerError(const Json& object, long status) {
  // An empty "error" string still makes a refusal; describe() then shows the HTTP status in its
  // place.
  std::optional<std::string> error = stringField(object, "error");
  if (!error)
    return std::nullopt;
  ProviderError refusal;
  refusal.httpStatus = status;
  refusal.error = printableProviderText(*error, kMaxErrorLength);
  refusal.description = printableProviderText(stringField(object, "error_description").value_or(""),
                                              kMaxDescriptionLength);
  auto codes = object.find("error_codes");
  if (codes != object.end() && codes->is_array()) {
    for (const Json& code : *codes) {
      // Entries that are not integers are skipped and do not count towards the limit: of
      // ["x",50076] the one code 50076 is kept, of twenty integers the first eight.
      if (refusal.codes.size() >= kMaxCodes)
        break;
      if (code.is_number_integer())
        refusal.codes.push_back(code.get<long long>());
    }
  }
  return refusal;
}

// `what` ends the sentence "... is not", so it is a noun phrase with its article, such as "a JSON
// object". It goes unused for a 429 or a status from 500 up.
std::string httpProblem(const HttpResponse& response, const char* what) {
  // A provider that fails or is overloaded answers with its own error page: that it failed is
  // what a person needs to know, not what the page is not.
  if (response.status >= 500 || response.status == 429) {
    return "the identity provider failed (HTTP " + std::to_string(response.status) +
           ") - it is down or busy: try again later";
  }
  return std::string("the identity provider's answer (HTTP ") + std::to_string(response.status) +
         ") is not " + what;
}

}  // namespace

// A line break is not written when it is met but remembered, and becomes a space once another
// character follows. So breaks at the start or the end leave nothing, and "a.\r\n\r\nb" gives "a.
// b".
std::string printableProviderText(const std::string& text, std::size_t limit) {
  std::string out;
  bool lineBreak = false;
  // The cut is made on the raw bytes, before folding. Each byte adds at most one character to the
  // output, so the result is no longer than `limit` plus the three dots. A character of several
  // UTF-8 bytes gives one '?' for each byte.
  for (char c : text.substr(0, limit)) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\r' || c == '\n') {
      lineBreak = true;
      continue;
    }
    // No second space is added where the text has one beside the break: "a \r\nb" also gives "a
    // b".
    if (lineBreak && !out.empty() && out.back() != ' ' && c != ' ')
      out += ' ';
    lineBreak = false;
    out += (byte >= 0x20 && byte < 0x7f) ? c : '?';
  }
  if (text.size() > limit)
    out += "...";
  return out;
}

std::string ProviderError::describe() const {
  std::string text = error.empty() ? "HTTP " + std::to_string(httpStatus) : error;
  if (!description.empty())
    text += ": " + description;
  return text;
}

long long ProviderError::aadstsCode() const {
  if (!codes.empty())
    return codes.front();
  std::size_t at = description.find("AADSTS");
  if (at == std::string::npos)
    return 0;
  // Skips the six letters of "AADSTS"; strtoll then stops at the first character that is no digit,
  // so "AADSTS700082: The refresh" gives 700082. Without digits it gives 0, the same as no number.
  return std::strtoll(description.c_str() + at + 6, nullptr, 10);
}

TokenResponse readTokenResponse(const HttpResponse& response) {
  TokenResponse result;
  result.httpStatus = response.status;
  std::optional<Json> object = jsonObject(response.body);
  if (!object) {
    result.problem = httpProblem(response, "a JSON object");
    return result;
  }
  // Comes before the status check, so that an error object sent with a 400 or even a 503 is
  // reported in the provider's own words and not as a bad answer.
  if (std::optional<ProviderError> refusal = providerError(*object, response.status)) {
    result.kind = TokenResponse::Kind::refused;
    result.error = std::move(*refusal);
    return result;
  }
  if (response.status != 200) {
    result.problem = httpProblem(response, "a token or an error");
    return result;
  }
  std::optional<std::string> access = stringField(*object, "access_token");
  if (!access || !isTokenText(*access, kMaxTokenLength)) {
    result.problem = "the identity provider's answer has no usable access_token";
    return result;
  }
  // Bearer is the only kind of token that SMTP sign-in takes.
  std::optional<std::string> type = stringField(*object, "token_type");
  // An answer without a token_type, or with one that is not a string, is accepted as Bearer.
  if (type) {
    std::string lower = *type;
    // The lambda takes unsigned char because tolower is undefined for the negative value that a
    // byte above 0x7f can have as a char.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower != "bearer") {
      result.problem = "the identity provider granted a token of type " +
                       printableProviderText(*type, 40) + ", not Bearer";
      return result;
    }
  }
  // Absent or empty means that no refresh token was granted, which is fine. One that is present
  // but unusable rejects the whole answer, even though the access token has passed.
  std::optional<std::string> refresh = stringField(*object, "refresh_token");
  if (refresh && !refresh->empty() && !isTokenText(*refresh, kMaxTokenLength)) {
    result.problem = "the identity provider's refresh_token is not usable";
    return result;
  }
  result.kind = TokenResponse::Kind::granted;
  result.grant.accessToken = std::move(*access);
  result.grant.refreshToken = refresh.value_or("");
  // Without a lifetime the token is taken to last an hour, the providers' usual.
  result.grant.expiresIn =
      secondsField(*object, "expires_in", 10LL * 365 * 24 * 3600).value_or(3600);
  return result;
}

DeviceAuthorizationResponse readDeviceAuthorization(const HttpResponse& response) {
  DeviceAuthorizationResponse result;
  std::optional<Json> object = jsonObject(response.body);
  if (!object) {
    result.problem = httpProblem(response, "a JSON object");
    return result;
  }
  if (std::optional<ProviderError> refusal = providerError(*object, response.status)) {
    result.kind = DeviceAuthorizationResponse::Kind::refused;
    result.error = std::move(*refusal);
    return result;
  }
  // Filled in place before the checks, so a malformed result can hold some of these values; they
  // count when the kind is granted.
  DeviceAuthorization& authorization = result.authorization;
  authorization.deviceCode = stringField(*object, "device_code").value_or("");
  authorization.userCode = stringField(*object, "user_code").value_or("");
  // The second spelling is looked at when the first is absent or not a string, not when it is an
  // empty string.
  authorization.verificationUri =
      stringField(*object, "verification_uri")
          .value_or(stringField(*object, "verification_url").value_or(""));
  // Absent fields were read as "", which isTokenText rejects, so this one condition covers both
  // missing and unusable values.
  if (response.status != 200 || !isTokenText(authorization.deviceCode, kMaxTokenLength) ||
      !isTokenText(authorization.userCode, 64) ||
      !isTokenText(authorization.verificationUri, 2048) ||
      !authorization.verificationUri.starts_with("https://")) {
    result.problem = "the identity provider's device code answer is incomplete";
    return result;
  }
  // At least a second between polls, at most a minute; the code lives at most an hour.
  authorization.expiresIn =
      std::max<std::int64_t>(1, secondsField(*object, "expires_in", 3600).value_or(900));
  // A missing interval gives 5, 0 is raised to 1, and 3600 is already cut to 60 by secondsField.
  authorization.interval =
      std::clamp<std::int64_t>(secondsField(*object, "interval", 60).value_or(5), 1, 60);
  result.kind = DeviceAuthorizationResponse::Kind::granted;
  return result;
}

}  // namespace quillet
