// The run report on standard output and the record appended to the month's log file.
#pragma once

#include <ostream>

#include "report/run_state.h"
#include "system/clock.h"
#include "system/file_system.h"

namespace quillet {

// Prints the report of a finished send to `out` and appends the run's record to
// quillet_<year>-<month>.txt in the working directory, with the platform's line ends. A log file
// that cannot be written is passed over in silence: the report on `out` is complete all the same. A
// preview run (state.preview set) ends both with the envelope and a line saying that nothing was
// sent in place of the result line.
void writeRunReport(const RunState& state, FileSystem& fileSystem, Clock& clock, std::ostream& out);

// Appends to the month's log file the record that writeRunReport would append for `state`, and
// prints nothing: the record of a message sent later, on behalf of an earlier run.
void appendLogRecord(const RunState& state, FileSystem& fileSystem, Clock& clock);

}  // namespace quillet
