#include "app/environment_switch.h"

#include <cstring>

#include "system/line_end.h"

namespace quillet {

bool environmentSwitch(const char* name, const char* value, const char* word, const char* whenOff,
                       std::string* warning) {
  if (value == nullptr || *value == '\0')
    return false;
  if (std::strcmp(value, word) == 0)
    return true;
  *warning = std::string("Warning: ") + name + "=" + foldedToOneLine(value) +
             " is not known (only " + word + " is); " + whenOff;
  return false;
}

}  // namespace quillet
