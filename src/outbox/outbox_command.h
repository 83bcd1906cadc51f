// The -outbox run mode: `quillet -outbox` lists the outbox, `quillet -outbox send [ID...]` sends
// what waits (or the entries named, even those marked "may have been delivered"), and
// `quillet -outbox drop ID...` removes entries unsent.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "outbox/outbox_settings.h"
#include "smtp/mail_transport.h"
#include "system/clock.h"
#include "system/file_system.h"

namespace quillet {

// How a run of the mode ended, for its exit status.
enum class OutboxStatus {
  done,               // listed; or everything sent or dropped, nothing left waiting
  temporaryFailures,  // some entries are left waiting, each after a failure that may pass
  leftWaiting,        // some entries are left waiting for another reason (marked, unreadable,
                      // not found, not dropped)
  usage,              // the arguments are not those of the mode: its usage was printed
  unusable,           // no outbox is set, or its folder must not or cannot be used
};

// What a run of the mode works with. Everything is borrowed for the duration of the run.
struct OutboxContext {
  OutboxSettings settings;
  MailTransport& transport;  // the way each account's messages go (signing in as a send does)
  FileSystem& fileSystem;    // the log file of the working directory
  Clock& clock;
  std::ostream& out;  // the listing, and one line per entry sent, kept, moved or dropped
  std::ostream& err;  // why the outbox cannot be used, and the mode's usage
};

// Runs the mode on `args`, the arguments after the mode word.
OutboxStatus runOutbox(std::span<const std::string> args, OutboxContext& context);

// The run mode as the program reaches it across the module boundary.
class OutboxCommand {
 public:
  virtual ~OutboxCommand() = default;
  virtual OutboxStatus run(std::span<const std::string> args, std::ostream& out,
                           std::ostream& err) = 0;
};

}  // namespace quillet
