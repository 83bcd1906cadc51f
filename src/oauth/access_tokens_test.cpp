/*
 * Checks the stored-token lookup end to end: a real token store in a scratch directory, a clock
 * fixed at one moment and an HTTP client that replays scripted answers. A test typically stores a
 * record with a chosen lifetime, queues the provider's answer, runs a lookup, and then compares
 * the result, the requests sent and what the store now holds. The count of HTTP client loads shows
 * which paths stay off the network.
 */
#include "oauth/access_tokens.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "http/scripted_http_client.h"
#include "oauth/token_store.h"
#include "system/fixed_clock.h"
#include "system/scratch_directory.h"

namespace quillet {
namespace {

// Expiry times are offsets from this moment, so the results do not depend on the machine's clock.
constexpr std::time_t kNow = 1800000000;

class DirectHttp final : public HttpClientSource {
 public:
  // Counts the call before looking at `available`, so a failed load counts too and `loads` being 0
  // proves that the lookup did not ask for a client.
  HttpClient* client(std::string* error) override {
    ++loads;
    if (!available)
      *error = "cannot load the HTTP module: quillet-http.so: cannot open shared object file";
    return available ? &http : nullptr;
  }
  ScriptedHttpClient http;
  bool available = true;
  int loads = 0;
};

class AccessTokensTest : public testing::Test {
 protected:
  // A device sign-in with both tokens present. Tests change single fields and then store the
  // record; a change made after storing does not reach the file.
  AccessTokensTest() {
    record.server = "smtp.office365.com";
    record.userName = "ops@contoso.com";
    record.flow = "device";
    record.tokenEndpoint = "https://login.example/token";
    record.clientId = "client";
    record.scope = "https://outlook.office.com/SMTP.Send offline_access";
    record.refreshToken = "refresh-old";
    record.accessToken = "access-old";
  }

  // Zero or a negative number stores an expired token. Each call writes `record` again, replacing
  // what an earlier lookup in the same test stored.
  void storeWithLifetimeLeft(std::int64_t seconds) {
    record.expiresAt = kNow + seconds;
    std::string error;
    ASSERT_TRUE(store.write(record, &error)) << error;
  }

  // The account is spelled with other capitals than in the record, so each test that finds a token
  // here also shows that the account key ignores case.
  AccessTokenLookup lookUp() {
    return tokens.accessTokenFor("SMTP.office365.com", "Ops@contoso.com", clock);
  }

  // Reads the file back, because lookups change the store and not the fixture's `record`.
  TokenRecord stored() {
    TokenRecord read;
    std::string reason;
    EXPECT_EQ(store.read(accountKey(record.server, record.userName), &read, &reason),
              TokenStore::ReadStatus::found);
    return read;
  }

