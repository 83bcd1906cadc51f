#include "report/run_report.h"

namespace quillet {

// Placeholder until the report lands.
void writeRunReport(const RunState& state, FileSystem&, Clock&, std::ostream& out) {
  out << (state.submissionResult == 0 ? "Mail sent successfully with return code 0\n"
                                      : "Mail sent failure\n");
}

}  // namespace quillet
