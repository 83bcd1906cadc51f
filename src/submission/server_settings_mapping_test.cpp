/*
 * Checks mapServerSettings by value alone, since it needs nothing but the options. Two
 * parameterized suites each set one switch text on otherwise initial options and read back one
 * boolean. The plain tests cover the initial options and the texts that must be copied as they
 * are.
 */
#include "submission/server_settings_mapping.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

struct SwitchCase {
  std::string text;
  bool expected;
};

// The quotes keep "1", " 1" and the empty text apart in a failure message.
void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << '"' << c.text << '"';
}

class AuthSwitch : public testing::TestWithParam<SwitchCase> {};

TEST_P(AuthSwitch, OnlyExactlyOneTurnsAuthenticationOn) {
  MailOptions options;
  options.auth = GetParam().text;
  EXPECT_EQ(mapServerSettings(options).authenticate, GetParam().expected);
}

// A numeric parse such as std::stoi would read " 1", "1 " and "01" as 1; the exact comparison
// turns all three down.
INSTANTIATE_TEST_SUITE_P(Texts, AuthSwitch,
                         testing::Values(SwitchCase{"1", true}, SwitchCase{"0", false},
                                         SwitchCase{"", false}, SwitchCase{"yes", false},
                                         SwitchCase{"true", false}, SwitchCase{"on", false},
                                         SwitchCase{" 1", false}, SwitchCase{"1 ", false},
                                         SwitchCase{"01", false}, SwitchCase{"2", false}));

class SslSwitch : public testing::TestWithParam<SwitchCase> {};

TEST_P(SslSwitch, OnlyExactlyZeroTurnsTlsOff) {
  MailOptions options;
  options.ssl = GetParam().text;
  EXPECT_EQ(mapServerSettings(options).useSsl, GetParam().expected);
}

// The empty text gives true here but false for authentication, and "00" keeps TLS on although its
// numeric value is zero.
INSTANTIATE_TEST_SUITE_P(Texts, SslSwitch,
                         testing::Values(SwitchCase{"0", false}, SwitchCase{"1", true},
                                         SwitchCase{"", true}, SwitchCase{"no", true},
                                         SwitchCase{"false", true}, SwitchCase{"off", true},
                                         SwitchCase{" 0", true}, SwitchCase{"00", true},
                                         SwitchCase{"0 ", true}));

// This ties the mapping to the initial values in MailOptions: auth must start as "1", and ssl as
// anything but "0".
TEST(ServerSettingsMapping, InitialOptionsLeaveBothSwitchesOn) {
  ServerSettings settings = mapServerSettings(MailOptions{});
  EXPECT_TRUE(settings.authenticate);
  EXPECT_TRUE(settings.useSsl);
  EXPECT_EQ(settings.sendUsing, 2);
}

TEST(ServerSettingsMapping, CarriesTextsUnchanged) {
  MailOptions options;
  // Trimming would lose these outer spaces, and parsing the port below would turn "0587x" into
  // 587.
  options.server = " relay.example.com ";
  options.port = "0587x";
  options.userName = "Account";
  options.from = "sender@example.com";
  options.password = "p@ss word";
  ServerSettings settings = mapServerSettings(options);
  EXPECT_EQ(settings.server, " relay.example.com ");
  EXPECT_EQ(settings.port, "0587x");
  EXPECT_EQ(settings.userName, "Account");
  EXPECT_EQ(settings.senderAddress, "sender@example.com");
  EXPECT_EQ(settings.password, "p@ss word");
}

TEST(ServerSettingsMapping, EmptyPortStaysEmpty) {
  MailOptions options;
  options.port = "";
  EXPECT_EQ(mapServerSettings(options).port, "");
}

}  // namespace
}  // namespace quillet