  // Order matters: members are initialized from top to bottom, and the store and `tokens` take
  // their path from `scratch`, while `tokens` also keeps a reference to `http`.
  ScratchDirectory scratch;
  TokenStore store{scratch.path("quillet")};
  DirectHttp http;
  // The short lock timeout keeps the test that waits for a held lock quick.
  StoredAccessTokens tokens{scratch.path("quillet"), http, std::chrono::milliseconds(100)};
  FixedClock clock{kNow};
  TokenRecord record;
};

TEST_F(AccessTokensTest, NoStoredTokenMeansNoTokenLogin) {
  AccessTokenLookup lookup = lookUp();
  EXPECT_EQ(lookup.status, AccessTokenLookup::Status::none);
  EXPECT_EQ(http.loads, 0);
}

TEST_F(AccessTokensTest, ACachedTokenWithAMinuteLeftNeedsNoNetwork) {
  // Exactly 60 seconds is the smallest lifetime that still counts as usable; the next test takes
  // 59.
  storeWithLifetimeLeft(60);
  AccessTokenLookup lookup = lookUp();
  EXPECT_EQ(lookup.status, AccessTokenLookup::Status::token);
  EXPECT_EQ(lookup.token, "access-old");
  EXPECT_EQ(http.loads, 0);  // the HTTP module is not even loaded
}

TEST_F(AccessTokensTest, AnExpiringTokenIsRenewedOnceAndTheRotationStored) {
  // One second under the limit, so the token is renewed although it has not yet expired.
  storeWithLifetimeLeft(59);
  http.http.answer(200, R"({"access_token":"access-new","refresh_token":"refresh-new",)"
                        R"("token_type":"Bearer","expires_in":3600})");
  AccessTokenLookup lookup = lookUp();
  ASSERT_EQ(lookup.status, AccessTokenLookup::Status::token) << lookup.reason;
  EXPECT_EQ(lookup.token, "access-new");
  ASSERT_EQ(http.http.requests.size(), 1u);
  EXPECT_EQ(http.http.requests[0].url, "https://login.example/token");
  // The old refresh token goes out, and the scope is percent-encoded, with its space as %20 rather
  // than a plus sign.
  EXPECT_EQ(http.http.requests[0].body,
            "grant_type=refresh_token&refresh_token=refresh-old&client_id=client&scope=https%3A%2F"
            "%2Foutlook.office.com%2FSMTP.Send%20offline_access");
  TokenRecord now = stored();
  EXPECT_EQ(now.refreshToken, "refresh-new");
  // 1800000000 + 3600 = 1800003600: the lifetime counts from the clock, not from the old expiry.
  EXPECT_EQ(now.expiresAt, kNow + 3600);
  // The renewed token serves the next run without a request.
  EXPECT_EQ(lookUp().token, "access-new");
  EXPECT_EQ(http.http.requests.size(), 1u);
}

// The empty refresh token would stop any other flow before the request; the app flow gets past
// that check and asks with client_credentials.
TEST_F(AccessTokensTest, AnAppRenewsWithItsSecretAndKeepsNoRefreshToken) {
  record.flow = "app";
  record.refreshToken.clear();
  record.clientSecret = "app-secret";
  record.scope = "https://outlook.office365.com/.default";
  storeWithLifetimeLeft(0);
  http.http.answer(200, R"({"access_token":"access-new","expires_in":3599})");
  ASSERT_EQ(lookUp().token, "access-new");
  EXPECT_EQ(http.http.requests[0].body,
            "grant_type=client_credentials&client_id=client&client_secret=app-secret&scope=https%3A"
            "%2F%2Foutlook.office365.com%2F.default");
  EXPECT_EQ(stored().refreshToken, "");
}

// Goes through three failures at different steps of one lookup: the provider refuses, the HTTP
// module cannot be loaded, and no refresh token is stored.
TEST_F(AccessTokensTest, RefusalsSayWhatToDoAndShowNoSecret) {
  storeWithLifetimeLeft(-100);
  // A provider that echoes the refresh token back must not get it shown.
  http.http.answer(400, R"({"error":"invalid_grant","error_description":"AADSTS50076: MFA )"
                        R"(needed for refresh-old","error_codes":[50076]})");
  AccessTokenLookup lookup = lookUp();
  EXPECT_EQ(lookup.status, AccessTokenLookup::Status::failed);
  EXPECT_EQ(lookup.reason,
            "cannot renew the sign-in token for ops@contoso.com at smtp.office365.com: the "
            "identity provider refused (invalid_grant: AADSTS50076: MFA needed for ****) - the "
            "tenant now asks for multi-factor authentication: sign in again with quillet "
            "-oauth-login and complete it");
  EXPECT_EQ(lookup.failureKind, FailureKind::signIn);
  EXPECT_EQ(stored().refreshToken, "refresh-old");  // nothing was lost

  // The refusal above stored nothing, so the token is still expired and the lookup gets as far as
  // loading the module.
  http.available = false;
  lookup = lookUp();
  EXPECT_EQ(lookup.reason,
            "cannot renew the sign-in token for ops@contoso.com at smtp.office365.com: cannot load "
            "the HTTP module: quillet-http.so: cannot open shared object file");
  EXPECT_EQ(lookup.failureKind, FailureKind::local);

  // The module is still unavailable, yet the reason is the missing refresh token, which shows that
  // this check comes first.
  record.refreshToken.clear();
  storeWithLifetimeLeft(-100);
  lookup = lookUp();
  EXPECT_EQ(lookup.reason,
            "cannot renew the sign-in token for ops@contoso.com at smtp.office365.com: the access "
            "token has expired and no refresh token is stored - sign in again with quillet "
            "-oauth-login");
  EXPECT_EQ(lookup.failureKind, FailureKind::signIn);
}

// A scheduled job retries what waiting mends (QUILLET_EXIT_STATUS=detailed tells it which): a
// provider that is down or busy, not a sign-in that a person must renew.
TEST_F(AccessTokensTest, AFailedRenewalSaysWhetherWaitingHelps) {
  struct Case {
    const char* name;
    long status;  // 0: no answer at all
    const char* body;
    FailureKind kind;
  };
  // The 429 and 503 rows are decided by their status. The two rows with status 400 differ only in
  // the error code, which separates a busy provider from a revoked sign-in.
  const Case cases[] = {
      {"no answer", 0, "", FailureKind::temporary},
      {"busy", 503, "<html>Service Unavailable</html>", FailureKind::temporary},
      {"too many requests", 429, R"({"error":"too_many_requests"})", FailureKind::temporary},
      {"says it is busy", 400, R"({"error":"temporarily_unavailable"})", FailureKind::temporary},
      {"revoked", 400, R"({"error":"invalid_grant"})", FailureKind::signIn},
      {"unknown app", 401, R"({"error":"invalid_client"})", FailureKind::signIn},
      {"nonsense", 200, R"({"token":"x"})", FailureKind::protocol},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stores the expired record afresh, so each case starts from the same state.
    storeWithLifetimeLeft(0);
    // Status 0 queues nothing, so the scripted client has no answer to give.
    if (c.status != 0)
      http.http.answer(c.status, c.body);
    AccessTokenLookup lookup = lookUp();
    EXPECT_EQ(lookup.status, AccessTokenLookup::Status::failed);
    EXPECT_EQ(lookup.failureKind, c.kind) << lookup.reason;
    // A failed renewal must leave the old refresh token in the store, or a later retry would have
    // nothing to renew with.
    EXPECT_EQ(stored().refreshToken, "refresh-old");
  }
}

