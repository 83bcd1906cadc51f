/*
 * Hands the readers small answers built in place and checks both what they extract and what they
 * refuse. Most tests are tables whose failures print the input. The malformed entries matter as
 * much as the good ones, since each stands for one check in the readers.
 */
#include "mailapi/api_answer.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// The plain-string "error", the wrong field types, the HTML page, the empty body and the array
// must all give empty texts, each stopped at a different point of the parsing.
TEST(ApiAnswer, ErrorsOfBothProvidersAndAnswersThatAreNotErrors) {
  struct Case {
    const char* body;
    const char* code;
    const char* detail;
    const char* described;
  } cases[] = {
      {R"({"error":{"code":"ErrorAccessDenied","message":"Access is denied.",)"
       R"("innerError":{"code":"ErrorSendAsDenied","date":"x"}}})",
       "ErrorAccessDenied", "ErrorSendAsDenied", "ErrorAccessDenied: Access is denied."},
      {R"({"error":{"code":403,"message":"Insufficient scopes.","errors":[{"reason":)"
       R"("insufficientPermissions","domain":"global"}],"status":"PERMISSION_DENIED"}})",
       "insufficientPermissions", "PERMISSION_DENIED",
       "insufficientPermissions: Insufficient scopes."},
      // A provider's text goes out on one line, printable, cut.
      {"{\"error\":{\"code\":\"Bad\\r\\nCode\",\"message\":\"line\\r\\nbreak\\u0007\"}}",
       "Bad Code", "", "Bad Code: line break?"},
      {R"({"error":"invalid_request"})", "", "", ""},
      {R"({"error":{"code":["x"],"message":7}})", "", "", ""},
      {"<html>Bad Gateway</html>", "", "", ""},
      {"", "", "", ""},
      {"[1,2]", "", "", ""},
  };
  for (const Case& c : cases) {
    // The status is the same for every body, because readApiError looks at the body alone.
    ApiError error = readApiError({400, c.body});
    EXPECT_EQ(error.code, c.code) << c.body;
    EXPECT_EQ(error.detail, c.detail) << c.body;
    EXPECT_EQ(error.describe(), c.described) << c.body;
  }
  std::string longMessage = R"({"error":{"code":"X","message":")" + std::string(5000, 'm') + "\"}}";
  // Shows that the message is cut without tying the test to the exact length.
  EXPECT_LT(readApiError({500, longMessage}).message.size(), 400u);
}

TEST(ApiAnswer, IdentifiersAndUploadAddressesMustHaveTheirForm) {
  EXPECT_EQ(readIdentifier({201, R"({"id":"AAMkAD=="})"}), "AAMkAD==");
  // In turn: an empty id, one with a space, a number, no id at all, and a body that is not JSON.
  for (const char* body : {R"({"id":""})", R"({"id":"a b"})", R"({"id":5})", R"({})", "x"})
    EXPECT_FALSE(readIdentifier({201, body}).has_value()) << body;

  std::optional<UploadSession> session = readUploadSession(
      {201,
       R"({"uploadUrl":"https://outlook.example/up?authtoken=s","nextExpectedRanges":["0-"]})"});
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->uploadUrl, "https://outlook.example/up?authtoken=s");
  EXPECT_EQ(session->nextStart, 0u);
  // Data goes only to an https address without spaces or control characters.
  for (const char* url : {"http://outlook.example/up", "https://", "https://a b", "file:///etc"}) {
    std::string body = std::string(R"({"uploadUrl":")") + url + "\"}";
    EXPECT_FALSE(readUploadSession({201, body}).has_value()) << url;
  }

  EXPECT_EQ(readNextExpectedStart({200, R"({"nextExpectedRanges":["4194304-"]})"}), 4194304u);
  EXPECT_EQ(readNextExpectedStart({200, R"({"nextExpectedRanges":["77"]})"}), 77u);
  // The last range has twenty digits, beyond the fifteen accepted, and would not fit into 64 bits.
  for (const char* body : {R"({"nextExpectedRanges":[]})", R"({"nextExpectedRanges":["-5"]})",
                           R"({"nextExpectedRanges":["99999999999999999999-"]})", "{}"})
    EXPECT_FALSE(readNextExpectedStart({200, body}).has_value()) << body;

  HttpResponse opened{200, "", {{"location", "https://up.example/s?upload_id=1"}}};
  EXPECT_EQ(readAddressHeader(opened, "location"), "https://up.example/s?upload_id=1");
  opened.headers = {{"location", "http://up.example/s"}};
  EXPECT_FALSE(readAddressHeader(opened, "location").has_value());
}

TEST(ApiAnswer, RetryAfterInSecondsOrAsADate) {
  // The dates below are measured from this moment: 08:50:07 is 30 seconds later, and 08:40:00 lies
  // in the past and gives 0 instead of a negative wait. The 31 Feb entry has the right shape and
  // fails only at the calendar check.
  const std::int64_t now = 784111777;  // Sun, 06 Nov 1994 08:49:37 GMT
  struct Case {
    const char* value;
    std::optional<long long> seconds;
  } cases[] = {
      {"120", 120},
      {"0", 0},
      {"Sun, 06 Nov 1994 08:50:07 GMT", 30},
      {"Sun, 06 Nov 1994 08:40:00 GMT", 0},  // a date gone by: no wait
      {"-5", std::nullopt},
      {"soon", std::nullopt},
      {"Sun, 31 Feb 1994 08:50:07 GMT", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto wait = readRetryAfter({429, "", {{"retry-after", c.value}}}, now);
    // Must stop the test on a mismatch, since the comparison below reads `c.seconds` whenever a
    // wait was returned.
    ASSERT_EQ(wait.has_value(), c.seconds.has_value()) << c.value;
    if (wait) {
      EXPECT_EQ(wait->count(), *c.seconds) << c.value;
    }
  }
  // Here the header is absent, while the last entry of the table has it with an empty value. Both
  // mean that no wait was given.
  EXPECT_FALSE(readRetryAfter({429, ""}, now).has_value());
}

TEST(ApiAnswer, BytesAResumableUploadHolds) {
  EXPECT_EQ(readBytesReceived({308, "", {{"range", "bytes=0-524287"}}}), 524288u);
  EXPECT_EQ(readBytesReceived({308, ""}), 0u);
  // Six bytes are named here, but not from the start, so the upload counts as holding none.
  EXPECT_EQ(readBytesReceived({308, "", {{"range", "bytes=5-10"}}}), 0u);
  EXPECT_EQ(readBytesReceived({308, "", {{"range", "bytes=0-x"}}}), 0u);
}

}  // namespace
}  // namespace quillet
