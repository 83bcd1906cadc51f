// What identity providers answer, and what a token file holds, from arbitrary bytes: the token
// response, the device authorization response, and a stored record. Whatever is accepted must be
// fit for its use: tokens of visible ASCII only (they go on SMTP command lines), printable
// one-line refusals with their advice, https verification addresses. The advice table answers
// every refusal a signed-in send meets, so the same bytes are also asked about as a mail API's
// error answer and as the SMTP server's replies to a token or password sign-in.
//
// Exists for: src/oauth/token_response.cpp src/oauth/token_record.cpp
//   src/oauth/sign_in_advice.cpp
// Dictionary: token_response.dict
#include <cstddef>
#include <cstdint>
#include <string>

#include "mailapi/api_answer.h"
#include "oauth/identity_provider.h"
#include "oauth/sign_in_advice.h"
#include "oauth/token_record.h"
#include "oauth/token_response.h"
#include "smtp/smtp_reply.h"

namespace {

// A time of this decade, seconds since the epoch, as the clock gives it to a run.
constexpr std::int64_t kNow = 1772719629;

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

// A provider's refusal as a failed renewal shows it, with its advice.
void checkRefusal(const quillet::ProviderError& error) {
  std::string reason = quillet::withAdvice(
      "cannot renew the sign-in token: the identity provider refused (" + error.describe() + ")",
      quillet::adviceForProviderError(error));
  if (!printableLine(error.describe()) || !printableLine(reason))
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  // The first byte: below 128 an answer of 200, else one of the statuses providers refuse with
  // (its low bits); its middle bits choose whose server and which sign-in the SMTP replies are for.
  static constexpr long kRefusals[] = {400, 401, 403, 404, 429, 500, 502, 503};
  long status = data[0] < 128 ? 200 : kRefusals[data[0] & 7];
  static constexpr quillet::ProviderKind kProviders[] = {
      quillet::ProviderKind::microsoft, quillet::ProviderKind::google, quillet::ProviderKind::other,
      quillet::ProviderKind::other};
  quillet::ProviderKind provider = kProviders[(data[0] >> 3) & 3];
  quillet::SignInKind signIn =
      (data[0] >> 5) & 1 ? quillet::SignInKind::token : quillet::SignInKind::password;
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
      checkRefusal(token.error);
      break;
    case quillet::TokenResponse::Kind::malformed:
      if (token.problem.empty() || !printableLine(token.problem))
        __builtin_trap();
      break;
  }

  quillet::DeviceAuthorizationResponse device = quillet::readDeviceAuthorization({status, body});
  switch (device.kind) {
    case quillet::DeviceAuthorizationResponse::Kind::granted: {
      const quillet::DeviceAuthorization& a = device.authorization;
      if (!visibleAscii(a.userCode) || !visibleAscii(a.verificationUri) ||
          a.verificationUri.rfind("https://", 0) != 0 || a.interval < 1 || a.interval > 60 ||
          a.expiresIn < 1)
        __builtin_trap();
      break;
    }
    case quillet::DeviceAuthorizationResponse::Kind::refused:
      checkRefusal(device.error);
      break;
    case quillet::DeviceAuthorizationResponse::Kind::malformed:
      if (device.problem.empty() || !printableLine(device.problem))
        __builtin_trap();
      break;
  }

  // The same providers' mail APIs refuse a send in JSON of their own.
  quillet::ApiError apiError = quillet::readApiError({status, body});
  if (!printableLine(quillet::withAdvice(
          apiError.describe(), quillet::adviceForApiError(status, apiError.code, apiError.detail))))
    __builtin_trap();

  // The SMTP server's replies to a signed-in send, each with its advice, as the send's reason.
  quillet::SmtpReplyParser replies;
  replies.feed(body);
  quillet::SmtpReply reply;
  std::string replyError;
  while (replies.next(&reply, &replyError) == quillet::SmtpReplyParser::Status::reply) {
    std::string advice =
        quillet::adviceForSmtpReply(reply.code, reply.enhancedStatus(), signIn, provider);
    // What speaks of one provider's servers is never said of another's.
    bool ofMicrosoft = advice.find("Microsoft") != std::string::npos ||
                       advice.find("Exchange") != std::string::npos;
    bool ofGoogle = advice.find("Gmail") != std::string::npos;
    if (!printableLine(quillet::withAdvice(reply.describe(), advice)) ||
        (ofMicrosoft && provider != quillet::ProviderKind::microsoft) ||
        (ofGoogle && provider != quillet::ProviderKind::google))
      __builtin_trap();
  }

  std::string problem;
  std::optional<quillet::TokenRecord> record = quillet::parsedTokenRecord(body, &problem);
  if (record) {
    if (!visibleAscii(record->accessToken) || !visibleAscii(record->refreshToken))
      __builtin_trap();
    // Usable means a token with at least a minute left, whatever the file says of its expiry.
    if (record->accessTokenUsableAt(kNow) !=
        (!record->accessToken.empty() && record->expiresAt >= kNow + 60))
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
