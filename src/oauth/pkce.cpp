/*
 * Makes base64url text from secure random bytes or from a SHA-256 digest; both public functions
 * end in the one local encoder, so both give the same unpadded alphabet.
 */
#include "oauth/pkce.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <vector>

namespace quillet {
namespace {

std::string base64UrlWithoutPadding(const unsigned char* data, std::size_t size) {
  // Four characters for each started group of three bytes, plus the NUL that EVP_EncodeBlock
  // writes: 32 bytes need 45, and the returned length of 44 leaves the NUL out.
  std::string text(4 * ((size + 2) / 3) + 1, '\0');
  int length =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), data, static_cast<int>(size));
  text.resize(static_cast<std::size_t>(length));
  while (!text.empty() && text.back() == '=')
    text.pop_back();
  for (char& c : text) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return text;
}

}  // namespace

std::string randomUrlSafeText(std::size_t bytes) {
  std::vector<unsigned char> random(bytes);
  if (RAND_bytes(random.data(), static_cast<int>(random.size())) != 1)
    return {};
  return base64UrlWithoutPadding(random.data(), random.size());
}

std::string codeChallengeS256(std::string_view verifier) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
  return base64UrlWithoutPadding(digest, sizeof digest);
}

}  // namespace quillet
