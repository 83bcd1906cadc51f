// The Windows system stores behind the trusted certificates (net/system_trust.h), and the seam
// through which tests put stores of their own in their place. Only _windows files include this.
#pragma once

// wincrypt.h defines names of OpenSSL's (X509_NAME and others), which OpenSSL's headers take
// back only when they come after it: the Windows headers go first.
#include "system/windows_api.h"
// (windows_api.h brings windows.h, which wincrypt.h needs.)
#include <wincrypt.h>

namespace quillet {

// Opens the system store `name` ("ROOT": trusted authorities; "CA": intermediate authorities) for
// reading; null when it cannot. The store is closed with CertCloseStore.
using SystemStoreOpener = HCERTSTORE (*)(const wchar_t* name);

// Replaces how the system stores are opened, for tests (null: the current user's system stores,
// CertOpenSystemStoreW). Not thread-safe: set it before any TLS context is made.
void setSystemStoreOpener(SystemStoreOpener opener);

}  // namespace quillet
