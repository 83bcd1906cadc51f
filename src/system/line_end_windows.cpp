#include "system/line_end.h"

namespace quillet {

std::string_view platformLineEnd() {
  return "\r\n";
}

}  // namespace quillet
