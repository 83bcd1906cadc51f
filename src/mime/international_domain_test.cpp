/*
 * Runs a table of domains through convertInternationalDomain() and compares both forms, or the
 * reason for a refusal. One test body serves both outcomes: an empty `ascii` in a case turns it
 * into a refusal, and `unicode` then holds a piece of the expected error.
 */
#include "mime/international_domain.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

struct DomainCase {
  const char* name;
  std::string input;
  std::string ascii;    // empty: refused
  std::string unicode;  // when accepted; otherwise a part of the reason
};

// Builds a label too long to encode: 70 times U+00FC is already more characters than the 63 octets
// a DNS label may have.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

class InternationalDomainTest : public ::testing::TestWithParam<DomainCase> {};

TEST_P(InternationalDomainTest, Converts) {
  DomainForms forms;
  std::string error;
  bool ok = convertInternationalDomain(GetParam().input, &forms, &error);
  if (GetParam().ascii.empty()) {
    ASSERT_FALSE(ok) << forms.ascii;
    // Looks for a fragment, since the rest of the wording is libidn2's own.
    EXPECT_NE(error.find(GetParam().unicode), std::string::npos) << error;
    return;
  }
  ASSERT_TRUE(ok) << error;
  EXPECT_EQ(forms.ascii, GetParam().ascii);
  EXPECT_EQ(forms.unicode, GetParam().unicode);
}

// The last argument turns `name` into the test's suffix, so a name must be unique here and made of
// letters, digits and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(
    Domains, InternationalDomainTest,
    ::testing::Values(DomainCase{"umlaut", "b\u00fccher.example", "xn--bcher-kva.example",
                                 "b\u00fccher.example"},
                      // The mapping: upper case folded; an ideographic full stop separates labels.
                      DomainCase{"upper_case", "B\u00dcCHER.Example", "xn--bcher-kva.example",
                                 "b\u00fccher.example"},
                      DomainCase{"ideographic_full_stop", "b\u00fccher\u3002example",
                                 "xn--bcher-kva.example", "b\u00fccher.example"},
                      // Non-transitional: sharp s stays itself rather than becoming "ss".
                      DomainCase{"sharp_s", "fa\u00df.de", "xn--fa-hia.de", "fa\u00df.de"},
                      DomainCase{"japanese", "\u4f8b\u3048.\u30c6\u30b9\u30c8",
                                 "xn--r8jz45g.xn--zckzah", "\u4f8b\u3048.\u30c6\u30b9\u30c8"},
                      DomainCase{"a_label_given", "xn--bcher-kva.example", "xn--bcher-kva.example",
                                 "b\u00fccher.example"},
                      DomainCase{"symbol", "\u2603.example", "", "disallowed character"},
                      DomainCase{"label_too_long", repeated("\u00fc", 70) + ".de", "", "too large"},
                      DomainCase{"bad_punycode", "xn--zz.example", "", "punycode"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet
