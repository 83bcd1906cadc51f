// For the tests of certificate checking: keys and certificates made on the spot with OpenSSL, and
// a TLS handshake between a TlsSession and a server in memory that presents a given chain.
// Header-only, for tests.
#pragma once

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "net/tls_session.h"

namespace quillet::test {

using Key = std::shared_ptr<EVP_PKEY>;
using Certificate = std::shared_ptr<X509>;

// Each call makes a fresh P-256 key, so two keys never match by accident. The shared pointer owns
// it and frees it with OpenSSL's own function.
inline Key newKey() {
  return Key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
}

// What a certificate says. Validity in days from now.
struct CertificateRequest {
  std::string name;              // the subject's common name
  Key key;                       // the subject's key
  // Supplies the issuer name and key identifier but not the signature, which comes from issuerKey.
  // For an issued certificate the two must be set together.
  Certificate issuer = nullptr;  // null: self-signed
  Key issuerKey = nullptr;       // the issuer's key (null: `key`, self-signed)
  bool ca = true;                // basicConstraints CA:TRUE (else CA:FALSE)
  bool keyIdentifiers = true;    // subject and authority key identifiers
  bool unknownCriticalExtension = false;
  // Negative values lie in the past: -1 makes the certificate valid since yesterday, and -400 with
  // notAfterDays at -10 makes one that expired ten days ago.
  long notBeforeDays = -1;
  long notAfterDays = 365;
  // Written in OpenSSL's configuration syntax; when empty, the extension is left out.
  std::string altNames = {};  // for a server: "DNS:localhost"
};

namespace detail {

// Builds an extension from its configuration text. When OpenSSL cannot build it, the certificate
// simply goes without.
inline void addExtension(X509* certificate, X509V3_CTX* context, int nid, const char* value) {
  X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, context, nid, value);
  if (extension != nullptr) {
    X509_add_ext(certificate, extension, -1);
    // X509_add_ext stores a copy, so this one still has to be freed.
    X509_EXTENSION_free(extension);
  }
}

}  // namespace detail

// Fills in the certificate and signs it last, since the signature covers the names, dates, key and
// extensions. The extensions come after the names and the public key because some are computed
// from them.
inline Certificate makeCertificate(const CertificateRequest& request) {
  // Shared by all calls, so no two certificates made in one run have the same serial number; the
  // first gets 1001.
  static long serial = 1000;
  X509* certificate = X509_new();
  // Versions count from zero: 2 means X.509 version 3, the one that allows extensions.
  X509_set_version(certificate, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(certificate), ++serial);
  X509_gmtime_adj(X509_getm_notBefore(certificate), request.notBeforeDays * 86400);
  X509_gmtime_adj(X509_getm_notAfter(certificate), request.notAfterDays * 86400);
  X509_NAME* name = X509_get_subject_name(certificate);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(request.name.c_str()), -1, -1,
                             0);
  // When self-signed, the certificate is its own issuer, so its subject name must already be set
  // before it is copied as the issuer name.
  X509* issuer = request.issuer ? request.issuer.get() : certificate;
  X509_set_issuer_name(certificate, X509_get_subject_name(issuer));
  X509_set_pubkey(certificate, request.key.get());
  X509V3_CTX context;
  X509V3_set_ctx(&context, issuer, certificate, nullptr, nullptr, 0);
  detail::addExtension(certificate, &context, NID_basic_constraints,
                       request.ca ? "critical,CA:TRUE" : "critical,CA:FALSE");
  if (request.ca)
    detail::addExtension(certificate, &context, NID_key_usage, "critical,keyCertSign,cRLSign");
  if (request.keyIdentifiers) {
    // The order matters when self-signed: the authority identifier is copied from the issuer's
    // subject identifier, which is then the one added on this line.
    detail::addExtension(certificate, &context, NID_subject_key_identifier, "hash");
    detail::addExtension(certificate, &context, NID_authority_key_identifier, "keyid:always");
  }
  if (!request.altNames.empty())
    detail::addExtension(certificate, &context, NID_subject_alt_name, request.altNames.c_str());
  if (request.unknownCriticalExtension) {
    ASN1_OBJECT* type = OBJ_txt2obj("1.3.6.1.4.1.55555.1", 1);
    ASN1_OCTET_STRING* value = ASN1_OCTET_STRING_new();
    const unsigned char null[] = {0x05, 0x00};
    ASN1_OCTET_STRING_set(value, null, sizeof null);
    // The 1 marks the extension critical, and a verifier must reject a certificate with a critical
    // extension it does not recognise.
    X509_EXTENSION* extension = X509_EXTENSION_create_by_OBJ(nullptr, type, 1, value);
    X509_add_ext(certificate, extension, -1);
    // The certificate and the extension hold copies, so all three objects made here are freed.
    X509_EXTENSION_free(extension);
    ASN1_OCTET_STRING_free(value);
    ASN1_OBJECT_free(type);
  }
  X509_sign(certificate, request.issuerKey ? request.issuerKey.get() : request.key.get(),
            EVP_sha256());
  return Certificate(certificate, X509_free);
}

