#include "oauth/token_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "system/scratch_directory.h"

namespace quillet {
namespace {

// A complete record of the SMTP way: `way` keeps its default, and the client secret stays empty as
// for a public client.
TokenRecord sampleRecord() {
  TokenRecord record;
  record.server = "smtp.office365.com";
  record.userName = "ops@contoso.com";
  record.provider = "microsoft";
  record.flow = "device";
  record.tokenEndpoint = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
  record.clientId = "11111111-2222-3333-4444-555555555555";
  record.scope = "https://outlook.office.com/SMTP.Send offline_access";
  record.refreshToken = "0.AAAA-refresh";
  record.accessToken = "eyJ0eXAi.access";
  record.expiresAt = 1700000000;
  return record;
}

TEST(TokenStore, OneFilePerAccountWithASafeName) {
  // The folder's trailing slash must not be doubled in the paths expected below.
  TokenStore store("/home/ops/.config/quillet/");
  // Upper case and the server's final dot both vanish in accountKey, before the path is built.
  EXPECT_EQ(store.pathFor(accountKey("SMTP.Office365.com.", "Ops@Contoso.com")),
            "/home/ops/.config/quillet/smtp.office365.com_ops@contoso.com.json");
  // No name can leave the folder or be read as another account's.
  EXPECT_EQ(store.pathFor(accountKey("a_b", "../../etc/x y")),
            "/home/ops/.config/quillet/a%5Fb_..%2F..%2Fetc%2Fx%20y.json");
  // With '_' left as it is, both would be "a_b_c.json". Escaped, they are "a_b%5Fc.json" and
  // "a%5Fb_c.json".
  EXPECT_NE(store.pathFor(accountKey("a", "b_c")), store.pathFor(accountKey("a_b", "c")));
}

TEST(TokenStore, StoresAndReadsARecord) {
  ScratchDirectory scratch;
  // The folder does not exist yet, so write has to create it.
  TokenStore store(scratch.path("quillet"));
  TokenRecord record = sampleRecord();
  std::string error;
  ASSERT_TRUE(store.write(record, &error)) << error;
  TokenRecord read;
  std::string reason;
  // The user name is in another case than the one stored, and must still lead to the same file.
  ASSERT_EQ(store.read(accountKey("smtp.office365.com", "OPS@contoso.com"), &read, &reason),
            TokenStore::ReadStatus::found)
      << reason;
  // TokenRecord has no comparison of its own, so the serialized forms are compared, which covers
  // the serialized fields at once.
  EXPECT_EQ(serializedTokenRecord(read), serializedTokenRecord(record));
  EXPECT_EQ(store.read(accountKey("smtp.office365.com", "other@contoso.com"), &read, &reason),
            TokenStore::ReadStatus::missing);
  // No store at all: never a token, never an error.
  EXPECT_EQ(TokenStore("").read(accountKey("s", "u"), &read, &reason),
            TokenStore::ReadStatus::missing);
}

TEST(TokenStore, ARecordThatIsNotOursIsRefusedWithAWayOut) {
  ScratchDirectory scratch;
  TokenStore store(scratch.path());
  AccountKey account = accountKey("smtp.office365.com", "ops@contoso.com");
  std::string path = store.pathFor(account);
  struct Case {
    std::string text;
    std::string problem;
  };
  std::string good = serializedTokenRecord(sampleRecord());
  std::string withLineBreak = good;
  // 15 is the length of the sample's access token. The doubled backslashes put JSON escapes into
  // the file, so it still parses and the line break appears only once the field is decoded.
  withLineBreak.replace(withLineBreak.find("eyJ0eXAi.access"), 15, "a\\r\\nQUIT");
  std::string plainHttp = good;
  plainHttp.replace(plainHttp.find("https://login"), 8, "http://");
  for (const Case& c :
       {Case{"not json", "it is not a token file (no JSON object)"},
        Case{R"({"version":3})", "it is not a token file of this version of quillet"},
        Case{R"({"version":1,"server":"s"})", "its field user is missing"},
        Case{withLineBreak, "its field access_token is not usable"},
        Case{plainHttp, "it names no https token endpoint or client"}}) {
    std::string error;
    // Each round first stores a good record, so that the file exists with its private permissions.
    // The stream then truncates that same file and keeps them, and the read gets as far as the
    // content instead of stopping at the permission check.
    ASSERT_TRUE(store.write(sampleRecord(), &error));
    std::ofstream(path, std::ios::trunc) << c.text;
    TokenRecord record;
    std::string reason;
    EXPECT_EQ(store.read(account, &record, &reason), TokenStore::ReadStatus::refused);
    // The whole sentence is compared: the path, the problem and the command that helps.
    EXPECT_EQ(reason, "the token file " + path + " cannot be used: " + c.problem +
                          " - sign in again with quillet -oauth-login");
  }
}

TEST(TokenRecord, TheWayOfAnApiIsAFormatOfItsOwn) {
  TokenRecord smtp = sampleRecord();
  // The SMTP way is written as before, so that an earlier version reads it as it did.
  std::string text = serializedTokenRecord(smtp);
  // The space after the colon is part of what is searched, so this also depends on the layout of
  // the JSON.
  EXPECT_NE(text.find("\"version\": 1"), std::string::npos) << text;
  // Searches the whole text and not just the keys, so no value in sampleRecord may contain "way".
  EXPECT_EQ(text.find("way"), std::string::npos);

  TokenRecord graph = sampleRecord();
  graph.way = "graph";
  graph.apiUrl = "https://graph.microsoft.us";
  graph.largeMail = true;
  text = serializedTokenRecord(graph);
  EXPECT_NE(text.find("\"version\": 2"), std::string::npos) << text;
  std::string problem;
  std::optional<TokenRecord> read = parsedTokenRecord(text, &problem);
  ASSERT_TRUE(read) << problem;
  EXPECT_EQ(read->way, "graph");
  EXPECT_EQ(read->apiUrl, "https://graph.microsoft.us");
  EXPECT_TRUE(read->largeMail);
  // Format 1 holds no way, so the reader has to come back to "smtp" by itself.
  EXPECT_EQ(parsedTokenRecord(serializedTokenRecord(smtp), &problem)->way, "smtp");

  struct Case {
    const char* from;
    const char* to;
  };
  // One change at a time to a good Graph record: an unknown way, a base address without https, one
  // with a query, and a string where a boolean belongs.
  for (const Case& c : {Case{"\"way\": \"graph\"", "\"way\": \"pigeon\""},
                        Case{"https://graph.microsoft.us", "http://graph.microsoft.us"},
                        Case{"https://graph.microsoft.us", "https://graph.microsoft.us/?x=1"},
                        Case{"\"large_mail\": true", "\"large_mail\": \"yes\""}}) {
    std::string changed = text;
    // Makes sure that the text to replace is there; otherwise replace would throw for a position
    // past the end.
    ASSERT_NE(changed.find(c.from), std::string::npos) << c.from;
    changed.replace(changed.find(c.from), std::string(c.from).size(), c.to);
    EXPECT_FALSE(parsedTokenRecord(changed, &problem)) << c.to;
  }
}

}  // namespace
}  // namespace quillet
