/*
 * Builds the Date value and the random text behind a Message-ID. The time_t overload of
 * formatMailDate turns the moment into local time and hands it, with its offset, to the other
 * overload, which does all the formatting. makeMessageId wraps a token drawn by randomToken.
 */
#include "mime/message_identity.h"

#include <openssl/rand.h>

#include <cstdio>

#include "system/local_time.h"

namespace quillet {

std::string formatMailDate(std::time_t when) {
  std::tm local{};
  long offset = 0;
  if (!localTimeOf(when, &local, &offset)) {
    // Month and clock fields stay zero, which means January and midnight; weekday 4 is Thursday.
    local = std::tm{};
    local.tm_year = 70;
    local.tm_mday = 1;
    local.tm_wday = 4;
  }
  return formatMailDate(local, offset);
}

std::string formatMailDate(const std::tm& local, long utcOffsetSeconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The sign is split off first because / and % on a negative would both give negative parts:
  // -12600 seconds is -210 minutes, printed as "-", 03, 30.
  long offsetMinutes = utcOffsetSeconds / 60;
  char sign = offsetMinutes < 0 ? '-' : '+';
  if (offsetMinutes < 0)
    offsetMinutes = -offsetMinutes;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[local.tm_wday % 7], local.tm_mday, kMonths[local.tm_mon % 12],
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign,
                offsetMinutes / 60, offsetMinutes % 60);
  return text;
}

bool randomToken(std::size_t length, std::string* token) {
  static constexpr char kAlphabet[] =
      "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  token->clear();
  unsigned char bytes[64];
  while (token->size() < length) {
    if (RAND_bytes(bytes, sizeof bytes) != 1)
      return false;
    // On average 62 of 64 bytes pass, so 32 characters rarely need a second draw.
    for (unsigned char b : bytes) {
      // 248 = 4 * 62: drop the top values so that every character is equally likely.
      if (b < 248 && token->size() < length)
        *token += kAlphabet[b % 62];
    }
  }
  return true;
}

bool makeMessageId(std::string_view domain, std::string* messageId) {
  std::string token;
  if (!randomToken(32, &token))
    return false;
  *messageId = "<" + token + "@" + std::string(domain) + ">";
  return true;
}

}  // namespace quillet
