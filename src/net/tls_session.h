// One TLS client session, through OpenSSL, which does all the cryptography and certificate
// checking. The session never touches the network: the byte channel hands it what the server sent
// (receive) and sends what it produced (pendingOutput/consumeOutput). No waiting happens here.
//
// Keeping the records in memory lets the channel put what belongs to one flight into one write:
// the end of our side of the handshake together with the first command after it, or a whole group
// of pipelined commands.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;
typedef struct bio_st BIO;
typedef struct x509_store_ctx_st X509_STORE_CTX;

namespace quillet {

class TlsSession {
 public:
  // Sets up a session that will verify the server's certificate against the trusted certificates
  // (net/system_trust.h: SSL_CERT_FILE and SSL_CERT_DIR apply) and against `host`, a name
  // or an address literal (brackets allowed). Sends SNI for names. TLS 1.2 or newer only.
  // Returns null with `error` set when OpenSSL cannot set this up.
  static std::unique_ptr<TlsSession> create(const std::string& host, std::string* error);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  enum class Progress { done, wantRead, closed, failed };

  // Advances the handshake as far as the bytes received so far allow. `failed`: `error` says why,
  // "certificate not trusted: <OpenSSL's reason>" when the certificate check failed, with what
  // explains it in parentheses (the server name that did not match; trusted certificates that
  // could not be read), followed for the usual causes by " - " and what to do: the authority that
  // is missing from the trusted certificates, the names the certificate holds, its validity; the
  // alert that tells the server is then in the pending output.
  Progress handshake(std::string* error);

  // Decrypts received bytes into `buffer`. `done` with *received > 0 on data; `wantRead` when
  // more bytes from the server are needed; `closed` when the server ended the session or, after
  // endOfInput, the connection.
  Progress read(char* buffer, std::size_t capacity, std::size_t* received, std::string* error);

  // Encrypts `data` into the pending output. False with `error` when OpenSSL refuses.
  bool write(std::string_view data, std::string* error);

  // Bytes as they came from the server (untrusted), to be decrypted by handshake and read.
  // False when they cannot be stored.
  bool receive(std::string_view bytes);
  // The connection has ended: nothing more will be received.
  void endOfInput();
  // Received bytes not yet decrypted.
  std::size_t bufferedInput() const;

  // Queues the close_notify alert.
  void shutdown();

  // The established session for a person: "TLSv1.3, TLS_AES_256_GCM_SHA384; subject
  // CN=mail.example.org; issuer CN=Example CA" (the names are the server's, untrusted text).
  std::string describe() const;

  // The certificates the server sent, in its order (its own first), each as "subject ...; issuer
  // ..." (untrusted text, control bytes escaped); whether or not they verified. Empty before the
  // server's certificate has arrived.
  std::vector<std::string> certificateChain() const;

  // TLS records waiting to be sent, oldest first; consumeOutput drops the first `count` bytes.
  std::string_view pendingOutput() const;
  void consumeOutput(std::size_t count);

 private:
  TlsSession() = default;
  std::string describeError(int result, const char* doing);
  // OpenSSL's verify callback: notes the first certificate it refuses, and changes no verdict.
  static int noteRefusal(int preverified, X509_STORE_CTX* store);
  // What to do about the refusal `verdict`, after " - "; empty when there is nothing to say.
  std::string refusalAdvice(long verdict) const;

  // The first certificate the verifier refused, as it saw it.
  struct Refusal {
    bool noted = false;
    std::string subject;
    std::string issuer;
    std::string validity;  // "from ... until ..."
  };
  Refusal refusal_;
  // The reason for a refused certificate with OpenSSL's verdict `verdict` (X509_V_ERR_*).
  std::string untrustedReason(long verdict) const;

  SSL_CTX* context_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* input_ = nullptr;   // owned by ssl_
  BIO* output_ = nullptr;  // owned by ssl_
  std::size_t outputSent_ = 0;
  std::string host_;
};

}  // namespace quillet
