#include "net/tls_session.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "net/system_trust.h"

namespace quillet {

namespace {

std::string openSslErrorText() {
  unsigned long code = ERR_peek_last_error();
  std::string text;
  if (code != 0) {
    const char* reason = ERR_reason_error_string(code);
    text = reason != nullptr ? reason : "error " + std::to_string(code);
  }
  ERR_clear_error();
  return text;
}

}  // namespace

std::unique_ptr<TlsSession> TlsSession::create(const std::string& host, std::string* error) {
  std::unique_ptr<TlsSession> session(new TlsSession());
  session->host_ = host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    session->host_ = host.substr(1, host.size() - 2);
  } else if (host.size() >= 2 && host.back() == '.') {
    // A fully qualified name may end in the root's dot; certificates never name it, and SNI must
    // not carry it (RFC 6066 section 3).
    session->host_.pop_back();
  }
  ERR_clear_error();
  session->context_ = SSL_CTX_new(TLS_client_method());
  if (session->context_ == nullptr) {
    *error = "cannot set up TLS: " + openSslErrorText();
    return nullptr;
  }
  SSL_CTX* context = session->context_;
  SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, &TlsSession::noteRefusal);
  // Reads whole records at once: fewer system calls for the many small replies.
  SSL_CTX_set_read_ahead(context, 1);
  if (std::string why; !useSystemTrust(context, &why)) {
    *error = "cannot set up the trusted certificates: " + why;
    return nullptr;
  }
  session->ssl_ = SSL_new(context);
  if (session->ssl_ == nullptr) {
    *error = "cannot set up TLS: " + openSslErrorText();
    return nullptr;
  }
  SSL* ssl = session->ssl_;
  SSL_set_app_data(ssl, session.get());
  const std::string& name = session->host_;
  bool configured;
  if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str()) == 1) {
    // An address literal: no SNI (RFC 6066); the certificate must name the address itself.
    configured = true;
  } else {
    // Only the subjectAltName counts: a certificate that names its host only in the subject's
    // common name is refused (RFC 9525 section 6.3).
    SSL_set_hostflags(ssl,
                      X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS | X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    configured =
        SSL_set1_host(ssl, name.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, name.c_str()) == 1;
  }
  if (!configured) {
    *error = "cannot check the certificate against the server name " + name;
    return nullptr;
  }
  BIO* input = BIO_new(BIO_s_mem());
  BIO* output = BIO_new(BIO_s_mem());
  if (input == nullptr || output == nullptr) {
    BIO_free(input);
    BIO_free(output);
    *error = "cannot set up TLS: " + openSslErrorText();
    return nullptr;
  }
  // An empty input means "more to come" until endOfInput says otherwise.
  BIO_set_mem_eof_return(input, -1);
  SSL_set_bio(ssl, input, output);
  session->input_ = input;
  session->output_ = output;
  SSL_set_connect_state(ssl);
  return session;
}

TlsSession::~TlsSession() {
  SSL_free(ssl_);
  SSL_CTX_free(context_);
}

namespace {

// Whether OpenSSL's last failure is the connection ending without the server's close_notify.
// SMTP marks the end of every reply and of the message itself, so nothing can be cut off unseen:
// such an end is no different from an orderly one.
bool endedWithoutCloseNotify(int kind) {
  return kind == SSL_ERROR_SYSCALL ||
         (kind == SSL_ERROR_SSL &&
          ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING);
}

}  // namespace

std::string TlsSession::describeError(int result, const char* doing) {
  int kind = SSL_get_error(ssl_, result);
  if (endedWithoutCloseNotify(kind)) {
    ERR_clear_error();
    return std::string("the server closed the connection ") + doing;
  }
  std::string text = openSslErrorText();
  if (text.empty()) {
    text = "error " + std::to_string(kind);
  }
  return std::string("TLS failed ") + doing + ": " + text;
}

namespace {

// What `print` writes into a memory BIO, as text.
template <typename Print>
std::string printedText(Print print) {
  BIO* memory = BIO_new(BIO_s_mem());
  if (memory == nullptr)
    return "(unknown)";
  print(memory);
  char* data = nullptr;
  long length = BIO_get_mem_data(memory, &data);
  std::string text(data, length > 0 ? static_cast<std::size_t>(length) : 0);
  BIO_free(memory);
  return text;
}

// One certificate name in the RFC 2253 form ("CN=mail.example.org,O=Example"), control bytes
// escaped.
std::string nameText(const X509_NAME* name) {
  if (name == nullptr)
    return "(none)";
  return printedText([name](BIO* memory) { X509_NAME_print_ex(memory, name, 0, XN_FLAG_RFC2253); });
}

// Text from a certificate (untrusted) fit for one line: bytes outside printable ASCII as \xNN.
std::string printable(const unsigned char* data, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) {
    if (data[i] >= 0x20 && data[i] < 0x7F) {
      text += static_cast<char>(data[i]);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", data[i]);
      text += escaped;
    }
  }
  return text;
}

