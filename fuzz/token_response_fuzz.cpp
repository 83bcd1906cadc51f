// What identity providers answer, and what a token file holds, from arbitrary bytes: the token
// response, the device authorization response, and a stored record. Whatever is accepted must be
// fit for its use: tokens of visible ASCII only (they go on SMTP command lines), printable
// one-line refusals, https verification addresses.
//
// Exists for: src/oauth/token_response.cpp src/oauth/token_record.cpp
//   src/oauth/sign_in_advice.cpp
// Dictionary: token_response.dict
#include <cstddef>
#include <cstdint>
#include <string>

#include "oauth/sign_in_advice.h"
#include "oauth/token_record.h"
#include "oauth/token_response.h"

namespace {

bool visibleAscii(const std::string& text) {
  for (char c : text) {
    if (c <= 0x20 || c >= 0x7f)
      return false;
  }
  return true;
}

bool printableLine(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  long status = data[0] < 128 ? 200 : 400;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

  quillet::TokenResponse token = quillet::readTokenResponse({status, body});
  switch (token.kind) {
    case quillet::TokenResponse::Kind::granted:
      if (!visibleAscii(token.grant.accessToken) || token.grant.accessToken.empty() ||
          token.grant.accessToken.size() > quillet::kMaxTokenLength ||
          !visibleAscii(token.grant.refreshToken) ||
          token.grant.refreshToken.size() > quillet::kMaxTokenLength || token.grant.expiresIn < 0)
        __builtin_trap();
      break;
    case quillet::TokenResponse::Kind::refused:
      if (!printableLine(token.error.describe()) ||
          !printableLine(quillet::adviceForProviderError(token.error)))
        __builtin_trap();
      break;
    case quillet::TokenResponse::Kind::malformed:
      if (token.problem.empty() || !printableLine(token.problem))
        __builtin_trap();
      break;
  }

  quillet::DeviceAuthorizationResponse device = quillet::readDeviceAuthorization({status, body});
  if (device.kind == quillet::DeviceAuthorizationResponse::Kind::granted) {
    const quillet::DeviceAuthorization& a = device.authorization;
    if (!visibleAscii(a.userCode) || !visibleAscii(a.verificationUri) ||
        a.verificationUri.rfind("https://", 0) != 0 || a.interval < 1 || a.interval > 60 ||
        a.expiresIn < 1)
      __builtin_trap();
  }

  std::string problem;
  std::optional<quillet::TokenRecord> record = quillet::parsedTokenRecord(body, &problem);
  if (record) {
    if (!visibleAscii(record->accessToken) || !visibleAscii(record->refreshToken))
      __builtin_trap();
    // What is read back is what would be written again.
    std::optional<quillet::TokenRecord> again =
        quillet::parsedTokenRecord(quillet::serializedTokenRecord(*record), &problem);
    if (!again || quillet::serializedTokenRecord(*again) != quillet::serializedTokenRecord(*record))
      __builtin_trap();
  } else if (problem.empty()) {
    __builtin_trap();
  }
  return 0;
}
