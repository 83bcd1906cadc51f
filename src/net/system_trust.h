// The certificates a TLS peer is checked against: whatever SSL_CERT_FILE and SSL_CERT_DIR name (or
// OpenSSL's default file and directory in their place), and on Windows the system's stores too.
//
// A whole bundle costs far more to read than the rest of a send (about 234 M instructions for
// Debian's 144 certificates), while a chain needs one or two of them, which the hashed directory
// (<subject hash>.0, kept by update-ca-certificates) and the Windows stores find by name. So the
// chain is verified in passes, each store built only when the one before has failed:
//   1. the directory, and the Windows stores, searched by subject when the verifier asks;
//   2. the file read whole as well, as OpenSSL's defaults load it, the rest still by subject;
//   3. on Windows only, the system stores copied whole as well.
// The last pass is the store OpenSSL's defaults (and on Windows a full copy of the system stores)
// give, so every chain that store accepts is accepted; an earlier pass only adds chains that verify
// against a certificate of those same places, such as a root in the directory that a same-named
// certificate in the file would hide from OpenSSL. A refused chain is refused with the last pass's
// reason. A file that cannot be read trusts nothing, as with OpenSSL's defaults.
#pragma once

#include <openssl/ssl.h>

#include <string>

namespace quillet {

// Makes `context` check peers against the trusted certificates above: sets its store (the first
// pass) and its certificate verification callback (the later passes). For TLS clients whose
// context verifies peers (SSL_VERIFY_PEER, or libcurl's check of the result). Returns false with
// OpenSSL's reason in `error` when it cannot set this up (out of memory).
bool useSystemTrust(SSL_CTX* context, std::string* error);

// For a refused certificate whose verdict is `verdict` (an X509_V_ERR_* code): when the verdict is
// one of "no trusted issuer" and the file of trusted certificates cannot be read, "the trusted
// certificates in FILE could not be read"; otherwise empty. FILE is SSL_CERT_FILE's value, or
// OpenSSL's default file when that exists. Reads the file again: meant for the failure path only.
std::string unreadableTrustNote(long verdict);

// The platform's part (system_trust_posix.cpp, system_trust_windows.cpp).

// Adds the platform's own trusted certificates to `store`: with `whole` false as lookups by
// subject, read when the verifier asks for a name; with `whole` true read at once. Returns false
// when OpenSSL cannot add them (out of memory); a system store that cannot be opened adds nothing.
bool addPlatformTrust(X509_STORE* store, bool whole);
// Whether the platform has trusted certificates of its own: else the whole-store pass is the
// second one already.
bool platformHasOwnTrust();

// What a person does on this system to trust a certificate authority that a server's chain needs
// ("to trust it, ..."), for the reason of a certificate that does not verify.
std::string howToTrustAnAuthority();

}  // namespace quillet
