// The step of a send-mode run that hands the message to the mail layer, as an interface: the
// program loads the mail layer (and the TLS and HTML libraries it brings) only when a run sends,
// and tests put a layer of their own in its place.
#pragma once

#include <ostream>
#include <string>

#include "report/run_state.h"
#include "system/clock.h"
#include "system/file_system.h"
// foldedToOneLine, which every failure reason a layer gives goes through.
#include "system/line_end.h"

namespace quillet {

class Submitter {
 public:
  virtual ~Submitter() = default;
  // Sends the message that state.options describe, with the contract of submitMessage
  // (submission/submission.h): prints "Mail Sending .....\n" to `out` right before the send, and
  // before it any warning line about the message to `warnings`; fills in the state's submission
  // results and, when the send fails, one line in `failureReason`.
  virtual void submit(RunState& state, FileSystem& fileSystem, Clock& clock, std::ostream& out,
                      std::ostream& warnings, std::string* failureReason) = 0;

  // Composes the message exactly as submit() would send it and writes it to `message` instead,
  // connecting to nothing: the text a send hands over after DATA (CRLF line ends, before
  // dot-stuffing), committed once complete. state.preview must be set; on success its
  // `written` is set and the envelope filled in. The options and the attachment results change
  // as in submit(); nothing is printed but the warnings a send prints to `warnings`. On failure
  // (a message the composer refuses, an output that cannot be written) `failureReason` receives
  // one line saying why.
  virtual void writePreview(RunState& state, FileSystem& fileSystem, Clock& clock,
                            WritableFile& message, std::ostream& warnings,
                            std::string* failureReason) = 0;
};

}  // namespace quillet
