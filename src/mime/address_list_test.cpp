#include "mime/address_list.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

struct GoodList {
  const char* name;
  std::string text;
  std::vector<std::pair<std::string, std::string>> addresses;  // display name, mailbox
};

class GoodAddressListTest : public ::testing::TestWithParam<GoodList> {};

TEST_P(GoodAddressListTest, Parses) {
  std::vector<MailAddress> addresses;
  std::string error;
  ASSERT_TRUE(parseAddressList(GetParam().text, &addresses, &error)) << error;
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& a : addresses)
    got.emplace_back(a.displayName, a.mailbox);
  EXPECT_EQ(got, GetParam().addresses);
}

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
        GoodList{"comments_dropped",
                 "ann@x.org (Ann, at work), Bob (the boss) <bob@x.org>",
                 {{"", "ann@x.org"}, {"Bob", "bob@x.org"}}},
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

struct BadList {
  const char* name;
  std::string text;
  std::string errorHas;
};

class BadAddressListTest : public ::testing::TestWithParam<BadList> {};

TEST_P(BadAddressListTest, RefusesWithReason) {
  std::vector<MailAddress> addresses;
  std::string error;
  ASSERT_FALSE(parseAddressList(GetParam().text, &addresses, &error));
  EXPECT_NE(error.find(GetParam().errorHas), std::string::npos) << error;
  EXPECT_EQ(error.find_first_of(std::string("\r\n\0", 3)), std::string::npos) << "one line";
}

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
                      BadList{"non_ascii_mailbox", "j\xC3\xB6rg@x.org", "ASCII"},
                      BadList{"too_long_local", std::string(65, 'a') + "@x.org", "local part"},
                      BadList{"cr", "a@x.org\rBcc: b@y.org", "\\x0D"},
                      BadList{"lf_in_display_name", "\"Ann\nLee\" <ann@x.org>", "line break"},
                      BadList{"nul", std::string("a@x.org\0b@y.org", 15), "NUL"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet
