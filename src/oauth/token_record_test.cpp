#include "oauth/token_record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace quillet {
namespace {

TokenRecord sampleRecord() {
  TokenRecord record;
  record.server = "smtp.office365.com";
  record.userName = "ops@contoso.com";
  record.provider = "microsoft";
  record.flow = "device";
  record.tokenEndpoint = "https://login.microsoftonline.com/common/oauth2/v2.0/token";
  record.clientId = "11111111-2222-3333-4444-555555555555";
  record.refreshToken = "0.AAAA-refresh";
  record.accessToken = "eyJ0eXAi.access";
  record.expiresAt = 1700000000;
  return record;
}

TEST(TokenRecord, UsableWhileAMinuteIsLeft) {
  TokenRecord record = sampleRecord();
  EXPECT_TRUE(record.accessTokenUsableAt(record.expiresAt - 60));
  EXPECT_FALSE(record.accessTokenUsableAt(record.expiresAt - 59));
  record.accessToken.clear();
  EXPECT_FALSE(record.accessTokenUsableAt(0));
}

// A token file is read like any other input: whatever expiry it holds, asking whether its token
// is usable is an answer, never an overflow.
TEST(TokenRecord, AnyStoredExpiryIsAnsweredForAnyTime) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kNow = 1772719629;
  struct Case {
    const char* expiresAt;  // as the file has it
    std::int64_t now;
    bool usable;
  };
  for (const Case& c :
       {Case{"-9223372036854775808", kNow, false}, Case{"9223372036854775807", kNow, true},
        Case{"18446744073709551615", kNow, false},  // read as -1
        Case{"9223372036854775807", kMin, true}, Case{"-9223372036854775808", kMin, false},
        Case{"9223372036854775807", kMax, false}, Case{"9223372036854775807", kMax - 60, true}}) {
    TokenRecord record = sampleRecord();
    std::string text = serializedTokenRecord(record);
    std::string stored = "\"expires_at\": " + std::to_string(record.expiresAt);
    ASSERT_NE(text.find(stored), std::string::npos);
    text.replace(text.find(stored), stored.size(), std::string("\"expires_at\": ") + c.expiresAt);
    std::string problem;
    std::optional<TokenRecord> read = parsedTokenRecord(text, &problem);
    ASSERT_TRUE(read) << problem;
    EXPECT_EQ(read->accessTokenUsableAt(c.now), c.usable) << c.expiresAt << " at " << c.now;
  }
}

}  // namespace
}  // namespace quillet
