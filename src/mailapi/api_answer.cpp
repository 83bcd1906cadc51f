/*
 * Turns the answers of the two mail APIs into the few values a send acts on: error texts,
 * identifiers, upload addresses, offsets and waits. Readers of a body parse it anew, pick out
 * fields by type and then apply a check that fits the use: text for people is cleaned and cut,
 * while a value that will be sent back is refused whole if it is malformed. No state is kept, so
 * the readers can be called in any order on one answer.
 */
#include "mailapi/api_answer.h"

#include <nlohmann/json.hpp>

#include <ctime>

#include "oauth/token_response.h"

namespace quillet {
namespace {

using Json = nlohmann::json;

constexpr std::size_t kMaxCodeLength = 100;
constexpr std::size_t kMaxMessageLength = 300;
// Unlike the two limits above, which cut a text, these two refuse it: a shortened identifier or
// address would name something else.
constexpr std::size_t kMaxIdentifierLength = 2048;
constexpr std::size_t kMaxAddressLength = 8192;

// With exceptions off, malformed or empty input gives a discarded value instead of a throw. Arrays
// and plain values are refused too, so callers can look up keys at once.
std::optional<Json> jsonObject(const std::string& body) {
  Json parsed = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object())
    return std::nullopt;
  return parsed;
}

// The pointer leads into `object` and is valid only while that lives, so callers keep the parsed
// document in a local variable.
const std::string* stringField(const Json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string())
    return nullptr;
  return &found->get_ref<const std::string&>();
}

bool visibleAscii(const std::string& text, std::size_t maxLength) {
  if (text.empty() || text.size() > maxLength)
    return false;
  for (char c : text) {
    // Refuses spaces, control characters and DEL. Bytes from 0x80 up fail as well: they are
    // negative where char is signed and above 0x7f where it is not.
    if (c <= 0x20 || c >= 0x7f)
      return false;
  }
  return true;
}

bool httpsAddress(const std::string& text) {
  return visibleAscii(text, kMaxAddressLength) && text.starts_with("https://") && text.size() > 8;
}

// A count of bytes written in decimal, at most 15 digits: what a range may hold.
std::optional<std::uint64_t> decimal(std::string_view text) {
  // Fifteen digits stay below 10^15, so neither the sum below, nor the 1 that readBytesReceived
  // adds, nor the cast to a signed 64-bit number can overflow.
  if (text.empty() || text.size() > 15)
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// An IMF-fixdate (RFC 9110 section 5.6.7), "Sun, 06 Nov 1994 08:49:37 GMT", as seconds since the
// epoch; nullopt for anything else.
std::optional<std::int64_t> httpDate(const std::string& text) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The exact length is tested first: it keeps every fixed position read below inside the text.
  if (text.size() != 29 || text.compare(25, 4, " GMT") != 0 || text[3] != ',')
    return std::nullopt;
  auto day = decimal(std::string_view(text).substr(5, 2));
  auto year = decimal(std::string_view(text).substr(12, 4));
  auto hour = decimal(std::string_view(text).substr(17, 2));
  auto minute = decimal(std::string_view(text).substr(20, 2));
  auto second = decimal(std::string_view(text).substr(23, 2));
  int month = -1;
  for (int i = 0; i < 12; ++i) {
    if (text.compare(8, 3, kMonths[i]) == 0)
      month = i + 1;
  }
  // Second 60 is let through for a leap second and counts as the first second of the next minute.
  if (!day || !year || !hour || !minute || !second || month < 0 || *hour > 23 || *minute > 59 ||
      *second > 60)
    return std::nullopt;
  std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                   std::chrono::month(static_cast<unsigned>(month)),
                                   std::chrono::day(static_cast<unsigned>(*day))};
  // Refuses days the month does not have. Without this, 31 Feb 1994 would be converted to a day in
  // March.
  if (!date.ok())
    return std::nullopt;
  std::int64_t days = std::chrono::sys_days(date).time_since_epoch().count();
  // For 06 Nov 1994 08:49:37 this is 9075 * 86400 + 31777 = 784111777.
  return days * 86400 + static_cast<std::int64_t>(*hour * 3600 + *minute * 60 + *second);
}

}  // namespace

// `detail` is left out, so a caller that wants the more specific code must read it separately.
std::string ApiError::describe() const {
  if (code.empty())
    return message;
  return message.empty() ? code : code + ": " + message;
}

