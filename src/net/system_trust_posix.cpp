#include "net/system_trust.h"

namespace quillet {

// The system's trusted certificates are OpenSSL's default file and directory: nothing to add.
bool addPlatformTrust(X509_STORE*, bool) {
  return true;
}

bool platformHasOwnTrust() {
  return false;
}

}  // namespace quillet
