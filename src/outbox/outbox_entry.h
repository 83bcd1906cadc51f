// One message in the outbox as it is kept on disk: what the failed run composed, where and how it
// was to go, and what its log record showed, followed by the message itself.
//
// The file is a header of lines "name value", each value with every byte outside printable ASCII
// (and "%") written as %XX so that any bytes survive (option values may be Windows-1252), an empty
// line, then the message text exactly as composed (CRLF line ends, not dot-stuffed). The state of
// the delivery (attempts, the last reason, the mark) is in the header when the entry is made, and
// later in a small file of its own in the same line format, so that marking an entry never
// rewrites its message.
//
// Entry files are read back as untrusted input: anything that is not a header this program wrote
// is refused, never half-used.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mime/outgoing_message.h"
#include "report/run_state.h"
#include "smtp/mail_transport.h"

namespace quillet {

// Where a kept message stands.
enum class EntryMark {
  waiting,      // to be sent by the next flush or the next send to its server and account
  handingOver,  // a run is handing it to the server, or died while it did
  inDoubt,      // the server may have accepted it: it goes again only when a person says so
};

// How the delivery of an entry has gone so far.
struct EntryState {
  int attempts = 0;              // tries to deliver it, the failed run's own included
  std::int64_t lastAttempt = 0;  // seconds since the epoch
  std::string lastReason;        // one line, no secret
  EntryMark mark = EntryMark::waiting;
};

// The lines of the failed run's log record, kept so that the record of the later delivery reads as
// that run's would have.
struct LoggedSend {
  std::string from;
  std::string to;
  std::string cc;
  std::string bcc;
  std::string replyTo;
  std::string subject;
  std::string server;
  std::string port;
  bool attachmentGiven = false;
  bool attachmentFound = true;
  std::string attachment;  // as the report showed it
  std::optional<std::uint64_t> attachmentSize;
};

// The log lines of a finished send-mode run.
LoggedSend loggedSendOf(const RunState& state);
// A run state whose log record is that of `logged`, sent.
RunState sentRunState(const LoggedSend& logged);

struct OutboxEntry {
  std::int64_t created = 0;  // seconds since the epoch, when the failed run kept it
  // Where and how to send. The password is kept only when no token is stored for the account;
  // the access token never is. Secret: never shown.
  ServerSettings settings;
  Envelope envelope;
  LoggedSend logged;
  std::uint64_t messageSize = 0;  // the bytes of the message after the header
  EntryState state;
};

// The largest header a reader takes (thousands of recipients fit).
inline constexpr std::size_t kMaxEntryHeaderSize = 4 << 20;

// The header of `entry`, ending with its empty line: the message follows it.
std::string serializedEntryHeader(const OutboxEntry& entry);

// Reads a header that `text` starts with; `headerSize` receives its length with its empty line
// (where the message starts). nullopt with `problem` set (one line, no secret) when `text` does
// not start with a whole, valid header of this version.
std::optional<OutboxEntry> parsedEntryHeader(std::string_view text, std::size_t* headerSize,
                                             std::string* problem);

// The state file of an entry.
std::string serializedEntryState(const EntryState& state);
std::optional<EntryState> parsedEntryState(std::string_view text, std::string* problem);

// How a mark is shown and kept: "waiting", "handing over", "in doubt".
const char* markName(EntryMark mark);

}  // namespace quillet
