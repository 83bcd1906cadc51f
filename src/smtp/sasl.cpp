#include "smtp/sasl.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "smtp/smtp_reply.h"

namespace quillet {

const char* saslMechanismName(SaslMechanism mechanism) {
  switch (mechanism) {
    case SaslMechanism::cramMd5:
      return "CRAM-MD5";
    case SaslMechanism::plain:
      return "PLAIN";
    case SaslMechanism::login:
      return "LOGIN";
    case SaslMechanism::oauthBearer:
      return "OAUTHBEARER";
    case SaslMechanism::xoauth2:
      return "XOAUTH2";
    case SaslMechanism::none:
      break;
  }
  return "";
}

SaslMechanism chooseSaslMechanism(const std::set<std::string>& offered) {
  if (offered.count("CRAM-MD5") != 0) {
    return SaslMechanism::cramMd5;
  }
  if (offered.count("PLAIN") != 0) {
    return SaslMechanism::plain;
  }
  if (offered.count("LOGIN") != 0) {
    return SaslMechanism::login;
  }
  return SaslMechanism::none;
}

SaslMechanism chooseOauthMechanism(const std::set<std::string>& offered) {
  if (offered.count("OAUTHBEARER") != 0) {
    return SaslMechanism::oauthBearer;
  }
  if (offered.count("XOAUTH2") != 0) {
    return SaslMechanism::xoauth2;
  }
  return SaslMechanism::none;
}

std::string base64Encode(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

std::optional<std::string> base64Decode(std::string_view text) {
  if (text.size() % 4 != 0 || text.size() > (1u << 20)) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/';
    if (c == '=' && i + 2 >= text.size()) {
      ++padding;
    } else if (!alphabet || padding > 0) {
      return std::nullopt;
    }
  }
  if (padding > 0 && text.back() != '=') {
    return std::nullopt;
  }
  std::string bytes(text.size() / 4 * 3, '\0');
  int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                               reinterpret_cast<const unsigned char*>(text.data()),
                               static_cast<int>(text.size()));
  if (length < 0) {
    return std::nullopt;
  }
  // EVP_DecodeBlock counts the padding as zero bytes.
  bytes.resize(static_cast<std::size_t>(length) - padding);
  return bytes;
}

std::string plainInitialResponse(std::string_view userName, std::string_view password) {
  std::string message;
  message += '\0';
  message += userName;
  message += '\0';
  message += password;
  std::string encoded = base64Encode(message);
  std::fill(message.begin(), message.end(), '\0');
  return encoded;
}

namespace {

// Encodes `message` and wipes the clear copy, which holds the token.
std::string encodedAndWiped(std::string& message) {
  std::string encoded = base64Encode(message);
  std::fill(message.begin(), message.end(), '\0');
  return encoded;
}

}  // namespace

std::string xoauth2InitialResponse(std::string_view userName, std::string_view accessToken) {
  std::string message = "user=";
  message += userName;
  message +=
      "\x01"
      "auth=Bearer ";
  message += accessToken;
  message += "\x01\x01";
  return encodedAndWiped(message);
}

std::string oauthBearerInitialResponse(std::string_view userName, std::string_view host,
                                       std::string_view port, std::string_view accessToken) {
  std::string message = "n,a=";
  for (char c : userName) {
    if (c == ',') {
      message += "=2C";
    } else if (c == '=') {
      message += "=3D";
    } else {
      message += c;
    }
  }
  message += ",\x01host=";
  message += host;
  message += "\x01port=";
  message += port.empty() ? std::string_view("25") : port;
  message +=
      "\x01"
      "auth=Bearer ";
  message += accessToken;
  message += "\x01\x01";
  return encodedAndWiped(message);
}

std::string oauthFailureAcknowledgement(SaslMechanism mechanism) {
  return mechanism == SaslMechanism::oauthBearer ? base64Encode("\x01") : std::string();
}

std::string describeOauthChallenge(std::string_view challengeBase64) {
  std::optional<std::string> decoded = base64Decode(challengeBase64);
  if (!decoded || decoded->empty()) {
    return {};
  }
  return printableServerText(*decoded);
}

std::optional<std::string> cramMd5Response(std::string_view userName, std::string_view password,
                                           std::string_view challengeBase64) {
  std::optional<std::string> challenge = base64Decode(challengeBase64);
  if (!challenge) {
    return std::nullopt;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digestLength = 0;
  if (HMAC(EVP_md5(), password.data(), static_cast<int>(password.size()),
           reinterpret_cast<const unsigned char*>(challenge->data()), challenge->size(), digest,
           &digestLength) == nullptr) {
    return std::nullopt;
  }
  static const char kHex[] = "0123456789abcdef";
  std::string answer(userName);
  answer += ' ';
  for (unsigned int i = 0; i < digestLength; ++i) {
    answer += kHex[digest[i] >> 4];
    answer += kHex[digest[i] & 0x0f];
  }
  return base64Encode(answer);
}

}  // namespace quillet
