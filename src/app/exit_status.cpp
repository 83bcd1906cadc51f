#include "app/exit_status.h"

#include <cstring>

namespace quillet {

bool detailedExitStatusFor(const char* value, std::string* warning) {
  if (value == nullptr || *value == '\0')
    return false;
  if (std::strcmp(value, "detailed") == 0)
    return true;
  *warning = std::string("Warning: QUILLET_EXIT_STATUS=") + value +
             " is not known (only detailed is); the exit statuses stay the default ones";
  return false;
}

int detailedFailureStatus(FailureKind kind) {
  switch (kind) {
    case FailureKind::none:
      return 1;
    case FailureKind::temporary:
      return kExitTempFail;
    case FailureKind::refused:
      return kExitUnavailable;
    case FailureKind::signIn:
      return kExitNoPermission;
    case FailureKind::tlsPolicy:
      return kExitConfig;
    case FailureKind::unknownHost:
      return kExitNoHost;
    case FailureKind::protocol:
      return kExitProtocol;
    case FailureKind::badMessage:
      return kExitDataError;
    case FailureKind::cannotWrite:
      return kExitCantCreate;
    case FailureKind::local:
      return kExitSoftware;
  }
  return kExitSoftware;
}

}  // namespace quillet
