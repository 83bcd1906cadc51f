/*
 * Checks parseAddressList against three tables: lists that parse, single addresses whose ASCII and
 * Unicode forms are compared, and lists that are refused. Each table has a case struct, a fixture
 * bound to that struct, a TEST_P body run once per row, and an instantiation whose last argument
 * names the test after the row. Rows share no state, since each run makes its own result vector
 * and error string. To cover a new input, add a row to the table whose body checks the fields that
 * matter.
 */
#include "mime/address_list.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// Gives an empty string when `times` is zero or less. The string constructor that takes a count
// repeats a single byte only, so a character of two UTF-8 bytes needs this loop.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i)
    out += text;
  return out;
}

// `name` becomes part of the test's name, so it must be unique within its table and hold only
// letters, digits and underscores, as GoogleTest requires.
struct GoodList {
  const char* name;
  std::string text;
  // In list order, with an empty display name for a mailbox that has none. The other two fields of
  // MailAddress are left to InternationalAddressTest.
  std::vector<std::pair<std::string, std::string>> addresses;  // display name, mailbox
};

class GoodAddressListTest : public ::testing::TestWithParam<GoodList> {};

TEST_P(GoodAddressListTest, Parses) {
  std::vector<MailAddress> addresses;
  std::string error;
  ASSERT_TRUE(parseAddressList(GetParam().text, &addresses, &error)) << error;
  // Reduced to pairs because MailAddress has no equality operator. Comparing whole vectors checks
  // count, order and content at once, and a failure prints both sides.
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& a : addresses)
    got.emplace_back(a.displayName, a.mailbox);
  EXPECT_EQ(got, GetParam().addresses);
}

