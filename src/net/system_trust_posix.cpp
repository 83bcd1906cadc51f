#include "net/system_trust.h"

namespace quillet {

// The system's trusted certificates are OpenSSL's default file and directory: nothing to add.
bool addPlatformTrust(X509_STORE*, bool) {
  return true;
}

bool platformHasOwnTrust() {
  return false;
}

std::string howToTrustAnAuthority() {
  return "to trust it, put its certificate (PEM) in /usr/local/share/ca-certificates/ as a .crt "
         "file and run update-ca-certificates, or name the file in SSL_CERT_FILE";
}

}  // namespace quillet