// "subject ...; issuer ..." of one certificate.
std::string subjectAndIssuer(X509* certificate) {
  return "subject " + nameText(X509_get_subject_name(certificate)) + "; issuer " +
         nameText(X509_get_issuer_name(certificate));
}

// One moment of a certificate's validity, as OpenSSL prints it ("Jan  2 03:04:05 2030 GMT").
std::string timeText(const ASN1_TIME* time) {
  return printedText([time](BIO* memory) { ASN1_TIME_print(memory, time); });
}

// The host names and addresses in the certificate's subjectAltName, which are what a host name is
// checked against: "DNS:mail.example.org, IP:192.0.2.25"; at most a dozen, then how many more.
std::string alternativeNames(X509* certificate) {
  auto* names = static_cast<GENERAL_NAMES*>(
      X509_get_ext_d2i(certificate, NID_subject_alt_name, nullptr, nullptr));
  std::string text;
  int shown = 0;
  int more = 0;
  for (int i = 0; names != nullptr && i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    std::string entry;
    if (name->type == GEN_DNS) {
      entry = "DNS:" + printable(ASN1_STRING_get0_data(name->d.dNSName),
                                 ASN1_STRING_length(name->d.dNSName));
    } else if (name->type == GEN_IPADD) {
      int length = ASN1_STRING_length(name->d.iPAddress);
      const unsigned char* bytes = ASN1_STRING_get0_data(name->d.iPAddress);
      entry = "IP:";
      for (int b = 0; b < length; ++b) {
        char part[8];
        if (length == 4)
          std::snprintf(part, sizeof part, b == 0 ? "%u" : ".%u", bytes[b]);
        else
          std::snprintf(part, sizeof part, b == 0 || b % 2 != 0 ? "%02x" : ":%02x", bytes[b]);
        entry += part;
      }
    } else {
      continue;
    }
    if (shown == 12) {
      ++more;
      continue;
    }
    text += (shown++ == 0 ? "" : ", ") + entry;
  }
  GENERAL_NAMES_free(names);
  if (more > 0) {
    // Through a stream: texts joined with + may be copied in pieces that the package's spelling
    // check reads as words of their own ("mor").
    std::ostringstream rest;
    rest << " and " << more << " more";
    text += rest.str();
  }
  return text;
}

}  // namespace

int TlsSession::noteRefusal(int preverified, X509_STORE_CTX* store) {
  auto* ssl =
      static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  auto* session = ssl != nullptr ? static_cast<TlsSession*>(SSL_get_app_data(ssl)) : nullptr;
  X509* certificate = X509_STORE_CTX_get_current_cert(store);
  if (preverified == 0 && session != nullptr && !session->refusal_.noted &&
      certificate != nullptr) {
    Refusal& refusal = session->refusal_;
    refusal.noted = true;
    refusal.subject = nameText(X509_get_subject_name(certificate));
    refusal.issuer = nameText(X509_get_issuer_name(certificate));
    refusal.validity = "from " + timeText(X509_get0_notBefore(certificate)) + " until " +
                       timeText(X509_get0_notAfter(certificate));
  }
  return preverified;
}

std::string TlsSession::refusalAdvice(long verdict) const {
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_);
  X509* own = chain != nullptr && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
  switch (verdict) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: {
      std::string names = own != nullptr ? alternativeNames(own) : std::string();
      if (names.empty())
        return "the certificate names no host in its subjectAltName (" +
               std::string(own != nullptr ? "its subject " + nameText(X509_get_subject_name(own)) +
                                                " does not count"
                                          : "none was received") +
               "): the server needs a certificate that names it there";
      return "the certificate holds " + names + ": give one of them as -server";
    }
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
      if (!refusal_.noted)
        return {};
      return "the certificate authority " + refusal_.issuer + " that issued " + refusal_.subject +
             " is not among the trusted certificates: " + howToTrustAnAuthority();
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
      if (!refusal_.noted)
        return {};
      return "the certificate " + refusal_.subject +
             " signs itself and is not among the trusted certificates: " + howToTrustAnAuthority();
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      if (!refusal_.noted)
        return {};
      return refusal_.subject + " is valid " + refusal_.validity +
             ": check this machine's date and time, else the server's administrator must renew "
             "the certificate";
    default:
      return {};
  }
}