inline std::string pemText(const Certificate& certificate) {
  BIO* memory = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(memory, certificate.get());
  char* data = nullptr;
  // `data` points into the BIO's own buffer, so the text must be copied before BIO_free.
  long length = BIO_get_mem_data(memory, &data);
  std::string text(data, static_cast<std::size_t>(length));
  BIO_free(memory);
  return text;
}

// Writes `certificates` into one PEM file at `path`.
inline void writePem(const std::string& path, const std::vector<Certificate>& certificates) {
  // Binary mode keeps line ends as OpenSSL wrote them. An existing file is replaced, and an empty
  // list leaves an empty file.
  std::ofstream out(path, std::ios::binary);
  for (const Certificate& certificate : certificates)
    out << pemText(certificate);
}

// The name OpenSSL's hashed directories give the first file for `certificate`'s subject
// ("1a2b3c4d.0"); `index` counts same-named certificates.
inline std::string hashedName(const Certificate& certificate, int index = 0) {
  // Eight hex digits, the dot and the final zero leave room for an index of six digits.
  // Certificates with the same subject share the hash, so "root" and "impostor" need indexes 0 and
  // 1 to sit in one directory.
  char name[16];
  snprintf(name, sizeof name, "%08lx.%d", X509_subject_name_hash(certificate.get()), index);
  return name;
}

// Runs a TLS handshake between a TlsSession for `host` and a server in memory that presents
// `chain` (the server's own certificate first, with `key`). Returns the empty text when the
// session was established, else the session's error.
inline std::string handshakeWith(const std::vector<Certificate>& chain, const Key& key,
                                 const std::string& host = "localhost") {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> serverContext(SSL_CTX_new(TLS_server_method()),
                                                                  SSL_CTX_free);
  // An empty chain throws at at(0). The certificate goes in before the key, which OpenSSL then
  // checks against it.
  SSL_CTX_use_certificate(serverContext.get(), chain.at(0).get());
  SSL_CTX_use_PrivateKey(serverContext.get(), key.get());
  for (std::size_t i = 1; i < chain.size(); ++i)
    SSL_CTX_add1_chain_cert(serverContext.get(), chain[i].get());
  std::unique_ptr<SSL, decltype(&SSL_free)> server(SSL_new(serverContext.get()), SSL_free);
  BIO* toServer = BIO_new(BIO_s_mem());
  BIO* fromServer = BIO_new(BIO_s_mem());
  // The server reads from the first BIO and writes to the second, and owns both from here on; they
  // are freed with it.
  SSL_set_bio(server.get(), toServer, fromServer);
  SSL_set_accept_state(server.get());

  std::string error;
  std::unique_ptr<TlsSession> client = TlsSession::create(host, &error);
  if (!client)
    return "cannot set up: " + error;
  // Each round carries the client's output to the server and the reply back. The limit turns a
  // handshake that makes no progress into an error instead of an endless loop.
  for (int round = 0; round < 10; ++round) {
    TlsSession::Progress progress = client->handshake(&error);
    std::string_view out = client->pendingOutput();
    // The output is passed on before the result is examined, and before consumeOutput, which may
    // end the life of the view.
    BIO_write(toServer, out.data(), static_cast<int>(out.size()));
    client->consumeOutput(out.size());
    if (progress == TlsSession::Progress::done)
      return {};
    if (progress != TlsSession::Progress::wantRead)
      return error.empty() ? "failed" : error;
    // The return value is not needed: a server waiting for more input also reports less than
    // success here, and the client's state decides the outcome.
    SSL_do_handshake(server.get());
    char buffer[16384];
    int count;
    // Reading an empty memory BIO gives -1, which ends the loop. A reply longer than the buffer
    // arrives in several pieces.
    while ((count = BIO_read(fromServer, buffer, sizeof buffer)) > 0)
      client->receive(std::string_view(buffer, static_cast<std::size_t>(count)));
  }
  return "the handshake did not end";
}

