#include "net/system_trust.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "net/test_certificates.h"
#include "system/environment.h"
#include "system/scratch_directory.h"

namespace quillet {
namespace {

using test::Certificate;
using test::pki;

// One case: where the trusted certificates are, what the server presents, what must come of it.
struct TrustCase {
  TrustCase(const char* name, std::vector<std::string> file, std::vector<std::string> directory,
            const char* chain, const char* outcome, bool refusedBefore = false,
            bool corruptFile = false, std::vector<std::string> directory2 = {},
            std::vector<std::string> unlinked = {})
      : name(name),
        file(std::move(file)),
        directory(std::move(directory)),
        chain(chain),
        outcome(outcome),
        refusedBefore(refusedBefore),
        corruptFile(corruptFile),
        directory2(std::move(directory2)),
        unlinked(std::move(unlinked)) {}
  const char* name;
  std::vector<std::string> file;  // SSL_CERT_FILE's certificates; empty: the file does not exist
  std::vector<std::string> directory;  // SSL_CERT_DIR's, each under its hash name
  const char* chain;                   // a chain of Pki::chains
  const char* outcome;                 // "" when trusted, else the start of the reason
  // Before the trusted certificates were looked up by name, OpenSSL's defaults refused this chain:
  // a same-named certificate read from the file hid the directory's from the verifier.
  bool refusedBefore;
  bool corruptFile;                     // the file holds its certificates and a broken one
  std::vector<std::string> directory2;  // a second folder in SSL_CERT_DIR
  std::vector<std::string> unlinked;    // in the directory under their own names, no hash link
  friend void PrintTo(const TrustCase& c, std::ostream* out) { *out << c.name; }
};

constexpr const char* kNoIssuer = "certificate not trusted: unable to get local issuer certificate";

class TrustTable : public testing::TestWithParam<TrustCase> {
 protected:
  void SetUp() override {
    for (const char* name : {"SSL_CERT_FILE", "SSL_CERT_DIR"})
      saved_.emplace_back(name, environmentValue(name));
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_)
      setEnvironmentValue(name.c_str(), value);
  }

  // Fills a folder with certificates by their hash names, as update-ca-certificates does.
  void fillDirectory(const std::string& folder, const std::vector<std::string>& labels) {
    std::filesystem::create_directories(folder);
    std::map<std::string, int> seen;
    for (const std::string& label : labels) {
      const Certificate& certificate = pki().certificates.at(label);
      std::string hash = test::hashedName(certificate).substr(0, 8);
      test::writePem(folder + "/" + test::hashedName(certificate, seen[hash]++), {certificate});
    }
  }

