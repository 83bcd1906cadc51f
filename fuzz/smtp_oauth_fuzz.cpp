// The SMTP client's token login (XOAUTH2, OAUTHBEARER) against a scripted peer that answers with
// the fuzz input (see scripted_smtp_peer.h): EHLO lines that offer either mechanism or neither,
// 334 challenges with arbitrary base64 or none, refusals with or without enhanced codes. Beyond a
// one-line reason for every failure, the token and the password may never appear in a reason, and
// the password is never the way in.
#include "scripted_smtp_peer.h"

namespace {

constexpr const char* kToken = "ya29.fuzz-access-token-0123456789";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scripted_peer::listen();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quillet::SendResult result =
      scripted_peer::converse(data, size, [](std::uint8_t, quillet::ServerSettings& settings) {
        settings.authenticate = true;
        settings.accessToken = kToken;
        settings.password = "fuzz-password-never-sent";
      });
  if (result.reason.find(kToken) != std::string::npos ||
      result.reason.find("fuzz-password-never-sent") != std::string::npos)
    __builtin_trap();
  return 0;
}
