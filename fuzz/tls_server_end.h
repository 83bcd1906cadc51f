// A TLS server end in memory for the scripted peer of the SMTP fuzz targets: between the client and
// the peer's connection (net/scripted_peer.h) it answers the client's TLS handshake with a
// certificate the client trusts, then plays the peer's turns inside TLS and hands the peer what
// the client sent, decrypted, so that the peer's received() holds the commands and the message as
// the client wrote them. TLS begins where the client begins it: with its first bytes (TLS from
// the start) or after its STARTTLS command. The handshake and the records are OpenSSL's, not the
// fuzz input's; the input decides what the server says inside them, whether it asks for a key
// update before each turn, whether it ends with close_notify, whether it stops at TLS 1.2, and
// whether, once the handshake is done, its turns go as they are, for the client's TLS to read as
// records (alerts, records it cannot decrypt, bytes that are no records at all).
#pragma once

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "net/connection.h"
#include "net/test_certificates.h"

namespace scripted_peer {

struct TlsServerSettings {
  bool tls12Only = false;    // the server speaks TLS 1.2 at most
  bool keyUpdates = false;   // a key update, asked to be answered, before each turn (TLS 1.3)
  bool closeNotify = false;  // its hang-up sends close_notify first
  bool rawTurns = false;     // after the handshake the turns go as they are, not inside TLS
};

// The authority the client trusts (written to a file for SSL_CERT_FILE and to a folder of its own
// for SSL_CERT_DIR, both removed at exit) and the server's key and certificate for 127.0.0.1 under
// it, made once.
class TlsServerIdentity {
 public:
  static const TlsServerIdentity& get() {
    static const TlsServerIdentity identity;
    return identity;
  }
  const std::string& trustFile() const { return trustFile_; }
  const std::string& trustFolder() const { return trustFolder_; }
  SSL_CTX* context(bool tls12Only) const { return tls12Only ? tls12_.get() : any_.get(); }

 private:
  using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;

  ~TlsServerIdentity() {
    std::remove(trustFile_.c_str());
    std::remove((trustFolder_ + "/" + rootName_).c_str());
    std::remove(trustFolder_.c_str());
  }

  TlsServerIdentity() {
    quillet::test::Key rootKey = quillet::test::newKey();
    quillet::test::Key serverKey = quillet::test::newKey();
    quillet::test::Certificate root =
        quillet::test::makeCertificate({.name = "Fuzz Peer Root", .key = rootKey});
    quillet::test::Certificate server =
        quillet::test::makeCertificate({.name = "127.0.0.1",
                                        .key = serverKey,
                                        .issuer = root,
                                        .issuerKey = rootKey,
                                        .ca = false,
                                        .altNames = "IP:127.0.0.1"});
    char folder[] = "/tmp/quillet-fuzz-trust-XXXXXX";
    if (::mkdtemp(folder) != nullptr)
      trustFolder_ = folder;
    char path[] = "/tmp/quillet-fuzz-trust-XXXXXX.pem";
    int file = ::mkstemps(path, 4);
    if (file >= 0)
      ::close(file);
    trustFile_ = path;
    quillet::test::writePem(trustFile_, {root});
    // Found by its name's hash in the folder, the authority is the verifier's first try.
    quillet::test::writePem(trustFolder_ + "/" + quillet::test::hashedName(root), {root});
    rootName_ = quillet::test::hashedName(root);
    for (Context* context : {&any_, &tls12_}) {
      context->reset(SSL_CTX_new(TLS_server_method()));
      SSL_CTX_use_certificate(context->get(), server.get());
      SSL_CTX_use_PrivateKey(context->get(), serverKey.get());
      SSL_CTX_add1_chain_cert(context->get(), root.get());
      // The group of the key share the client offers first: no second round trip to ask for
      // another.
      SSL_CTX_set1_groups_list(context->get(), "X25519");
    }
    SSL_CTX_set_max_proto_version(tls12_.get(), TLS1_2_VERSION);
  }

  std::string trustFile_;
  std::string trustFolder_;
  std::string rootName_;
  Context any_{nullptr, SSL_CTX_free};
  Context tls12_{nullptr, SSL_CTX_free};
};

class TlsServerEnd final : public quillet::Connection {
 public:
  // `unforwarded` (borrowed) gets, when the end goes, what the client sent that the peer had not
  // taken yet: the client handed it over all the same, as it hands bytes to a socket's buffer.
  TlsServerEnd(std::unique_ptr<quillet::Connection> peer, TlsServerSettings settings,
               std::string* unforwarded)
      : peer_(std::move(peer)), settings_(settings), unforwarded_(unforwarded) {}
  ~TlsServerEnd() override {
    *unforwarded_ = std::move(backlog_);
    SSL_free(ssl_);
  }

  quillet::IoResult send(std::string_view data, std::size_t* sent, std::string* error) override {
    if (!ssl_) {
      // The client's first bytes, or those after its STARTTLS, begin TLS when they are a
      // handshake record.
      const bool beginsTls = !data.empty() && data[0] == '\x16' &&
                             (!sentPlain_ || plainTail_.ends_with("STARTTLS\r\n"));
      if (!beginsTls) {
        quillet::IoResult result = peer_->send(data, sent, error);
        if (result == quillet::IoResult::done) {
          sentPlain_ = true;
          plainTail_ += data.substr(0, *sent);
          if (plainTail_.size() > 16)
            plainTail_.erase(0, plainTail_.size() - 16);
        }
        return result;
      }
      beginTls();
    }
    // The records are taken whole once the peer has taken what those before them held, so that a
    // window of the peer's holds the client back one write later than without TLS.
    quillet::IoResult backlog = forwardBacklog(error);
    if (backlog != quillet::IoResult::done)
      return backlog;
    if (!backlog_.empty())
      return quillet::IoResult::wouldBlock;
    BIO_write(fromClient_, data.data(), static_cast<int>(data.size()));
    *sent = data.size();
    serve();
    forwardBacklog(error);  // what the peer cannot take yet waits; a failure shows at the next send
    return quillet::IoResult::done;
  }

