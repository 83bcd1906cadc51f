// wincrypt.h defines names of OpenSSL's (X509_NAME and others), which OpenSSL's headers take
// back only when they come after it: the Windows headers go first here.
#include "system/windows_api.h"
// (windows_api.h brings windows.h, which wincrypt.h needs.)
#include <wincrypt.h>

#include "net/system_trust.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace quillet {
namespace {

// Copies the certificates of the system store `name` into `store`; with `anchors` false only
// those that are not self-signed, which can complete a chain but never end one. Returns how many
// were added.
int addSystemStore(X509_STORE* store, const wchar_t* name, bool anchors, std::string* error) {
  HCERTSTORE system = CertOpenSystemStoreW(0, name);
  if (system == nullptr) {
    *error = lastWindowsErrorText();
    return 0;
  }
  int added = 0;
  const CERT_CONTEXT* entry = nullptr;
  while ((entry = CertEnumCertificatesInStore(system, entry)) != nullptr) {
    const unsigned char* bytes = entry->pbCertEncoded;
    X509* certificate = d2i_X509(nullptr, &bytes, static_cast<long>(entry->cbCertEncoded));
    if (certificate == nullptr)
      continue;  // a form OpenSSL does not read: Windows itself may still use it
    bool selfSigned = (X509_get_extension_flags(certificate) & EXFLAG_SS) != 0;
    if ((anchors || !selfSigned) && X509_STORE_add_cert(store, certificate) == 1)
      ++added;
    X509_free(certificate);
  }
  CertCloseStore(system, 0);
  ERR_clear_error();  // duplicates are refused with an error that means nothing here
  return added;
}

}  // namespace

bool loadSystemTrust(SSL_CTX* context, std::string* error) {
  // SSL_CERT_FILE and SSL_CERT_DIR count as they do elsewhere; OpenSSL's built-in folders do not
  // exist on a Windows machine, so that a failure here alone is no failure.
  bool defaults = SSL_CTX_set_default_verify_paths(context) == 1;
  ERR_clear_error();
  X509_STORE* store = SSL_CTX_get_cert_store(context);
  std::string why;
  int roots = addSystemStore(store, L"ROOT", true, &why);
  addSystemStore(store, L"CA", false, &why);
  if (roots > 0 || defaults)
    return true;
  *error = why.empty() ? "the system's ROOT store holds no certificate" : why;
  return false;
}

std::string howToTrustAnAuthority() {
  return "to trust it, import its certificate into Trusted Root Certification Authorities "
         "(certmgr.msc), or name its file (PEM) in SSL_CERT_FILE";
}

}  // namespace quillet
