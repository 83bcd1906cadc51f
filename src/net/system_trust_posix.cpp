#include "net/system_trust.h"

#include <openssl/err.h>

namespace quillet {

bool loadSystemTrust(SSL_CTX* context, std::string* error) {
  if (SSL_CTX_set_default_verify_paths(context) == 1)
    return true;
  unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  *error = reason != nullptr ? reason : "error " + std::to_string(code);
  ERR_clear_error();
  return false;
}

std::string howToTrustAnAuthority() {
  return "to trust it, put its certificate (PEM) in /usr/local/share/ca-certificates/ as a .crt "
         "file and run update-ca-certificates, or name the file in SSL_CERT_FILE";
}

}  // namespace quillet
