#include "net/system_trust_windows.h"

#include <gtest/gtest.h>

#include <optional>

#include "net/system_trust.h"
#include "net/test_certificates.h"
#include "system/environment.h"
#include "system/scratch_directory.h"

namespace quillet {
namespace {

using test::Certificate;
using test::pki;

// Memory stores in the place of the system's "ROOT" and "CA" stores.
HCERTSTORE testRoots = nullptr;
HCERTSTORE testIntermediates = nullptr;

HCERTSTORE openTestStore(const wchar_t* name) {
  HCERTSTORE store = std::wstring(name) == L"ROOT" ? testRoots : testIntermediates;
  return CertDuplicateStore(store);
}

// A case of the Windows stores: what ROOT, CA and SSL_CERT_FILE hold, what the server presents.
struct StoreCase {
  const char* name;
  std::vector<std::string> roots;
  std::vector<std::string> intermediates;
  std::vector<std::string> file;  // empty: SSL_CERT_FILE names a file that does not exist
  const char* chain;
  const char* outcome;  // "" when trusted, else the start of the reason
  friend void PrintTo(const StoreCase& c, std::ostream* out) { *out << c.name; }
};

class WindowsStores : public testing::TestWithParam<StoreCase> {
 protected:
  void SetUp() override {
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"})
      saved_.emplace_back(name, environmentValue(name));
    testRoots = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    testIntermediates = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
    setSystemStoreOpener(openTestStore);
  }
  void TearDown() override {
    setSystemStoreOpener(nullptr);
    CertCloseStore(testRoots, 0);
    CertCloseStore(testIntermediates, 0);
    for (const auto& [name, value] : saved_)
      setEnvironmentValue(name.c_str(), value);
  }

  static void fill(HCERTSTORE store, const std::vector<std::string>& labels) {
    for (const std::string& label : labels) {
      X509* certificate = pki().certificates.at(label).get();
      unsigned char* encoded = nullptr;
      int length = i2d_X509(certificate, &encoded);
      ASSERT_GT(length, 0);
      ASSERT_TRUE(CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, encoded,
                                                   static_cast<DWORD>(length),
                                                   CERT_STORE_ADD_ALWAYS, nullptr));
      OPENSSL_free(encoded);
    }
  }

  ScratchDirectory scratch_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_P(WindowsStores, TrustRootsAndUseIntermediates) {
  const StoreCase& c = GetParam();
  fill(testRoots, c.roots);
  fill(testIntermediates, c.intermediates);
  std::vector<Certificate> bundle;
  for (const std::string& label : c.file)
    bundle.push_back(pki().certificates.at(label));
  if (!bundle.empty())
    test::writePem(scratch_.path("bundle.pem"), bundle);
  ASSERT_TRUE(setEnvironmentValue("SSL_CERT_FILE", scratch_.path("bundle.pem")));
  ASSERT_TRUE(setEnvironmentValue("SSL_CERT_DIR", scratch_.path()));

  std::string error = test::handshakeWith(pki().chains.at(c.chain), pki().serverKey);
  if (std::string(c.outcome).empty()) {
    EXPECT_EQ(error, "");
  } else {
    EXPECT_EQ(error.substr(0, std::string(c.outcome).size()), c.outcome) << error;
  }
}

constexpr const char* kNoIssuer = "certificate not trusted: unable to get local issuer certificate";

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, WindowsStores, testing::Values(
  StoreCase{"root in ROOT", {"root"}, {}, {}, "server", ""},
  StoreCase{"root nowhere", {"other root"}, {"other root"}, {}, "server", kNoIssuer},
  StoreCase{"a self-signed certificate in CA is no anchor", {}, {"root"}, {}, "server",
            kNoIssuer},
  StoreCase{"intermediate in CA, root in ROOT", {"root"}, {"intermediate"}, {},
            "server, intermediate not sent", ""},
  StoreCase{"intermediate in CA, root in the file", {}, {"intermediate"}, {"root"},
            "server, intermediate not sent", ""},
  StoreCase{"intermediate in ROOT, no root", {"intermediate"}, {}, {},
            "server, intermediate not sent",
            "certificate not trusted: unable to get issuer certificate"},
  StoreCase{"root in ROOT, another root in the file", {"root"}, {}, {"other root"}, "server", ""},
  StoreCase{"root in the file, nothing in ROOT", {}, {}, {"root"}, "server", ""},
  StoreCase{"key identifiers: impostor in the file, root in ROOT", {"root"}, {}, {"impostor"},
            "server", ""},
  StoreCase{"key identifiers: impostor in ROOT, root in the file", {"impostor"}, {}, {"root"},
            "server", ""},
  StoreCase{"expired root in the file, renewed twin in ROOT", {"root"}, {}, {"expired root"},
            "server", ""},
  StoreCase{"expired root in ROOT, renewed twin in the file", {"expired root"}, {}, {"root"},
            "server", ""},
  StoreCase{"no key identifiers: impostor in the file, root in ROOT", {"bare root"}, {},
            {"bare impostor"}, "bare server", ""},
  // Copied whole beside the file, ROOT's impostor was the one the verifier chose: refused before.
  StoreCase{"no key identifiers: impostor in ROOT, root in the file", {"bare impostor"}, {},
            {"bare root"}, "bare server", ""}));
// clang-format on

}  // namespace
}  // namespace quillet