// Whatever cannot be read leaves its field empty. An "error" that is a plain string, as in
// {"error":"invalid_request"}, gives a wholly empty result.
ApiError readApiError(const HttpResponse& response) {
  ApiError result;
  std::optional<Json> object = jsonObject(response.body);
  if (!object)
    return result;
  auto error = object->find("error");
  if (error == object->end() || !error->is_object())
    return result;
  if (const std::string* message = stringField(*error, "message"))
    result.message = printableProviderText(*message, kMaxMessageLength);
  // The type of "code" tells the providers apart: Google's 403 is a number, so stringField returns
  // null and the Google branch below runs.
  if (const std::string* code = stringField(*error, "code")) {
    // Graph: the code is a word, and an inner error may name a more specific one.
    result.code = printableProviderText(*code, kMaxCodeLength);
    // Both spellings are looked up. If an answer had both with a code, the second would win.
    for (const char* inner : {"innerError", "innererror"}) {
      auto found = error->find(inner);
      if (found != error->end() && found->is_object()) {
        if (const std::string* innerCode = stringField(*found, "code"))
          result.detail = printableProviderText(*innerCode, kMaxCodeLength);
      }
    }
    return result;
  }
  // Google: the code is the HTTP status; the reason says what it is.
  auto errors = error->find("errors");
  // The test for an empty array must come before front(), which is undefined on one.
  if (errors != error->end() && errors->is_array() && !errors->empty() &&
      errors->front().is_object()) {
    if (const std::string* reason = stringField(errors->front(), "reason"))
      result.code = printableProviderText(*reason, kMaxCodeLength);
  }
  if (const std::string* status = stringField(*error, "status"))
    result.detail = printableProviderText(*status, kMaxCodeLength);
  return result;
}

std::optional<std::string> readIdentifier(const HttpResponse& response) {
  std::optional<Json> object = jsonObject(response.body);
  if (!object)
    return std::nullopt;
  const std::string* id = stringField(*object, "id");
  if (id == nullptr || !visibleAscii(*id, kMaxIdentifierLength))
    return std::nullopt;
  return *id;
}

std::optional<std::uint64_t> readNextExpectedStart(const HttpResponse& response) {
  std::optional<Json> object = jsonObject(response.body);
  if (!object)
    return std::nullopt;
  auto ranges = object->find("nextExpectedRanges");
  if (ranges == object->end() || !ranges->is_array() || ranges->empty() ||
      !ranges->front().is_string())
    return std::nullopt;
  const std::string& range = ranges->front().get_ref<const std::string&>();
  // Without a dash, find gives npos and substr takes the whole text, so "77" yields 77. "-5"
  // leaves an empty text, which decimal refuses.
  return decimal(std::string_view(range).substr(0, range.find('-')));
}

std::optional<UploadSession> readUploadSession(const HttpResponse& response) {
  std::optional<Json> object = jsonObject(response.body);
  if (!object)
    return std::nullopt;
  const std::string* url = stringField(*object, "uploadUrl");
  if (url == nullptr || !httpsAddress(*url))
    return std::nullopt;
  UploadSession session;
  session.uploadUrl = *url;
  // A session that names no range starts at the first byte.
  session.nextStart = readNextExpectedStart(response).value_or(0);
  return session;
}

std::optional<std::chrono::seconds> readRetryAfter(const HttpResponse& response, std::int64_t now) {
  const std::string* value = response.header("retry-after");
  if (value == nullptr)
    return std::nullopt;
  // A number is tried first. A date can never pass as one, since decimal accepts digits only.
  if (std::optional<std::uint64_t> seconds = decimal(*value))
    return std::chrono::seconds(static_cast<std::int64_t>(*seconds));
  if (std::optional<std::int64_t> at = httpDate(*value))
    return std::chrono::seconds(*at > now ? *at - now : 0);
  return std::nullopt;
}

std::optional<std::string> readAddressHeader(const HttpResponse& response, const char* name) {
  const std::string* value = response.header(name);
  if (value == nullptr || !httpsAddress(*value))
    return std::nullopt;
  return *value;
}

std::uint64_t readBytesReceived(const HttpResponse& response) {
  const std::string* value = response.header("range");
  if (value == nullptr)
    return 0;
  std::string_view range(*value);
  if (range.starts_with("bytes="))
    range.remove_prefix(6);
  std::size_t dash = range.find('-');
  // A range that starts later, such as "5-10", does not show that the beginning has arrived, so it
  // counts as nothing held.
  if (dash == std::string_view::npos || range.substr(0, dash) != "0")
    return 0;
  std::optional<std::uint64_t> last = decimal(range.substr(dash + 1));
  // The range names the last byte, counted from 0, hence the 1 added: "0-524287" means 524288
  // bytes. "0-" or a malformed end gives 0.
  return last ? *last + 1 : 0;
}

}  // namespace quillet