TEST_F(AccessTokensTest, ATokenTheServerRefusedIsRenewedBeforeItsExpiry) {
  // With 3000 seconds left a plain lookup would hand out the old token; naming it as refused is
  // what forces the renewal.
  storeWithLifetimeLeft(3000);
  record.provider = "microsoft";
  // The answer has no expires_in, yet the second lookup below expects to take this token from the
  // store, so it must be given a lifetime of at least a minute.
  http.http.answer(200, R"({"access_token":"access-new","refresh_token":"refresh-new"})");
  AccessTokenLookup lookup =
      tokens.renewedAccessTokenFor(record.server, record.userName, "access-old", clock);
  ASSERT_EQ(lookup.status, AccessTokenLookup::Status::token) << lookup.reason;
  EXPECT_EQ(lookup.token, "access-new");
  EXPECT_TRUE(lookup.fresh);
  EXPECT_EQ(stored().refreshToken, "refresh-new");
  ASSERT_EQ(http.http.requests.size(), 1u);

  // Another run that was refused the old token too finds it replaced: no second request.
  lookup = tokens.renewedAccessTokenFor(record.server, record.userName, "access-old", clock);
  EXPECT_EQ(lookup.token, "access-new");
  // Not fresh, because it came from the store: if a server refuses this one as well, the caller
  // can tell that it was not granted during this lookup.
  EXPECT_FALSE(lookup.fresh);
  EXPECT_EQ(http.http.requests.size(), 1u);
}

// The token file turns into a folder while the provider is being asked, so that the renewed
// record cannot be put in its place (whoever runs the test, root included).
class FileVanishingHttp final : public HttpClientSource, public HttpClient {
 public:
  explicit FileVanishingHttp(std::string path) : path_(std::move(path)) {}
  HttpClient* client(std::string*) override { return this; }
  // Runs after both reads of the lookup and before its write, so the record is found as usual and
  // just the storing fails.
  bool send(const HttpRequest& request, HttpResponse* response, HttpFailure* failure) override {
    std::filesystem::remove(path_);
    // The folder inside makes the one at the token's path non-empty, so a file cannot be renamed
    // over it.
    std::filesystem::create_directories(path_ + "/in-the-way");
    return scripted.send(request, response, failure);
  }
  ScriptedHttpClient scripted;

 private:
  std::string path_;
};

TEST_F(AccessTokensTest, ARenewalThatCannotBeStoredIsUsedAndSaidInOneLine) {
  for (bool rotates : {true, false}) {
    SCOPED_TRACE(rotates);
    // Clears the folder that the previous round left at the token's path; otherwise storing the
    // record for this round would fail.
    std::filesystem::remove_all(scratch.path("quillet"));
    storeWithLifetimeLeft(0);
    FileVanishingHttp vanishing(store.pathFor(accountKey(record.server, record.userName)));
    vanishing.scripted.answer(200, rotates ? R"({"access_token":"access-new","refresh_token":"r2"})"
                                           : R"({"access_token":"access-new"})");
    std::ostringstream warnings;
    // A source of its own, since the fixture's has no warnings stream and uses the other HTTP
    // client.
    StoredAccessTokens warned{scratch.path("quillet"), vanishing, std::chrono::milliseconds(100),
                              &warnings};
    AccessTokenLookup lookup = warned.accessTokenFor(record.server, record.userName, clock);
    ASSERT_EQ(lookup.status, AccessTokenLookup::Status::token) << lookup.reason;
    EXPECT_EQ(lookup.token, "access-new");
    std::string line = warnings.str();
    EXPECT_TRUE(
        line.starts_with("Warning: the renewed sign-in token for ops@contoso.com at "
                         "smtp.office365.com cannot be stored (cannot write the token "
                         "file "))
        << line;
    // The first line break is also the last character, so the warning is exactly one line.
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    // Signing in again is advised just when the refresh token was replaced; with the old one still
    // stored, the next run can renew by itself.
    EXPECT_EQ(line.find("sign in again") != std::string::npos, rotates) << line;
    EXPECT_EQ(line.find("r2"), std::string::npos);
    EXPECT_EQ(line.find("access-new"), std::string::npos);
  }
}

TEST_F(AccessTokensTest, ARunWaitingTooLongForTheLockGivesUp) {
  storeWithLifetimeLeft(0);
  std::string error;
  // Plays the other run: the lock is held through the lookup below, which waits its 100
  // milliseconds and gives up.
  FileLock held = store.lock(accountKey(record.server, record.userName),
                             std::chrono::milliseconds(100), &error);
  ASSERT_TRUE(held.held()) << error;
  AccessTokenLookup lookup = lookUp();
  EXPECT_EQ(lookup.status, AccessTokenLookup::Status::failed);
  EXPECT_TRUE(lookup.reason.ends_with(".json.lock for too long")) << lookup.reason;
  EXPECT_EQ(lookup.failureKind, FailureKind::temporary);
  // The lock comes before the HTTP client, so a run that cannot get it sends no request.
  EXPECT_EQ(http.loads, 0);
}

}  // namespace
}  // namespace quillet
