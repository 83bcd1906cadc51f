#include "delivery/submission.h"

namespace quillet {

// Placeholder until the submission lands: nothing is sent.
void submitMessage(RunState& state, MailTransport&, FileSystem&, Clock&, std::ostream& out,
                   std::string* failureReason) {
  out << "Mail Sending .....\n";
  state.submissionResult = 1;
  *failureReason = "sending is not built yet";
}

}  // namespace quillet
