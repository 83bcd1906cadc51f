// What makes each message distinct: its Date, its Message-ID and its MIME boundaries.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace quillet {

// The Date field's value for `when` in local time (system/local_time.h) with its numeric offset:
// "Tue, 05 Mar 2024 14:03:09 +0100". Day and month names are always English, whatever the locale.
// A moment local time cannot represent gives the value of 1 January 1970, 00:00:00 +0000.
std::string formatMailDate(std::time_t when);

// The same value for the local time `local` (its date, time and tm_wday) that is
// `utcOffsetSeconds` ahead of UTC.
std::string formatMailDate(const std::tm& local, long utcOffsetSeconds);

// `length` random characters from [0-9A-Za-z], drawn with OpenSSL's RAND_bytes. Returns false
// when the generator cannot deliver (never falls back to a predictable source).
bool randomToken(std::size_t length, std::string* token);

// A Message-ID value "<token@domain>" with 32 random characters; false when randomToken fails.
// `domain` is the sender's domain (a domain literal is kept as it is).
bool makeMessageId(std::string_view domain, std::string* messageId);

}  // namespace quillet
