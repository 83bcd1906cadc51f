// The banner and usage screen: the program's only built-in help.
#pragma once

#include <ostream>

namespace quillet {

// Writes the banner and the usage screen to `out`. The text is fixed: it depends on nothing, not
// even the name the program was started under. A failed write is not reported.
void printUsage(std::ostream& out);

}  // namespace quillet
