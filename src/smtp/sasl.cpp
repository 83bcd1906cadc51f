/*
 * Chooses a SASL login mechanism from the names a server offers and produces the client's side of
 * its dialogue, in base64 as SMTP AUTH carries it. The choice goes to startSaslExchange, which
 * returns an object that holds the credentials and the progress of one login. Its initialResponse
 * comes first, and respond then takes the server's challenges in order; an empty optional means
 * that there is nothing to send. The exchange classes keep the state, while the free functions
 * that build the messages keep none.
 */
#include "smtp/sasl.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "mime/text_charset.h"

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

// CRAM-MD5 goes first because it sends a digest keyed with the password, where PLAIN and LOGIN
// send the password itself in base64. Names are matched exactly, so the set must hold them in
// upper case. The token mechanisms are not considered here; a server that offers only those yields
// `none`.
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
  // Four characters for every three bytes begun, and one more for the NUL that EVP_EncodeBlock
  // writes after them. Five bytes need 4 * 2 + 1 = 9; the call returns 8, and the resize below
  // drops the NUL.
  std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                               reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<int>(bytes.size()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

// Strict decoding of text that comes from the server: no line breaks or spaces, and padding only
// at the end. Anything else gives an empty optional.
std::optional<std::string> base64Decode(std::string_view text) {
  // The upper bound of 1 MiB also keeps the size within the int that EVP_DecodeBlock takes.
  if (text.size() % 4 != 0 || text.size() > (1u << 20)) {
    return std::nullopt;
  }
  std::size_t padding = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                    c == '+' || c == '/';
    // An "=" counts as padding only in the last two places, and no other character may follow one.
    if (c == '=' && i + 2 >= text.size()) {
      ++padding;
    } else if (!alphabet || padding > 0) {
      return std::nullopt;
    }
  }
  if (padding > 0 && text.back() != '=') {
    return std::nullopt;
  }
  // Sized for the full groups, padding included: "QQ==" gives 3 bytes here, and taking off its 2
  // padding characters leaves 1.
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

// The leading NUL leaves the authorization identity empty, so the server derives it from the user
// name. The NULs are appended as characters, since appending the literal "\0" would add nothing.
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
  // The literal is split because a hex escape takes every hex digit that follows: "\x01auth" in
  // one piece would read the "a" as part of the escape.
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
  // In this header a comma ends a field and "=" starts an escape, so both are escaped in the name:
  // "a,b=c" becomes "a=2Cb=3Dc".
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

// OAUTHBEARER acknowledges with a single 0x01 byte, "AQ==" in base64; XOAUTH2 does so with an
// empty line.
std::string oauthFailureAcknowledgement(SaslMechanism mechanism) {
  return mechanism == SaslMechanism::oauthBearer ? base64Encode("\x01") : std::string();
}

// The password is the HMAC key and the decoded challenge is the data. The answer is the user name,
// a space and the digest as 32 lower-case hex digits, all in base64. Empty when the challenge is
// not valid base64 or the HMAC fails.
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

namespace {

// Keeps the secret both as given and in UTF-8: the exchanges send the UTF-8 form, and the raw one
// serves secrets().
class ExchangeBase : public SaslExchange {
 public:
  explicit ExchangeBase(const SaslCredentials& credentials)
      : rawPassword_(credentials.password),
        user_(toUtf8(credentials.userName)),
        password_(toUtf8(credentials.password)) {}
  // Puts `secret` where the password would be, so in a TokenExchange `password_` is the access
  // token.
  explicit ExchangeBase(const SaslCredentials& credentials, const std::string& secret)
      : rawPassword_(secret), user_(toUtf8(credentials.userName)), password_(toUtf8(secret)) {}

  // The values to be kept out of anything shown, including the base64 forms, because LOGIN sends
  // the password in just that form.
  std::vector<std::string> secrets() const override {
    return {rawPassword_, password_, base64Encode(rawPassword_), base64Encode(password_)};
  }

 protected:
  std::string rawPassword_;
  std::string user_;
  std::string password_;
};

class PlainExchange final : public ExchangeBase {
 public:
  using ExchangeBase::ExchangeBase;
  std::optional<std::string> initialResponse() override {
    return plainInitialResponse(user_, password_);
  }
  // The initial response has already carried everything, so a challenge after it has no answer.
  std::optional<std::string> respond(std::string_view) override { return std::nullopt; }
};

// LOGIN defines no initial response: the server asks for each value in turn.
class LoginExchange final : public ExchangeBase {
 public:
  using ExchangeBase::ExchangeBase;
  std::optional<std::string> initialResponse() override { return std::nullopt; }
  // Goes by the count of challenges, not their text: the first gets the user name, the second the
  // password, and a third gets no answer.
  std::optional<std::string> respond(std::string_view) override {
    switch (step_++) {
      case 0:
        return base64Encode(user_);
      case 1:
        return base64Encode(password_);
      default:
        return std::nullopt;
    }
  }

 private:
  int step_ = 0;
};

class CramMd5Exchange final : public ExchangeBase {
 public:
  using ExchangeBase::ExchangeBase;
  std::optional<std::string> initialResponse() override { return std::nullopt; }
  std::optional<std::string> respond(std::string_view challenge) override {
    if (answered_) {
      return std::nullopt;
    }
    // Set before the answer is computed, so a challenge that cannot be decoded also uses up the
    // one attempt.
    answered_ = true;
    return cramMd5Response(user_, password_, challenge);
  }

 private:
  bool answered_ = false;
};

// OAUTHBEARER (RFC 7628) and XOAUTH2: the token in the initial response. A refused token comes
// back as a challenge that explains why; the client acknowledges it, and the server then gives
// its final reply.
class TokenExchange final : public ExchangeBase {
 public:
  TokenExchange(SaslMechanism mechanism, const SaslCredentials& credentials)
      : ExchangeBase(credentials, credentials.accessToken),
        mechanism_(mechanism),
        host_(credentials.host),
        port_(credentials.port) {}
  std::optional<std::string> initialResponse() override {
    return mechanism_ == SaslMechanism::xoauth2
               ? xoauth2InitialResponse(user_, password_)
               : oauthBearerInitialResponse(user_, host_, port_, password_);
  }
  // Takes the first challenge as the refusal and keeps its decoded text, or an empty string when
  // it is not valid base64. A second challenge gets no answer, which keeps the dialogue from going
  // on without end.
  std::optional<std::string> respond(std::string_view challenge) override {
    if (refused_) {
      return std::nullopt;
    }
    refused_ = true;
    explanation_ = base64Decode(challenge).value_or(std::string());
    return oauthFailureAcknowledgement(mechanism_);
  }
  bool refusedInChallenge() const override { return refused_; }
  std::string challengeExplanation() const override { return explanation_; }

 private:
  SaslMechanism mechanism_;
  std::string host_;
  std::string port_;
  bool refused_ = false;
  std::string explanation_;
};

}  // namespace

// Each login needs a new exchange, since the step counters and flags are never reset. Null for
// `none`, so the caller must check before using it.
std::unique_ptr<SaslExchange> startSaslExchange(SaslMechanism mechanism,
                                                const SaslCredentials& credentials) {
  switch (mechanism) {
    case SaslMechanism::oauthBearer:
    case SaslMechanism::xoauth2:
      return std::make_unique<TokenExchange>(mechanism, credentials);
    case SaslMechanism::plain:
      return std::make_unique<PlainExchange>(credentials);
    case SaslMechanism::login:
      return std::make_unique<LoginExchange>(credentials);
    case SaslMechanism::cramMd5:
      return std::make_unique<CramMd5Exchange>(credentials);
    case SaslMechanism::none:
      break;
  }
  return nullptr;
}

}  // namespace quillet
