/*
 * Copies the first argc entries, leaving out argv's closing null pointer.
 */
#include "system/program_arguments.h"

namespace quillet {

std::vector<std::string> programArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

}  // namespace quillet
