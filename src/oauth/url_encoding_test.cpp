#include "oauth/url_encoding.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(UrlEncoding, EncodesAllButTheUnreservedCharacters) {
  EXPECT_EQ(percentEncoded("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percentEncoded("a b&c=d/é"), "a%20b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(formEncoded({{"scope", "https://x/SMTP.Send offline_access"}, {"a", ""}}),
            "scope=https%3A%2F%2Fx%2FSMTP.Send%20offline_access&a=");
  EXPECT_EQ(withQuery("https://x/auth", {{"a", "1"}}), "https://x/auth?a=1");
  EXPECT_EQ(withQuery("https://x/auth?p=1", {{"a", "1"}}), "https://x/auth?p=1&a=1");
}

TEST(UrlEncoding, ParsesAQueryAsBrowsersSendIt) {
  std::map<std::string, std::string> fields =
      parsedQuery("code=a%2Fb+c&state=xyz&state=second&&flag&bad=%zz%4");
  EXPECT_EQ(fields["code"], "a/b c");
  EXPECT_EQ(fields["state"], "xyz");
  EXPECT_EQ(fields["flag"], "");
  EXPECT_EQ(fields["bad"], "%zz%4");
  EXPECT_EQ(fields.size(), 4u);
}

}  // namespace
}  // namespace quillet
