/*
 * Hands out the C++ library's own streams, which it doesn't own.
 */
#include "system/standard_streams.h"

#include <iostream>

namespace quillet {

std::ostream& standardOutput() {
  return std::cout;
}

std::ostream& standardError() {
  return std::cerr;
}

}  // namespace quillet