  ScratchDirectory scratch_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_P(TrustTable, TrustsExactlyWhatTheTrustedPlacesHold) {
  const TrustCase& c = GetParam();
  std::string file = scratch_.path("bundle.pem");
  std::vector<Certificate> bundle;
  for (const std::string& label : c.file)
    bundle.push_back(pki().certificates.at(label));
  if (!bundle.empty())
    test::writePem(file, bundle);
  if (c.corruptFile) {
    std::ofstream(file, std::ios::app) << "-----BEGIN CERTIFICATE-----\nMIIBroken\n"
                                          "-----END CERTIFICATE-----\n";
  }
  std::string directory = scratch_.path("certs");
  fillDirectory(directory, c.directory);
  for (const std::string& label : c.unlinked)
    test::writePem(directory + "/" + label + ".pem", {pki().certificates.at(label)});
  std::string directories = directory;
  if (!c.directory2.empty()) {
    fillDirectory(scratch_.path("more"), c.directory2);
    // OpenSSL's list separator: ';' where paths have drive letters.
    directories += std::filesystem::path::preferred_separator == '/' ? ":" : ";";
    directories += scratch_.path("more");
  }
  ASSERT_TRUE(setEnvironmentValue("SSL_CERT_FILE", file));
  ASSERT_TRUE(setEnvironmentValue("SSL_CERT_DIR", directories));

  const test::TrustPki& p = pki();
  std::string error = test::handshakeWith(p.chains.at(c.chain), p.serverKey);
  if (std::string(c.outcome).empty()) {
    EXPECT_EQ(error, "");
  } else {
    EXPECT_EQ(error.substr(0, std::string(c.outcome).size()), c.outcome) << error;
  }
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, TrustTable, testing::Values(
  TrustCase{"root in the file", {"root"}, {}, "server", ""},
  TrustCase{"root in the directory", {}, {"root"}, "server", ""},
  TrustCase{"root in both", {"root"}, {"root"}, "server", ""},
  TrustCase{"root nowhere", {"other root"}, {"other root"}, "server", kNoIssuer},
  TrustCase{"root sent by the server and in the directory", {}, {"root"}, "server+root", ""},
  TrustCase{"root sent by the server only", {"other root"}, {}, "server+root",
            "certificate not trusted: self-signed certificate in certificate chain"},
  TrustCase{"intermediate sent, root in the directory", {}, {"root"}, "server+intermediate", ""},
  TrustCase{"intermediate in the directory, root in the file", {"root"}, {"intermediate"},
            "server, intermediate not sent", ""},
  TrustCase{"intermediate in the file, root in the directory", {"intermediate"}, {"root"},
            "server, intermediate not sent", ""},
  TrustCase{"intermediate alone in the store", {}, {"intermediate"},
            "server, intermediate not sent",
            "certificate not trusted: unable to get issuer certificate"},
  TrustCase{"no key identifiers: right root in the file, impostor in the directory",
            {"bare root"}, {"bare impostor"}, "bare server", ""},
  TrustCase{"no key identifiers: impostor in the file, right root in the directory",
            {"bare impostor"}, {"bare root"}, "bare server", "", true},
  TrustCase{"no key identifiers: impostor alone", {}, {"bare impostor"}, "bare server",
            "certificate not trusted: certificate signature failure"},
  TrustCase{"key identifiers: impostor in the file, right root in the directory",
            {"impostor"}, {"root"}, "server", "", true},
  TrustCase{"key identifiers: right root in the file, impostor in the directory",
            {"root"}, {"impostor"}, "server", ""},
  TrustCase{"key identifiers: impostor alone", {}, {"impostor"}, "server", kNoIssuer},
  TrustCase{"expired root in the file, its renewed twin in the directory",
            {"expired root"}, {"root"}, "server", "", true},
  TrustCase{"expired root in the directory, its renewed twin in the file",
            {"root"}, {"expired root"}, "server", ""},
  TrustCase{"expired root and its renewed twin in the directory",
            {}, {"expired root", "root"}, "server", ""},
  TrustCase{"expired root alone", {}, {"expired root"}, "server",
            "certificate not trusted: certificate has expired"},
  TrustCase{"cross-signed: the old root trusted", {"root"}, {}, "cross-signed", ""},
  TrustCase{"cross-signed: the new root trusted", {}, {"new root"}, "cross-signed", ""},
  TrustCase{"cross-signed: neither trusted", {"other root"}, {}, "cross-signed", kNoIssuer},
  TrustCase{"a CA:FALSE anchor", {}, {"CA:FALSE root"}, "under CA:FALSE",
            "certificate not trusted: invalid CA certificate"},
  TrustCase{"an anchor with an unknown critical extension", {}, {"odd root"}, "under odd root",
            "certificate not trusted: unhandled critical extension"},
  TrustCase{"self-signed server not trusted", {"root"}, {}, "self-signed",
            "certificate not trusted: self-signed certificate"},
  TrustCase{"self-signed server in the file", {"self-signed server"}, {}, "self-signed", ""},
  TrustCase{"self-signed server in the directory", {}, {"self-signed server"}, "self-signed", ""},
  TrustCase{"another host's certificate, root in the directory", {}, {"root"}, "other host",
            "certificate not trusted: hostname mismatch (server name localhost)"},
  TrustCase{"another host's certificate, root in the file", {"root"}, {}, "other host",
            "certificate not trusted: hostname mismatch (server name localhost)"},
  TrustCase{"corrupt file with the root", {"root"}, {}, "server", kNoIssuer, false, true},
  TrustCase{"corrupt file, root in the directory", {"other root"}, {"root"}, "server", "", false,
            true},
  TrustCase{"a list of directories: root in the second", {}, {"other root"}, "server", "",
            false, false, {"root"}},
  // Within one list the first folder that holds the name is the only one asked, before as now.
  TrustCase{"a list of directories: impostor in the first, root in the second", {},
            {"impostor"}, "server", kNoIssuer, false, false, {"root"}},
  TrustCase{"root in the directory without a hash link", {}, {}, "server", kNoIssuer, false,
            false, {}, {"root"}}));
// clang-format on

// An empty SSL_CERT_DIR names no folder: the file alone is trusted, as OpenSSL's defaults have it.
class EmptyDirectoryVariable : public TrustTable {};

TEST_F(EmptyDirectoryVariable, LeavesTheFileTrusted) {
  const test::TrustPki& p = pki();
  test::writePem(scratch_.path("bundle.pem"), {p.certificates.at("root")});
  ASSERT_TRUE(setEnvironmentValue("SSL_CERT_FILE", scratch_.path("bundle.pem")));
  ASSERT_TRUE(setEnvironmentValue("SSL_CERT_DIR", ""));
  EXPECT_EQ(test::handshakeWith(p.chains.at("server"), p.serverKey), "");
}

// What a refusal says about the trusted certificates themselves.
class UnreadableTrust : public TrustTable {};

TEST_F(UnreadableTrust, NamesTheFileThatCouldNotBeRead) {
  const test::TrustPki& p = pki();
  std::string file = scratch_.path("bundle.pem");
  test::writePem(file, {p.certificates.at("root")});
  std::ofstream(file, std::ios::app) << "-----BEGIN CERTIFICATE-----\nMIIB\n";
  ASSERT_TRUE(setEnvironmentValue("SSL_CERT_FILE", file));
  ASSERT_TRUE(setEnvironmentValue("SSL_CERT_DIR", scratch_.path()));
  // The note comes before the advice on what to trust.
  std::string error = test::handshakeWith(p.chains.at("server"), p.serverKey);
  std::string expected =
      std::string(kNoIssuer) + " (the trusted certificates in " + file + " could not be read) - ";
  EXPECT_EQ(error.substr(0, expected.size()), expected) << error;
  // A missing file that SSL_CERT_FILE names is named too.
  std::string missing = scratch_.path("missing.pem");
  ASSERT_TRUE(setEnvironmentValue("SSL_CERT_FILE", missing));
  EXPECT_EQ(unreadableTrustNote(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY),
            "the trusted certificates in " + missing + " could not be read");
  // Other refusals do not depend on the store.
  EXPECT_EQ(unreadableTrustNote(X509_V_ERR_HOSTNAME_MISMATCH), "");
  // A file that reads well gets no note.
  ASSERT_TRUE(setEnvironmentValue("SSL_CERT_FILE", scratch_.path("good.pem")));
  test::writePem(scratch_.path("good.pem"), {p.certificates.at("other root")});
  EXPECT_EQ(unreadableTrustNote(X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY), "");
}

}  // namespace
}  // namespace quillet
