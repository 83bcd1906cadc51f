// The certificates a TLS peer is checked against: the system's trusted authorities, and
// whatever SSL_CERT_FILE and SSL_CERT_DIR name, as OpenSSL's defaults read them.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace quillet {

// Loads the trusted authorities into `context`'s certificate store. On POSIX systems that is
// OpenSSL's default locations (the system bundle, or SSL_CERT_FILE / SSL_CERT_DIR when set). On
// Windows it is the same defaults plus the system's "ROOT" store (trusted authorities) and the
// intermediate certificates of its "CA" store, which help to complete a chain but are never trust
// anchors themselves. Returns false with OpenSSL's or the system's reason in `error` when nothing
// could be loaded.
bool loadSystemTrust(SSL_CTX* context, std::string* error);

// What a person does on this system to trust a certificate authority that a server's chain needs
// ("to trust it, ..."), for the reason of a certificate that does not verify.
std::string howToTrustAnAuthority();

}  // namespace quillet
