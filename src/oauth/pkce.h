// Proof Key for Code Exchange (RFC 7636) and the other random values of a browser sign-in.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// `bytes` random bytes from the system's secure generator, base64url without padding. Empty when
// the generator fails (callers must then not sign in).
std::string randomUrlSafeText(std::size_t bytes);

// The S256 code challenge of `verifier`: base64url, without padding, of its SHA-256.
std::string codeChallengeS256(std::string_view verifier);

}  // namespace quillet
