// The submission of a send-mode run: options in, one message handed to the mail transport.
#pragma once

#include <ostream>

#include "app/clock.h"
#include "app/file_system.h"
#include "app/run_state.h"
#include "delivery/mail_transport.h"

namespace quillet {

// Sends the message that state.options describe through `transport`. Rewrites options.userName
// and options.from (each falls back on the other) and options.attachment (completed to an
// absolute path, or marked " !!Not Foud!!"), sets state.attachmentFound, state.attachmentSize and
// state.submissionResult, and prints "Mail Sending .....\n" to `out` right before the send. When
// the send fails, `failureReason` receives one line saying why. Never ends the process.
void submitMessage(RunState& state, MailTransport& transport, FileSystem& fileSystem, Clock& clock,
                   std::ostream& out, std::string* failureReason);

}  // namespace quillet
