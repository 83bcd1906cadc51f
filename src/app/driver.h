// One run of quillet, from its arguments to its exit status.
#pragma once

#include <ostream>
#include <span>
#include <string>

#include "oauth/oauth_login.h"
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
  std::ostream& err;                 // only the one line that says why a send or a sign-in failed
  OauthLogin* oauthLogin = nullptr;  // the -oauth-login run mode; null where it is not built
};

// Runs quillet on `args` (the program's own name first, then its arguments) and returns the exit
// status the process must end with: 0 only after a successful -encrypt, 1 for every other run, a
// successful send included. Never ends the process itself.
//  - usage mode: the usage screen;
//  - encrypt mode: the scrambled copy of the file named by the second argument;
//  - oauth-login mode: the sign-in that the arguments after the mode word describe;
//  - send mode: options file (when -inputfile names one), then the command line, then the
//    submission, one line on `err` saying why when it fails, and the run report. An options file
//    or a body file that cannot be opened ends the run before anything is sent or logged.
int runQuillet(std::span<const std::string> args, RunContext& context);

}  // namespace quillet
