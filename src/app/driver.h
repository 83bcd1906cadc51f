// One run of quillet, from its arguments to its exit status.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "oauth/oauth_login.h"
#include "outbox/outbox_command.h"
#include "submission/submitter.h"
#include "system/clock.h"
#include "system/file_system.h"

namespace quillet {

// What a run works with. Everything is borrowed from the caller for the duration of the run.
struct RunContext {
  FileSystem& fileSystem;
  Clock& clock;
  Submitter& submitter;              // hands the message to the mail layer
  std::string optionsKey;            // scrambles and unscrambles options files; never empty
  std::ostream& out;                 // every message, the usage screen and the run report
  std::ostream& err;                 // why a send or a sign-in failed, and warnings that must not
                                     // disturb `out`
  OauthLogin* oauthLogin = nullptr;  // the -oauth-login run mode; null where it is not built
  OutboxCommand* outbox = nullptr;   // the -outbox run mode; null where it is not built
  bool detailedExitStatus = false;   // QUILLET_EXIT_STATUS=detailed: the statuses of sysexits.h
  bool quietMissingFiles = false;    // QUILLET_QUIET=missing-files: no warning for a missing
                                     // attachment or body file
};

// Runs quillet on `args` (the program's own name first, then its arguments) and returns the exit
// status the process must end with. Never ends the process itself. The default statuses are
// given first; with context.detailedExitStatus the detailed ones follow in brackets.
//  - usage mode: the usage screen; status 1 [64];
//  - encrypt mode: the scrambled copy of the file named by the second argument; status 0 once it
//    is written, else 1 [66 input unreadable, 65 nothing to scramble, 73 copy unwritable];
//  - oauth-login mode: the sign-in that the arguments after the mode word describe; status 0 once
//    the token is stored, else 1;
//  - send mode: options file (when -inputfile names one), then the command line, then the
//    submission, one line on `err` saying why when it fails, and the run report; status 1, a
//    successful send included [0 sent, else by the failure's kind: detailedFailureStatus]. An
//    options file or a body file that cannot be opened ends the run before anything is sent or
//    logged [66], with the system's reason on `err`. A plain options file that keeps a password
//    where others can read it gets one warning line on `err`, and so does each surprise of the
//    option grammar (optionWarnings), a first argument that looks like a mistyped run mode, and
//    (unless quietMissingFiles) a body file or attachment that was not found; none of them changes
//    what the run does or prints on `out`;
//  - preview mode ("-preview DESTINATION" and a send-mode command line): the same options and
//    report, but the message is written to the file DESTINATION, or to `out` for "-" (everything
//    else then goes to `err`), instead of being sent; the report and the log say nothing was
//    sent. Status 0 once the message is written, else 1 [as a send; 73 when the output cannot be
//    written]. A DESTINATION that starts with "-" (other than "-" itself) or is empty is refused
//    before anything else [64];
//  - outbox mode ("-outbox", alone or with "send [ID...]" or "drop ID..."): the outbox of
//    QUILLET_OUTBOX listed, sent or pruned (outbox/outbox_command.h); status 0 when listed, or
//    when nothing is left waiting, else 1 [75 when every message left waits after a failure that
//    may pass; 64 for arguments the mode does not know; 78 when no outbox is set or its folder
//    must not be used].
int runQuillet(std::span<const std::string> args, RunContext& context);

}  // namespace quillet
