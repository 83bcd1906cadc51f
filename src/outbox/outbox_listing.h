// What `quillet -outbox` shows: every entry waiting and every one in failed/, with its age, its
// server, its recipients, its attempts and the reason of its last one.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "outbox/outbox_folder.h"

namespace quillet {

// "45 s", "12 min", "3 h 5 min", "2 days 4 h": how long ago something happened, `seconds` ago.
std::string ageText(std::int64_t seconds);

// "smtp.example.org port 587" (the port SMTP uses when none was given: 25).
std::string serverText(const ServerSettings& settings);

// The recipients of an envelope, separated by ", ".
std::string recipientsText(const Envelope& envelope);

// Prints the entries of `folder` at `now` to `out`; a reason why the folder or an entry cannot be
// read goes there too, in its entry's place. Returns whether any entry is waiting.
bool listOutbox(const OutboxFolder& folder, std::int64_t now, std::ostream& out);

}  // namespace quillet
