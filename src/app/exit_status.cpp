#include "app/exit_status.h"

#include "app/environment_switch.h"

namespace quillet {

bool detailedExitStatusFor(const char* value, std::string* warning) {
  return environmentSwitch("QUILLET_EXIT_STATUS", value, "detailed",
                           "the exit statuses stay the default ones", warning);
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
