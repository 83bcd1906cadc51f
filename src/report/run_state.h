// The state of one send-mode run: the options and what the submission found out, which the run
// report then shows. Owned by the driver for the whole run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "options/mail_options.h"

namespace quillet {

// Why a send or a preview failed, as far as a script may want to tell failures apart (see the
// detailed exit statuses). Decided where the failure is found.
enum class FailureKind {
  none,         // no failure
  temporary,    // a 4xx reply, a timeout, a lost or refused connection: worth trying again later
  refused,      // a 5xx reply: the server will not take this message as it is
  signIn,       // the login failed
  tlsPolicy,    // the certificate failed the check, or TLS is required and not offered
  unknownHost,  // the server's name has no address
  protocol,     // the server broke the protocol: garbage, replies nobody asked for
  badMessage,   // the message cannot be composed: no sender, no recipient, not a mailbox
  cannotWrite,  // a preview's output cannot be written
  local,        // a fault on this machine: the mail layer cannot be loaded, a file went unreadable
};

// A preview run writes the message out where a send would hand it to the server; nothing is sent.
struct PreviewResult {
  std::string destination;   // the file name as given, or "-" for standard output
  bool written = false;      // the whole message is in the destination
  std::string envelopeFrom;  // the envelope the send would use, once composed
  std::vector<std::string> envelopeTo;
};

struct RunState {
  MailOptions options;
  bool attachmentFound = true;                  // cleared only when a named attachment is not found
  std::string attachmentWarning;                // then one line for standard error saying why
  std::optional<std::uint64_t> attachmentSize;  // set when the attachment was found and measured
  int submissionResult = 0;                     // 0: the message was sent
  FailureKind failureKind = FailureKind::none;  // set with a failed send or preview
  std::optional<PreviewResult> preview;         // set in a preview run only
  // Lines for standard error beside the report, after the failure reason: what else the run did
  // on its way (the outbox's messages that went along).
  std::vector<std::string> notices;
};

}  // namespace quillet
