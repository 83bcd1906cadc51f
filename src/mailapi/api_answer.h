// Reading what Microsoft Graph and the Gmail API answer. Every answer is untrusted data from the
// network: parsed with a JSON library, each field checked for type, length and characters, and
// anything that fails is "not understood", never a crash. Addresses that an answer hands over
// (an upload address) must be https and printable, since the client then sends data to them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "http/http_client.h"

namespace quillet {

// An API's error answer: Graph's {"error": {"code": "ErrorAccessDenied", "message": ...,
// "innerError": {...}}} or Google's {"error": {"code": 403, "message": ..., "errors": [{"reason":
// "insufficientPermissions"}], "status": "PERMISSION_DENIED"}}. Every text is printable and cut.
struct ApiError {
  std::string code;     // Graph's code or Google's first reason; empty when the answer has none
  std::string message;  // the provider's message, one line
  std::string detail;   // Graph's inner error code or Google's status, when given

  // "ErrorAccessDenied: Access is denied." (or what there is of it; empty for nothing).
  std::string describe() const;
};
ApiError readApiError(const HttpResponse& response);

// The "id" of what an answer describes (a draft made, a message sent): printable ASCII, at most
// 2048 characters. nullopt when there is none of that form.
std::optional<std::string> readIdentifier(const HttpResponse& response);

// Graph's upload session (createUploadSession, 201): where to PUT the file's ranges.
struct UploadSession {
  std::string uploadUrl;        // https; carries its own credential: never traced or shown whole
  std::uint64_t nextStart = 0;  // the first byte the server expects
};
std::optional<UploadSession> readUploadSession(const HttpResponse& response);

// The first byte an upload session still expects, from "nextExpectedRanges": ["2097152-"] or
// ["2097152"]; nullopt when the answer has no such list.
std::optional<std::uint64_t> readNextExpectedStart(const HttpResponse& response);

// How long the provider asks to wait (Retry-After: seconds, or an HTTP date counted from `now`,
// seconds since the epoch); nullopt when the answer does not say. Never negative.
std::optional<std::chrono::seconds> readRetryAfter(const HttpResponse& response, std::int64_t now);

// An https address in a header field (Location) or nullopt: visible ASCII, at most 8192 bytes.
std::optional<std::string> readAddressHeader(const HttpResponse& response, const char* name);

// How many bytes of a resumable upload Google holds, from the Range header of its 308 answer
// ("bytes=0-524287": 524288); 0 when there is none.
std::uint64_t readBytesReceived(const HttpResponse& response);

}  // namespace quillet
