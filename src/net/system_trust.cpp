#include "net/system_trust.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>

#include "system/environment.h"

namespace quillet {
namespace {

using StorePointer = std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)>;

// SSL_CERT_DIR (or OpenSSL's default directory): the hashed files of a subject, read when the
// verifier asks for it. (OpenSSL's defaults also search the same folder as an OSSL_STORE, which
// reads the whole folder's listing on every name it lacks; the later passes keep that.)
bool addDirectoryLookup(X509_STORE* store) {
  X509_LOOKUP* directory = X509_STORE_add_lookup(store, X509_LOOKUP_hash_dir());
  if (directory == nullptr)
    return false;
  // An empty SSL_CERT_DIR is refused here and trusts nothing, as with OpenSSL's defaults.
  X509_LOOKUP_add_dir(directory, nullptr, X509_FILETYPE_DEFAULT);
  return true;
}

enum class Pass { byName, withFile, whole };

// A new store for `pass`; null when OpenSSL cannot make one. Failures to read a file or open a
// folder leave its certificates out, as OpenSSL's defaults do.
StorePointer newTrustStore(Pass pass) {
  StorePointer store(X509_STORE_new(), X509_STORE_free);
  if (!store)
    return store;
  bool made = pass == Pass::byName ? addDirectoryLookup(store.get())
                                   : X509_STORE_set_default_paths(store.get()) == 1;
  made = made && addPlatformTrust(store.get(), pass == Pass::whole);
  ERR_clear_error();
  if (!made)
    store.reset();
  return store;
}

// Verifies `first`'s chain again against `store`, and hands the outcome back to `first` as though
// it had been verified there, which is what OpenSSL's TLS code reads afterwards (error, chain, and
// the name that matched). OpenSSL verifies a chain once per context, hence the second one.
int verifyAgain(X509_STORE_CTX* first, X509_STORE* store) {
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> again(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
  if (!again ||
      X509_STORE_CTX_init(again.get(), store, X509_STORE_CTX_get0_cert(first),
                          X509_STORE_CTX_get0_untrusted(first)) != 1 ||
      X509_VERIFY_PARAM_set1(X509_STORE_CTX_get0_param(again.get()),
                             X509_STORE_CTX_get0_param(first)) != 1) {
    return -1;
  }
  int sslIndex = SSL_get_ex_data_X509_STORE_CTX_idx();
  X509_STORE_CTX_set_ex_data(again.get(), sslIndex, X509_STORE_CTX_get_ex_data(first, sslIndex));
  X509_STORE_CTX_set_verify_cb(again.get(), X509_STORE_CTX_get_verify_cb(first));
  int result = X509_verify_cert(again.get());

  STACK_OF(X509)* chain = X509_STORE_CTX_get1_chain(again.get());
  X509* current = X509_STORE_CTX_get_current_cert(again.get());
  // The current certificate must outlive `again`: it is kept only when the chain holds it.
  bool held = false;
  for (int i = 0; chain != nullptr && i < sk_X509_num(chain); ++i)
    held = held || sk_X509_value(chain, i) == current;
  X509_STORE_CTX_set_current_cert(first, held ? current : nullptr);
  X509_STORE_CTX_set0_verified_chain(first, chain);
  X509_STORE_CTX_set_error(first, X509_STORE_CTX_get_error(again.get()));
  X509_STORE_CTX_set_error_depth(first, X509_STORE_CTX_get_error_depth(again.get()));
  X509_VERIFY_PARAM_move_peername(X509_STORE_CTX_get0_param(first),
                                  X509_STORE_CTX_get0_param(again.get()));
  return result;
}

// The certificate verification callback: the context's own store first (the first pass), then
// the later passes, each store built only when the one before has failed.
int verifyInPasses(X509_STORE_CTX* context, void*) {
  int result = X509_verify_cert(context);
  for (Pass pass : {Pass::withFile, Pass::whole}) {
    if (result == 1)
      break;
    if (pass == Pass::whole && !platformHasOwnTrust())
      break;
    StorePointer store = newTrustStore(pass);
    if (!store)
      break;
    result = verifyAgain(context, store.get());
  }
  return result == 1 ? 1 : 0;
}

}  // namespace

bool useSystemTrust(SSL_CTX* context, std::string* error) {
  StorePointer store = newTrustStore(Pass::byName);
  if (!store) {
    unsigned long code = ERR_peek_last_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    *error = reason != nullptr ? reason : "cannot make a certificate store";
    ERR_clear_error();
    return false;
  }
  SSL_CTX_set_cert_store(context, store.release());
  SSL_CTX_set_cert_verify_callback(context, verifyInPasses, nullptr);
  return true;
}

std::string unreadableTrustNote(long verdict) {
  if (verdict != X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY &&
      verdict != X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT &&
      verdict != X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN &&
      verdict != X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT) {
    return {};
  }
  std::optional<std::string> named = environmentValue(X509_get_default_cert_file_env());
  std::string file = named ? *named : X509_get_default_cert_file();
  if (file.empty())
    return {};
  if (!named) {
    // Without SSL_CERT_FILE a missing default file is no fault: the system may keep its
    // certificates in the directory alone.
    BIO* probe = BIO_new_file(file.c_str(), "r");
    if (probe == nullptr) {
      ERR_clear_error();
      return {};
    }
    BIO_free(probe);
  }
  StorePointer scratch(X509_STORE_new(), X509_STORE_free);
  X509_LOOKUP* lookup =
      scratch ? X509_STORE_add_lookup(scratch.get(), X509_LOOKUP_file()) : nullptr;
  bool read =
      lookup != nullptr && X509_LOOKUP_load_file(lookup, file.c_str(), X509_FILETYPE_PEM) == 1;
  ERR_clear_error();
  return read ? std::string() : "the trusted certificates in " + file + " could not be read";
}

}  // namespace quillet