  quillet::IoResult receive(char* buffer, std::size_t capacity, std::size_t* received,
                            std::string* error) override {
    if (ssl_ && toClient_.empty() && SSL_is_init_finished(ssl_) && !closed_) {
      char turn[16384];
      std::size_t count = 0;
      switch (peer_->receive(turn, sizeof turn, &count, error)) {
        case quillet::IoResult::done:
          if (settings_.rawTurns) {
            toClient_.append(turn, count);
            break;
          }
          if (settings_.keyUpdates && SSL_version(ssl_) == TLS1_3_VERSION)
            SSL_key_update(ssl_, SSL_KEY_UPDATE_REQUESTED);
          SSL_write(ssl_, turn, static_cast<int>(count));
          collectOutput();
          break;
        case quillet::IoResult::closed:
          closed_ = true;
          if (settings_.closeNotify) {
            SSL_shutdown(ssl_);
            collectOutput();
          }
          break;
        case quillet::IoResult::wouldBlock:
          return quillet::IoResult::wouldBlock;
        case quillet::IoResult::failed:
          return quillet::IoResult::failed;
      }
    }
    if (!ssl_)
      return peer_->receive(buffer, capacity, received, error);
    if (toClient_.empty())
      return closed_ ? quillet::IoResult::closed : quillet::IoResult::wouldBlock;
    const std::size_t count = std::min(capacity, toClient_.size());
    toClient_.copy(buffer, count);
    toClient_.erase(0, count);
    *received = count;
    return quillet::IoResult::done;
  }

  quillet::WaitResult wait(bool wantRead, bool wantWrite, std::chrono::milliseconds timeout,
                           bool* readable, bool* writable, std::string* error) override {
    // Records the server has already made are there to read without a turn of the peer's.
    const bool pending = wantRead && !toClient_.empty();
    quillet::WaitResult result = quillet::WaitResult::ready;
    *readable = false;
    *writable = false;
    if (wantWrite || !pending)
      result = peer_->wait(wantRead && !pending, wantWrite, timeout, readable, writable, error);
    if (pending) {
      *readable = true;
      if (result == quillet::WaitResult::timedOut)
        result = quillet::WaitResult::ready;
    }
    if (result == quillet::WaitResult::ready && wantWrite) {
      std::string ignored;  // a failure shows at the next send
      forwardBacklog(&ignored);
    }
    return result;
  }

  void shutdownSending() override { peer_->shutdownSending(); }
  std::string localAddressLiteral() const override { return peer_->localAddressLiteral(); }

 private:
  void beginTls() {
    ssl_ = SSL_new(TlsServerIdentity::get().context(settings_.tls12Only));
    fromClient_ = BIO_new(BIO_s_mem());
    toClientBio_ = BIO_new(BIO_s_mem());
    BIO_set_mem_eof_return(fromClient_, -1);
    SSL_set_bio(ssl_, fromClient_, toClientBio_);
    SSL_set_accept_state(ssl_);
  }

  // Runs the handshake and decrypts what the client sent, as far as it has arrived.
  void serve() {
    ERR_clear_error();
    if (!SSL_is_init_finished(ssl_) && SSL_do_handshake(ssl_) != 1) {
      collectOutput();
      ERR_clear_error();  // the server's troubles are not the client's
      return;
    }
    char plain[16384];
    std::size_t count = 0;
    while (SSL_read_ex(ssl_, plain, sizeof plain, &count) == 1)
      backlog_.append(plain, count);
    collectOutput();
  }

  void collectOutput() {
    ERR_clear_error();
    char records[16384];
    int count;
    while ((count = BIO_read(toClientBio_, records, sizeof records)) > 0)
      toClient_.append(records, static_cast<std::size_t>(count));
  }

  // Hands the peer what the client sent, as far as the peer takes it now.
  quillet::IoResult forwardBacklog(std::string* error) {
    while (!backlog_.empty()) {
      std::size_t taken = 0;
      quillet::IoResult result = peer_->send(backlog_, &taken, error);
      if (result != quillet::IoResult::done)
        return result == quillet::IoResult::wouldBlock ? quillet::IoResult::done : result;
      backlog_.erase(0, taken);
    }
    return quillet::IoResult::done;
  }

  std::unique_ptr<quillet::Connection> peer_;
  TlsServerSettings settings_;
  std::string* unforwarded_;
  bool sentPlain_ = false;
  std::string plainTail_;  // the end of what the client sent before TLS
  SSL* ssl_ = nullptr;
  BIO* fromClient_ = nullptr;   // owned by ssl_
  BIO* toClientBio_ = nullptr;  // owned by ssl_
  std::string toClient_;        // records for the client
  std::string backlog_;         // decrypted, not yet taken by the peer
  bool closed_ = false;         // the peer hung up
};

}  // namespace scripted_peer