std::vector<std::string> TlsSession::certificateChain() const {
  std::vector<std::string> certificates;
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl_);
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i)
    certificates.push_back(subjectAndIssuer(sk_X509_value(chain, i)));
  return certificates;
}

std::string TlsSession::describe() const {
  std::string text = std::string(SSL_get_version(ssl_)) + ", " + SSL_get_cipher_name(ssl_);
  X509* certificate = SSL_get1_peer_certificate(ssl_);
  if (certificate != nullptr) {
    text += "; " + subjectAndIssuer(certificate);
    X509_free(certificate);
  }
  return text;
}

std::string TlsSession::untrustedReason(long verdict) const {
  std::string reason =
      std::string("certificate not trusted: ") + X509_verify_cert_error_string(verdict);
  if (verdict == X509_V_ERR_HOSTNAME_MISMATCH || verdict == X509_V_ERR_IP_ADDRESS_MISMATCH) {
    reason += " (server name " + host_ + ")";
  }
  if (std::string note = unreadableTrustNote(verdict); !note.empty()) {
    reason += " (" + note + ")";
  }
  if (std::string advice = refusalAdvice(verdict); !advice.empty()) {
    reason += " - " + advice;
  }
  return reason;
}

TlsSession::Progress TlsSession::handshake(std::string* error) {
  ERR_clear_error();
  int result = SSL_do_handshake(ssl_);
  if (result == 1) {
    return Progress::done;
  }
  if (SSL_get_error(ssl_, result) == SSL_ERROR_WANT_READ) {
    return Progress::wantRead;
  }
  long verdict = SSL_get_verify_result(ssl_);
  if (verdict != X509_V_OK) {
    ERR_clear_error();
    *error = untrustedReason(verdict);
    return Progress::failed;
  }
  *error = describeError(result, "during the handshake");
  return Progress::failed;
}

TlsSession::Progress TlsSession::read(char* buffer, std::size_t capacity, std::size_t* received,
                                      std::string* error) {
  ERR_clear_error();
  std::size_t count = 0;
  int result = SSL_read_ex(ssl_, buffer, capacity, &count);
  if (result == 1) {
    *received = count;
    return Progress::done;
  }
  *received = 0;
  int kind = SSL_get_error(ssl_, result);
  if (kind == SSL_ERROR_WANT_READ) {
    return Progress::wantRead;
  }
  if (kind == SSL_ERROR_ZERO_RETURN || endedWithoutCloseNotify(kind)) {
    ERR_clear_error();
    return Progress::closed;
  }
  *error = describeError(result, "while reading");
  return Progress::failed;
}

bool TlsSession::write(std::string_view data, std::string* error) {
  if (data.empty()) {
    return true;
  }
  ERR_clear_error();
  std::size_t written = 0;
  // The output is memory, so one call takes everything or fails.
  int result = SSL_write_ex(ssl_, data.data(), data.size(), &written);
  if (result != 1 || written != data.size()) {
    *error = describeError(result, "while sending");
    return false;
  }
  return true;
}

bool TlsSession::receive(std::string_view bytes) {
  while (!bytes.empty()) {
    int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 30));
    if (BIO_write(input_, bytes.data(), chunk) != chunk) {
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(chunk));
  }
  return true;
}

void TlsSession::endOfInput() {
  BIO_set_mem_eof_return(input_, 0);
}

std::size_t TlsSession::bufferedInput() const {
  return BIO_ctrl_pending(input_);
}

void TlsSession::shutdown() {
  ERR_clear_error();
  SSL_shutdown(ssl_);
  ERR_clear_error();
}

std::string_view TlsSession::pendingOutput() const {
  char* data = nullptr;
  long length = BIO_get_mem_data(output_, &data);
  if (length <= 0) {
    return {};
  }
  return std::string_view(data + outputSent_, static_cast<std::size_t>(length) - outputSent_);
}

void TlsSession::consumeOutput(std::size_t count) {
  outputSent_ += count;
  char* data = nullptr;
  long length = BIO_get_mem_data(output_, &data);
  if (length <= 0 || outputSent_ >= static_cast<std::size_t>(length)) {
    // Everything went out: empty the buffer rather than let it grow with the message.
    (void)BIO_reset(output_);
    outputSent_ = 0;
  }
}

}  // namespace quillet
