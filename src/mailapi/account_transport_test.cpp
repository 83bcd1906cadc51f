#include "mailapi/account_transport.h"

#include <gtest/gtest.h>

#include "mime/streamed_message.h"
#include "system/fixed_clock.h"

namespace quillet {
namespace {

// Stands in for the SMTP client: keeps the settings it was handed and answers as told; can try
// the renewal it was given, as a server that refuses the first token makes the client do.
class RecordingSmtp final : public MailTransport {
 public:
  // AccountTransport calls sendAll, which this class does not override: the tests count on the
  // inherited one to hand the message to this send.
  SendResult send(const ServerSettings& settings, const Envelope&, MessageSource&) override {
    ++calls;
    this->settings = settings;
    // The renewal is tried inside the call because the object behind the pointer lives only as
    // long as the transport's sendAll.
    if (refuseFirstToken && settings.tokenRenewal != nullptr) {
      std::string token, reason;
      FailureKind kind = FailureKind::none;
      renewed = settings.tokenRenewal->renew(settings.accessToken, &token, &reason, &kind);
      renewedToken = token;
      renewalReason = reason;
    }
    return result;
  }
  SendResult result;
  int calls = 0;
  // The copy outlives the send it came from. Its tokenRenewal may be compared with null afterwards
  // but must not be called.
  ServerSettings settings;
  bool refuseFirstToken = false;
  bool renewed = false;
  std::string renewedToken;
  std::string renewalReason;
};

// Answers every account with the same lookup, and keeps what it was asked.
class FixedTokens final : public AccessTokenSource {
 public:
  AccessTokenLookup accessTokenFor(const std::string& server, const std::string& userName,
                                   Clock&) override {
    asked.push_back(server + " " + userName);
    return lookup;
  }
  // Shares the list with accessTokenFor. The "renew" prefix and the refused token at the end tell
  // the two kinds of entry apart, and their order is the order of the calls.
  AccessTokenLookup renewedAccessTokenFor(const std::string& server, const std::string& userName,
                                          const std::string& refused, Clock&) override {
    asked.push_back("renew " + server + " " + userName + " " + refused);
    return renewal;
  }
  AccessTokenLookup lookup;
  AccessTokenLookup renewal;
  std::vector<std::string> asked;
};

class AccountTransportTest : public testing::Test {
 protected:
  AccountTransportTest() {
    settings.server = "smtp.office365.com";
    settings.userName = "ops@contoso.com";
    settings.password = "Pa55-w0rd!";
    envelope.mailFrom = "ops@contoso.com";
    envelope.recipients = {"bob@example.org"};
  }
  SendResult send() {
    StreamedMessage message("Subject: x\r\n\r\nbody\r\n");
    return transport.send(settings, envelope, message);
  }
  static AccessTokenLookup failed(std::string reason, FailureKind kind) {
    AccessTokenLookup lookup;
    lookup.status = AccessTokenLookup::Status::failed;
    lookup.reason = std::move(reason);
    lookup.failureKind = kind;
    return lookup;
  }
  // `way` keeps its default, which the tests rely on being SMTP. The provider is Microsoft unless
  // a test overwrites it.
  static AccessTokenLookup token(std::string value, bool fresh = false) {
    AccessTokenLookup lookup;
    lookup.status = AccessTokenLookup::Status::token;
    lookup.token = std::move(value);
    lookup.fresh = fresh;
    lookup.provider = ProviderKind::microsoft;
    return lookup;
  }

  RecordingSmtp smtp;
  FixedTokens tokens;
  FixedClock clock;
  // Declared after the three objects it borrows, so it is destroyed before them.
  AccountTransport transport{smtp, &tokens, clock};
  ServerSettings settings;
  Envelope envelope;
};

TEST_F(AccountTransportTest, AStoredTokenReplacesThePasswordOnlyWithAuthentication) {
  tokens.lookup = token("access-token");
  EXPECT_EQ(send().status, 0);
  EXPECT_EQ(tokens.asked, std::vector<std::string>{"smtp.office365.com ops@contoso.com"});
  EXPECT_EQ(smtp.settings.accessToken, "access-token");

  // With authentication off the source is not even asked: the list still holds the one entry of
  // the first send.
  settings.authenticate = false;
  send();
  EXPECT_EQ(tokens.asked.size(), 1u);
  EXPECT_EQ(smtp.settings.accessToken, "");
}

// Comparing the whole reason also shows that no advice is added on this path. The status is the
// transport's own 1, not a reply code.
TEST_F(AccountTransportTest, AStoredTokenThatCannotBeUsedFailsBeforeTheServer) {
  tokens.lookup = failed("the provider could not be reached", FailureKind::temporary);
  SendResult result = send();
  EXPECT_EQ(smtp.calls, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.kind, FailureKind::temporary);  // the lookup's, for the exit status
  EXPECT_EQ(result.reason, "the provider could not be reached");
}

TEST_F(AccountTransportTest, ACachedTokenMayBeRenewedOnceAFreshOneMayNot) {
  tokens.lookup = token("cached");
  tokens.renewal = token("renewed", true);
  smtp.refuseFirstToken = true;
  send();
  EXPECT_TRUE(smtp.renewed);
  EXPECT_EQ(smtp.renewedToken, "renewed");
  EXPECT_EQ(tokens.asked.back(), "renew smtp.office365.com ops@contoso.com cached");

  // The cached token is still the one looked up, but its renewal now fails, and the lookup's
  // reason must reach the SMTP client unchanged.
  tokens.renewal = failed("cannot renew: invalid_grant", FailureKind::signIn);
  send();
  EXPECT_FALSE(smtp.renewed);
  EXPECT_EQ(smtp.renewalReason, "cannot renew: invalid_grant");

  tokens.lookup = token("fresh", true);
  send();
  EXPECT_EQ(smtp.settings.tokenRenewal, nullptr);
}

TEST_F(AccountTransportTest, AdviceNamesAProviderOnlyForItsServers) {
  struct Case {
    const char* server;
    bool withToken;
    ProviderKind provider;  // of the stored sign-in
    bool advised;
  } cases[] = {
      {"smtp.gmail.com", false, ProviderKind::other, true},
      {"mail.example.org", false, ProviderKind::other, false},
      {"smtp.office365.com", false, ProviderKind::other, false},
      // A sign-in made for Google counts wherever the server is.
      {"mail.example.org", true, ProviderKind::google, true},
      {"smtp.gmail.com", true, ProviderKind::microsoft, false},
  };
  for (const Case& c : cases) {
    settings.server = c.server;
    tokens.lookup = c.withToken ? token("t") : AccessTokenLookup{};
    // Set after token(), which fills in Microsoft. In the cases without a token the field has no
    // effect, as the provider is then taken from the server's name.
    tokens.lookup.provider = c.provider;
    // This reason contains neither " - " nor "Gmail", so finding either in the result proves that
    // it came from the advice.
    smtp.result = {535, "login failed: 535 5.7.8 Username and Password not accepted", "5.7.8"};
    SendResult result = send();
    EXPECT_EQ(result.reason.find(" - ") != std::string::npos, c.advised)
        << c.server << " " << result.reason;
    // Only the advice for a password names Gmail. The Google sign-in at mail.example.org is
    // advised too, but in other words.
    EXPECT_EQ(result.reason.find("Gmail") != std::string::npos, c.advised && !c.withToken)
        << result.reason;
  }
}

}  // namespace
}  // namespace quillet
