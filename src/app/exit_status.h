// The exit statuses of a run. By default every run ends as it always has (scripts rely on it): 1,
// a successful send included, and 0 only after a successful -encrypt or -preview. With
// QUILLET_EXIT_STATUS=detailed a script can branch on the outcome: the statuses of sysexits.h.
#pragma once

#include <string>

#include "report/run_state.h"

namespace quillet {

// The values of sysexits.h, which not every platform has.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 64;         // EX_USAGE: the command line was wrong
inline constexpr int kExitDataError = 65;     // EX_DATAERR: the input was wrong
inline constexpr int kExitNoInput = 66;       // EX_NOINPUT: an input file cannot be read
inline constexpr int kExitNoHost = 68;        // EX_NOHOST: the host name is unknown
inline constexpr int kExitUnavailable = 69;   // EX_UNAVAILABLE: the service refused
inline constexpr int kExitSoftware = 70;      // EX_SOFTWARE: an internal fault
inline constexpr int kExitCantCreate = 73;    // EX_CANTCREAT: an output file cannot be made
inline constexpr int kExitTempFail = 75;      // EX_TEMPFAIL: try again later
inline constexpr int kExitProtocol = 76;      // EX_PROTOCOL: the server broke the protocol
inline constexpr int kExitNoPermission = 77;  // EX_NOPERM: the login was refused
inline constexpr int kExitConfig = 78;        // EX_CONFIG: TLS cannot be had as configured

// Whether the value of QUILLET_EXIT_STATUS (null when unset) asks for the detailed statuses:
// exactly "detailed". Unset or empty keeps the default; any other value keeps it too and sets
// `warning` to one line saying so, since a misspelt value would otherwise go unnoticed.
bool detailedExitStatusFor(const char* value, std::string* warning);

// The detailed status of a send or preview that failed for `kind`. A failure of no known kind
// (none) gives 1: never 0, and not a status that promises more than is known.
int detailedFailureStatus(FailureKind kind);

}  // namespace quillet
