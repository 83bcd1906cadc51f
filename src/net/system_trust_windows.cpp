#include "net/system_trust_windows.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

#include "net/system_trust.h"

namespace quillet {
namespace {

HCERTSTORE openSystemStore(const wchar_t* name) {
  return CertOpenSystemStoreW(0, name);
}

SystemStoreOpener storeOpener = openSystemStore;

// One system store as a source of certificates: "ROOT" gives trust anchors; "CA" only
// certificates that are not self-signed, which can complete a chain but never end one.
struct SystemStore {
  const wchar_t* name;
  bool anchors;
  HCERTSTORE handle = nullptr;  // opened on first use
  bool opened = false;

  ~SystemStore() {
    if (handle != nullptr)
      CertCloseStore(handle, 0);
  }

  HCERTSTORE get() {
    if (!opened) {
      opened = true;
      handle = storeOpener(name);
    }
    return handle;
  }

  // Adds the certificate of `entry` to `store` when this store may give it; returns whether it
  // may.
  bool add(const CERT_CONTEXT* entry, X509_STORE* store) const {
    const unsigned char* bytes = entry->pbCertEncoded;
    X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(entry->cbCertEncoded));
    if (certificate == nullptr)
      return false;  // a form OpenSSL does not read: Windows itself may still use it
    bool selfSigned = (X509_get_extension_flags(certificate) & EXFLAG_SS) != 0;
    bool added = anchors || !selfSigned;
    // A certificate already in the store is refused with an error that means nothing here.
    if (added)
      X509_STORE_add_cert(store, certificate);
    X509_free(certificate);
    return added;
  }
};

// Copies every certificate `source` may give into `store`.
void addWholeStore(SystemStore* source, X509_STORE* store) {
  HCERTSTORE handle = source->get();
  if (handle == nullptr)
    return;
  const CERT_CONTEXT* entry = nullptr;
  while ((entry = CertEnumCertificatesInStore(handle, entry)) != nullptr)
    source->add(entry, store);
}

// The system stores that one lookup searches. (OpenSSL keeps one lookup per method in a store.)
struct SystemStores {
  SystemStore roots{L"ROOT", true};
  SystemStore intermediates{L"CA", false};
};

// Adds the certificates of `source` whose subject is `subject` (the same encoded name, as Windows
// compares it) to `store`; returns whether there was one.
bool addBySubject(SystemStore* source, CERT_NAME_BLOB* subject, X509_STORE* store) {
  HCERTSTORE handle = source->get();
  bool any = false;
  const CERT_CONTEXT* entry = nullptr;
  while (handle != nullptr &&
         (entry = CertFindCertificateInStore(handle, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, 0,
                                             CERT_FIND_SUBJECT_NAME, subject, entry)) != nullptr) {
    any = source->add(entry, store) || any;
  }
  return any;
}

// The lookup: the certificates of the system stores whose subject is the name the verifier asks
// for, added to the X509_STORE's cache, where the verifier chooses among them as among any others.
int findBySubject(X509_LOOKUP* lookup, X509_LOOKUP_TYPE type, const X509_NAME* name,
                  X509_OBJECT* found) {
  auto* sources = static_cast<SystemStores*>(X509_LOOKUP_get_method_data(lookup));
  if (type != X509_LU_X509 || sources == nullptr)
    return 0;
  unsigned char* encoded = nullptr;
  int length = i2d_X509_NAME(name, &encoded);
  if (length <= 0)
    return 0;
  CERT_NAME_BLOB subject{static_cast<DWORD>(length), encoded};
  X509_STORE* store = X509_LOOKUP_get_store(lookup);
  bool roots = addBySubject(&sources->roots, &subject, store);
  bool intermediates = addBySubject(&sources->intermediates, &subject, store);
  OPENSSL_free(encoded);
  ERR_clear_error();
  if (!(roots || intermediates) || !X509_STORE_lock(store))
    return 0;
  X509_OBJECT* cached =
      X509_OBJECT_retrieve_by_subject(X509_STORE_get0_objects(store), X509_LU_X509, name);
  X509* certificate = cached != nullptr ? X509_OBJECT_get0_X509(cached) : nullptr;
  // The caller takes a reference of its own on what is returned, as from OpenSSL's lookups; the
  // store's cache keeps the certificate alive meanwhile.
  bool given = certificate != nullptr && X509_OBJECT_set1_X509(found, certificate) == 1;
  if (given)
    X509_free(certificate);
  X509_STORE_unlock(store);
  return given ? 1 : 0;
}

void freeSources(X509_LOOKUP* lookup) {
  delete static_cast<SystemStores*>(X509_LOOKUP_get_method_data(lookup));
  X509_LOOKUP_set_method_data(lookup, nullptr);
}

X509_LOOKUP_METHOD* systemStoreMethod() {
  static X509_LOOKUP_METHOD* method = [] {
    X509_LOOKUP_METHOD* made = X509_LOOKUP_meth_new("Windows system stores");
    if (made != nullptr) {
      X509_LOOKUP_meth_set_get_by_subject(made, findBySubject);
      X509_LOOKUP_meth_set_free(made, freeSources);
    }
    return made;
  }();
  return method;
}

}  // namespace

void setSystemStoreOpener(SystemStoreOpener opener) {
  storeOpener = opener != nullptr ? opener : openSystemStore;
}

bool addPlatformTrust(X509_STORE* store, bool whole) {
  if (whole) {
    SystemStore roots{L"ROOT", true};
    SystemStore intermediates{L"CA", false};
    addWholeStore(&roots, store);
    addWholeStore(&intermediates, store);
    ERR_clear_error();
    return true;
  }
  X509_LOOKUP_METHOD* method = systemStoreMethod();
  X509_LOOKUP* lookup = method != nullptr ? X509_STORE_add_lookup(store, method) : nullptr;
  if (lookup == nullptr)
    return false;
  X509_LOOKUP_set_method_data(lookup, new SystemStores());
  return true;
}

bool platformHasOwnTrust() {
  return true;
}

std::string howToTrustAnAuthority() {
  return "to trust it, import its certificate into Trusted Root Certification Authorities "
         "(certmgr.msc), or name its file (PEM) in SSL_CERT_FILE";
}

}  // namespace quillet