// The certificates of the trust tables, made once. "root" signs the servers' certificates; the
// others are its same-named impostors and twins, roots of other chains, and broken anchors.
struct TrustPki {
  // Keys are reused under several names on purpose of the tables: rootKey also signs for "Bare
  // Root", "Flat Root" and "Odd Root", while wrongKey belongs to the impostors and "Other Root".
  Key rootKey = test::newKey(), wrongKey = test::newKey(), newRootKey = test::newKey();
  Key intermediateKey = test::newKey(), serverKey = test::newKey();
  std::map<std::string, Certificate> certificates;
  // Each chain starts with the server's certificate, as handshakeWith expects, and all of them go
  // with serverKey.
  std::map<std::string, std::vector<Certificate>> chains;

  Certificate add(const std::string& label, const CertificateRequest& request) {
    return certificates[label] = test::makeCertificate(request);
  }
  // A server certificate for localhost (or `altNames`) issued by `issuer`.
  Certificate server(const Certificate& issuer, const Key& issuerKey, bool keyIdentifiers = true,
                     const std::string& altNames = "DNS:localhost") {
    return test::makeCertificate({.name = "localhost",
                                  .key = serverKey,
                                  .issuer = issuer,
                                  .issuerKey = issuerKey,
                                  .ca = false,
                                  .keyIdentifiers = keyIdentifiers,
                                  .altNames = altNames});
  }

  // Issuers are made before what they sign, because makeCertificate reads the issuer's name and
  // key identifier.
  TrustPki() {
    Certificate root = add("root", {.name = "Trust Root", .key = rootKey});
    // A certificate issued by "root" names this one as its issuer too, but its signature does not
    // verify with wrongKey.
    add("impostor", {.name = "Trust Root", .key = wrongKey});
    // Name and key are those of "root", so signatures verify against it and just the dates are
    // wrong.
    add("expired root",
        {.name = "Trust Root", .key = rootKey, .notBeforeDays = -400, .notAfterDays = -10});
    // Without key identifiers, "bare root" and "bare impostor" can be told apart by signature, not
    // by name or identifier.
    Certificate bare =
        add("bare root", {.name = "Bare Root", .key = rootKey, .keyIdentifiers = false});
    add("bare impostor", {.name = "Bare Root", .key = wrongKey, .keyIdentifiers = false});
    add("other root", {.name = "Other Root", .key = wrongKey});
    Certificate intermediate = add("intermediate", {.name = "Trust Intermediate",
                                                    .key = intermediateKey,
                                                    .issuer = root,
                                                    .issuerKey = rootKey});
    Certificate newRoot = add("new root", {.name = "New Root", .key = newRootKey});
    // Has the same name and key as "new root" but is signed by "root", so "new intermediate"
    // verifies under either, and its path can end at "New Root" or go on to "Trust Root".
    Certificate crossSigned =
        add("new root by root",
            {.name = "New Root", .key = newRootKey, .issuer = root, .issuerKey = rootKey});
    Certificate newIntermediate = add("new intermediate", {.name = "New Intermediate",
                                                           .key = intermediateKey,
                                                           .issuer = newRoot,
                                                           .issuerKey = newRootKey});
    Certificate flat = add("CA:FALSE root", {.name = "Flat Root", .key = rootKey, .ca = false});
    Certificate oddRoot =
        add("odd root", {.name = "Odd Root", .key = rootKey, .unknownCriticalExtension = true});
    Certificate selfSigned =
        add("self-signed server",
            {.name = "localhost", .key = serverKey, .ca = false, .altNames = "DNS:localhost"});

    chains["server"] = {server(root, rootKey)};
    chains["server+root"] = {server(root, rootKey), root};
    chains["bare server"] = {server(bare, rootKey, false)};
    chains["server+intermediate"] = {server(intermediate, intermediateKey), intermediate};
    // The server's certificate alone names an issuer the client has not been sent, so the client
    // must find the intermediate elsewhere.
    chains["server, intermediate not sent"] = {server(intermediate, intermediateKey)};
    chains["cross-signed"] = {server(newIntermediate, intermediateKey), newIntermediate,
                              crossSigned};
    chains["under CA:FALSE"] = {server(flat, rootKey)};
    chains["under odd root"] = {server(oddRoot, rootKey)};
    chains["self-signed"] = {selfSigned};
    // The common name is still localhost, but the alternative name is another host, and a DNS
    // alternative name takes precedence over the common name.
    chains["other host"] = {server(root, rootKey, true, "DNS:mail.example.org")};
  }
};

// Built at the first call and shared afterwards. The result is const, so entries are looked up
// with at() or find(), not with operator[].
inline const TrustPki& pki() {
  static const TrustPki made;
  return made;
}

}  // namespace quillet::test
