// What Microsoft Graph and the Gmail API answer, from arbitrary bytes: error answers, the ids of
// drafts and sent messages, upload sessions and their ranges, Retry-After and the Location of a
// resumable upload. Whatever is accepted must be fit for its use: one printable line in a reason
// (with its advice), ids of visible ASCII, upload addresses that are https and printable, waits
// that are never negative.
#include <cstddef>
#include <cstdint>
#include <string>

#include "mailapi/api_answer.h"
#include "oauth/sign_in_advice.h"

namespace {

bool printableLine(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return false;
  }
  return true;
}

bool visibleAscii(const std::string& text) {
  for (char c : text) {
    if (c <= 0x20 || c >= 0x7f)
      return false;
  }
  return !text.empty();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  // The first byte chooses the status; the rest is the body, and also the value of the headers
  // that are read (up to its first line break), as a server may send anything there.
  const long status = 200 + data[0] % 400;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string field = body.substr(0, body.find_first_of("\r\n"));
  quillet::HttpResponse response(status, body,
                                 {{"retry-after", field}, {"location", field}, {"range", field}});

  quillet::ApiError error = quillet::readApiError(response);
  if (!printableLine(error.describe()) || !printableLine(error.code) ||
      !printableLine(error.detail) ||
      !printableLine(quillet::adviceForApiError(status, error.code, error.detail)))
    __builtin_trap();

  if (auto id = quillet::readIdentifier(response); id && !visibleAscii(*id))
    __builtin_trap();
  if (auto session = quillet::readUploadSession(response);
      session && (!visibleAscii(session->uploadUrl) || !session->uploadUrl.starts_with("https://")))
    __builtin_trap();
  quillet::readNextExpectedStart(response);
  if (auto wait = quillet::readRetryAfter(response, 1700000000); wait && wait->count() < 0)
    __builtin_trap();
  if (auto address = quillet::readAddressHeader(response, "location");
      address && (!visibleAscii(*address) || !address->starts_with("https://")))
    __builtin_trap();
  quillet::readBytesReceived(response);
  return 0;
}