// In "blank" the separators cut the text into three pieces that trim to nothing, so no element is
// left to parse and the list is empty. In "comments_around_quoted_name_and_after_address" the
// quoted string gives `Lee, Ann` without ending the element at its comma, the comment before the
// bracket adds ` (HR)`, and the one after it is appended with its two spaces collapsed. In
// "windows1252_display_name" the byte E9 before a space is not valid UTF-8, so it is read as
// Windows-1252 and comes out as C3 A9.
INSTANTIATE_TEST_SUITE_P(
    Lists, GoodAddressListTest,
    ::testing::Values(
        GoodList{"empty", "", {}}, GoodList{"blank", "  ; , ", {}},
        GoodList{"bare", "a@example.org", {{"", "a@example.org"}}},
        GoodList{"commas_and_semicolons",
                 "a@x.org, b@y.org;c@z.org ;",
                 {{"", "a@x.org"}, {"", "b@y.org"}, {"", "c@z.org"}}},
        GoodList{"display_names",
                 "Ann Lee <ann@x.org>, <bob@x.org>",
                 {{"Ann Lee", "ann@x.org"}, {"", "bob@x.org"}}},
        GoodList{"separators_inside_quotes",
                 "\"Lee, Ann; PhD\" <ann@x.org>; \"O\\\"Neil\" <o@x.org>",
                 {{"Lee, Ann; PhD", "ann@x.org"}, {"O\"Neil", "o@x.org"}}},
        // Comments are kept: beside a bare address as its name, in a display name as written.
        GoodList{"comments_kept",
                 "ann@x.org (Ann, at work), Bob (the boss) <bob@x.org>",
                 {{"Ann, at work", "ann@x.org"}, {"Bob (the boss)", "bob@x.org"}}},
        GoodList{"comment_in_name",
                 "Support (EMEA) <bob@example.org>",
                 {{"Support (EMEA)", "bob@example.org"}}},
        GoodList{"comments_around_quoted_name_and_after_address",
                 "\"Lee, Ann\" (HR) <ann@x.org> (on  leave)",
                 {{"Lee, Ann (HR) (on leave)", "ann@x.org"}}},
        GoodList{"nested_comment", "Ann (a (b)  c) <ann@x.org>", {{"Ann (a (b) c)", "ann@x.org"}}},
        GoodList{
            "whitespace_collapsed", "  Ann \t  Lee   <ann@x.org> ", {{"Ann Lee", "ann@x.org"}}},
        GoodList{"quoted_local_part", "\"ann lee\"@x.org", {{"", "\"ann lee\"@x.org"}}},
        GoodList{"domain_literal_and_single_label",
                 "root@[192.0.2.1], admin@localhost",
                 {{"", "root@[192.0.2.1]"}, {"", "admin@localhost"}}},
        GoodList{"atext_specials",
                 "a.b+c_d-e!#$%&'*/=?^`{|}~@x-y.org",
                 {{"", "a.b+c_d-e!#$%&'*/=?^`{|}~@x-y.org"}}},
        GoodList{
            "windows1252_display_name", "Ren\xE9 <rene@x.org>", {{"Ren\xC3\xA9", "rene@x.org"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The two address strings differ only when the domain has characters beyond ASCII. `needsSmtpUtf8`
// follows the local part alone, so a Unicode domain by itself leaves it false.
struct InternationalCase {
  const char* name;
  std::string text;
  std::string mailbox;
  std::string utf8Mailbox;
  bool needsSmtpUtf8;
};

class InternationalAddressTest : public ::testing::TestWithParam<InternationalCase> {};

TEST_P(InternationalAddressTest, HasItsForms) {
  std::vector<MailAddress> addresses;
  std::string error;
  ASSERT_TRUE(parseAddressList(GetParam().text, &addresses, &error)) << error;
  // Must stop the test on a mismatch, because the lines below index the first element.
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0].mailbox, GetParam().mailbox);
  EXPECT_EQ(addresses[0].utf8Mailbox, GetParam().utf8Mailbox);
  EXPECT_EQ(addresses[0].needsSmtpUtf8, GetParam().needsSmtpUtf8);
}

// For "unicode_domain" the domain goes through the IDNA conversion: `mailbox` takes the xn-- form,
// `utf8Mailbox` the Unicode one, and the ASCII `info` keeps the flag false. The "ascii" row skips
// that conversion, which is why `Example.org` keeps its capital while "mapped_domain" loses its
// own. The literal in "windows1252" is split after `\xFC` because a hex escape takes in every hex
// digit that follows, and the `c` of `cher` is one.
INSTANTIATE_TEST_SUITE_P(
    Addresses, InternationalAddressTest,
    ::testing::Values(
        InternationalCase{"ascii", "Ann <Ann@Example.org>", "Ann@Example.org", "Ann@Example.org",
                          false},
        InternationalCase{"unicode_domain", "info@b\u00fccher.example",
                          "info@xn--bcher-kva.example", "info@b\u00fccher.example", false},
        // The mapping folds case in the domain; the local part stays as written.
        InternationalCase{"mapped_domain", "Info@B\u00dcCHER.Example", "Info@xn--bcher-kva.example",
                          "Info@b\u00fccher.example", false},
        InternationalCase{"unicode_local_part", "J\xC3\xB6rg <j\xC3\xB6rg@example.org>",
                          "j\xC3\xB6rg@example.org", "j\xC3\xB6rg@example.org", true},
        InternationalCase{"both",
                          "\xE7\x94\xA8\xE6\x88\xB7@\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86"
                          "\xE3\x82\xB9\xE3\x83\x88",
                          "\xE7\x94\xA8\xE6\x88\xB7@xn--r8jz45g.xn--zckzah",
                          "\xE7\x94\xA8\xE6\x88\xB7@\xE4\xBE\x8B\xE3\x81\x88.\xE3\x83\x86"
                          "\xE3\x82\xB9\xE3\x83\x88",
                          true},
        // Windows-1252 input is read as such first.
        InternationalCase{"windows1252",
                          "j\xF6rg@b\xFC"
                          "cher.example",
                          "j\xC3\xB6rg@xn--bcher-kva.example", "j\xC3\xB6rg@b\u00fccher.example",
                          true}),
    [](const auto& info) { return std::string(info.param.name); });

// `errorHas` is a part of the expected message, so a row can pin just the reason or, with the
// quotes included, the element that is blamed.
struct BadList {
  const char* name;
  // A std::string and not a char pointer, so that the "nul" row can pass its 15 bytes, the NUL
  // among them, by explicit length.
  std::string text;
  std::string errorHas;
};

class BadAddressListTest : public ::testing::TestWithParam<BadList> {};

TEST_P(BadAddressListTest, RefusesWithReason) {
  std::vector<MailAddress> addresses;
  std::string error;
  ASSERT_FALSE(parseAddressList(GetParam().text, &addresses, &error));
  EXPECT_NE(error.find(GetParam().errorHas), std::string::npos) << error;
  // The message quotes the input, so this proves that control characters were escaped on the way.
  // The explicit length 3 keeps the NUL in the searched set.
  EXPECT_EQ(error.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << "one line";
}

// Rows fail at different stages. "cr", "lf_in_display_name" and "nul" stop before the list is
// split, and the unbalanced rows while it is being split. "nested_bracket" has matching brackets,
// so it gets through the split and is refused when its element is parsed, at the second `<`. In
// "semicolon_in_name" the first address parses, then `Lee` fails; the search moves on to the
// element with the bracket and joins the text from `Lee` up to it into the suggested quoted name.
// "two_commas_in_name" also steps over `John`, which holds no address either.
INSTANTIATE_TEST_SUITE_P(
    Lists, BadAddressListTest,
    ::testing::Values(BadList{"no_at", "ann.x.org", "is not a mailbox"},
                      BadList{"second_bad", "a@x.org, bob", "\"bob\" is not a mailbox"},
                      BadList{"empty_local", "@x.org", "local part"},
                      BadList{"empty_domain", "ann@", "domain"},
                      BadList{"double_dot", "ann..lee@x.org", "local part"},
                      BadList{"bad_domain_char", "ann@x_y.org", "domain"},
                      BadList{"domain_hyphen_edge", "ann@-x.org", "domain"},
                      BadList{"name_without_brackets", "Ann Lee ann@x.org", "display name"},
                      BadList{"text_after_bracket", "Ann <ann@x.org> extra", "is not a mailbox"},
                      BadList{"nested_bracket", "<a<b@x.org>>", "is not a mailbox"},
                      BadList{"unbalanced_quote", "\"Ann <ann@x.org>", "unbalanced"},
                      BadList{"unbalanced_comment", "ann@x.org (note", "unbalanced"},
                      BadList{"unclosed_bracket", "Ann <ann@x.org", "unbalanced"},
                      BadList{"group_syntax", "friends: a@x.org", "is not a mailbox"},
                      BadList{"idna_refuses", "a@\xE2\x98\x83.example",
                              "not a valid international domain name (string contains a "
                              "disallowed character)"},
                      BadList{"non_ascii_literal", "a@[\xC3\xBC]", "malformed domain"},
                      // 66 octets in 33 characters: the limit counts octets.
                      BadList{"long_utf8_local", repeated("\xC3\xBC", 33) + "@x.org", "local part"},
                      // An unquoted comma or semicolon cuts a name in two: say to quote it.
                      BadList{"comma_in_name", "M\xC3\xBCller, Hans <a@example.org>",
                              "\"M\xC3\xBCller, Hans <a@example.org>\": a display name that holds "
                              "a comma or semicolon must be quoted, as in \"M\xC3\xBCller, Hans\" "
                              "<a@example.org>"},
                      BadList{"semicolon_in_name", "b@x.org; Lee; Ann Marie <ann@x.org>",
                              "\"Lee; Ann Marie\" <ann@x.org>"},
                      BadList{"two_commas_in_name", "Smith, John, Jr. <j@x.org>",
                              "\"Smith, John, Jr.\" <j@x.org>"},
                      BadList{"too_long_local", std::string(65, 'a') + "@x.org", "local part"},
                      BadList{"cr", "a@x.org\rBcc: b@y.org", "\\x0D"},
                      BadList{"lf_in_display_name", "\"Ann\nLee\" <ann@x.org>", "line break"},
                      BadList{"nul", std::string("a@x.org\0b@y.org", 15), "NUL"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet
