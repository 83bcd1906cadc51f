// The state of one send-mode run: the options and what the submission found out, which the run
// report then shows. Owned by the driver for the whole run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "options/mail_options.h"

namespace quillet {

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
  std::optional<std::uint64_t> attachmentSize;  // set when the attachment was found and measured
  int submissionResult = 0;                     // 0: the message was sent
  std::optional<PreviewResult> preview;         // set in a preview run only
};

}  // namespace quillet
