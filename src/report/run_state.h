// The state of one send-mode run: the options and what the submission found out, which the run
// report then shows. Owned by the driver for the whole run.
#pragma once

#include <cstdint>
#include <optional>

#include "options/mail_options.h"

namespace quillet {

struct RunState {
  MailOptions options;
  bool attachmentFound = true;                  // cleared only when a named attachment is not found
  std::optional<std::uint64_t> attachmentSize;  // set when the attachment was found and measured
  int submissionResult = 0;                     // 0: the message was sent
};

}  // namespace quillet
