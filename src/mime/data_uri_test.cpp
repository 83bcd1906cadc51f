#include "mime/data_uri.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

struct DataUriCase {
  const char* name;
  std::string uri;
  bool decodes;
  std::string content;  // when it decodes
  std::string error;    // when it does not
};

class DataUriTest : public ::testing::TestWithParam<DataUriCase> {};

TEST_P(DataUriTest, DecodesAsAReaderDoes) {
  const DataUriCase& c = GetParam();
  std::string content = "left over";
  std::string error;
  ASSERT_EQ(decodeDataUri(c.uri, &content, &error), c.decodes) << error;
  if (c.decodes) {
    EXPECT_EQ(content, c.content);
    EXPECT_LE(content.size(), c.uri.size());
  } else {
    EXPECT_EQ(error, c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Uris, DataUriTest,
    ::testing::Values(
        DataUriCase{"padded", "data:image/png;base64,SGVsbG8=", true, "Hello", ""},
        DataUriCase{"unpadded", "data:image/png;base64,SGVsbG8", true, "Hello", ""},
        DataUriCase{"white_space_and_escapes", "DATA:image/gif;name=x;BASE64,SGVs%0AbG8h\n ", true,
                    "Hello!", ""},
        DataUriCase{"no_type", "data:;base64,AAEC", true, std::string("\0\1\2", 3), ""},
        DataUriCase{"empty", "data:image/png;base64,", true, "", ""},
        DataUriCase{"not_base64", "data:image/svg+xml,%3Csvg%3E", false, "",
                    "a data: URI that is not base64"},
        DataUriCase{"base64_only_as_a_parameter", "data:image/png;base64=1,AAAA", false, "",
                    "a data: URI that is not base64"},
        DataUriCase{"no_comma", "data:image/png;base64", false, "",
                    "a data: URI without its comma"},
        DataUriCase{"bad_letter", "data:image/png;base64,SGV*bG8=", false, "",
                    "a data: URI whose base64 does not decode"},
        DataUriCase{"padding_inside", "data:image/png;base64,SG=sbG8=", false, "",
                    "a data: URI whose base64 does not decode"},
        DataUriCase{"one_letter_too_many", "data:image/png;base64,SGVsb", false, "",
                    "a data: URI whose base64 does not decode"},
        DataUriCase{"not_data", "http://x/a.png", false, "", "not a data: URI"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet
