/*
 * Turns a failure into one line of advice by searching a constant table from the top. Each of the
 * three table lookups builds a text key from its input, considers only the rows with its own
 * trigger and compares the whole key, so row order matters only between rows that could match the
 * same input. HTTP failures bypass the table and are chosen by their kind. An empty result means
 * there is nothing to add, and withAdvice then leaves the reason as it was. Nothing here keeps
 * state between calls.
 */
#include "oauth/sign_in_advice.h"

#include <string>

namespace quillet {
namespace {

// Says which lookup a row belongs to, and so how its key is spelled. It keeps the keys apart: the
// API row "401" cannot answer an identity provider's number, although both are compared as text.
enum class Trigger { smtpReply, providerError, aadsts, apiError };
// Narrows an SMTP row by how the send signed in. Only adviceForSmtpReply reads it, so on a row
// with another trigger a value other than any would have no effect.
enum class When { any, password, token };
// Whose servers an SMTP row speaks of; identity providers' rows speak for themselves.
enum class Of { any, microsoft, google };

// One row: what triggers it, what narrows it and what to say. It holds only enumerators and
// pointers to string literals, so the table can be constexpr and its text lasts as long as the
// program; the lookups return copies as std::string.
struct Advice {
  Trigger trigger;
  // Compared for equality and not as a prefix, so "535 5.7.3" does not catch "535 5.7.30". An SMTP
  // key needs exactly one space between the code and the enhanced status, because the lookup joins
  // them that way.
  const char* key;  // "535 5.7.139", "invalid_grant", "700082" or "ErrorAccessDenied"
  When when;
  const char* text;
  // Last and with a default, so that rows for identity providers and APIs can leave it out. An
  // SMTP row that leaves it out is given whatever the provider.
  Of of = Of::any;
};

// Each row is the answer to one reply people meet; the first matching row wins.
constexpr Advice kAdvice[] = {
    // Microsoft 365 and Outlook.com
    {Trigger::smtpReply, "535 5.7.139", When::any,
     "SMTP AUTH is turned off for this mailbox or for the whole tenant: an Exchange administrator "
     "turns it on for the mailbox (Microsoft 365 admin center, Active users, Mail, Manage email "
     "apps, Authenticated SMTP; or Set-CASMailbox -Identity MAILBOX "
     "-SmtpClientAuthenticationDisabled $false) and, where security defaults are on, lets SMTP "
     "AUTH through",
     Of::microsoft},
    {Trigger::smtpReply, "550 5.7.30", When::any,
     "this server no longer takes a password (basic authentication): sign in once with quillet "
     "-oauth-login, then the same command sends with a token",
     Of::microsoft},
    {Trigger::smtpReply, "535 5.7.3", When::password,
     "this server refused the password; Microsoft 365 and Outlook.com no longer take passwords "
     "for SMTP: sign in once with quillet -oauth-login, then the same command sends with a token",
     Of::microsoft},
    {Trigger::smtpReply, "535 5.7.3", When::token,
     "the server refused the token: check that the app has the SMTP.Send permission "
     "(SMTP.SendAsApp "
     "and an Exchange service principal with rights on the mailbox for -flow app), that SMTP AUTH "
     "is on for the mailbox, and that -username is the mailbox that signed in; then sign in again "
     "with quillet -oauth-login",
     Of::microsoft},
    {Trigger::smtpReply, "421 4.7.66", When::any,
     "the server takes only TLS 1.2 or newer: quillet speaks nothing older, so keep -ssl at 1 "
     "and check that no proxy in between offers an older TLS",
     Of::microsoft},
    {Trigger::smtpReply, "550 5.7.60", When::any,
     "this account may not send as the sender address: send with -from set to the account's own "
     "address, or have an administrator give the account Send As permission on that mailbox",
     Of::microsoft},
    {Trigger::smtpReply, "554 5.2.252", When::any,
     "this account may not send as the sender address: send with -from set to the account's own "
     "address, or have an administrator give the account Send As permission on that mailbox",
     Of::microsoft},
    // Gmail
    {Trigger::smtpReply, "534 5.7.9", When::any,
     "Gmail takes no account password here: sign in once with quillet -oauth-login (or use an "
     "app password as -pass where the account still allows them)",
     Of::google},
    {Trigger::smtpReply, "535 5.7.8", When::password,
     "the user name or password was not accepted; Gmail takes an app password or OAuth: sign in "
     "once with quillet -oauth-login, or use an app password as -pass",
     Of::google},
    {Trigger::smtpReply, "535 5.7.8", When::token,
     "the server refused the token: it may have been revoked, or -username is not the account "
     "that signed in; sign in again with quillet -oauth-login",
     Of::google},
    // Microsoft Entra ID refusals, by AADSTS number
    {Trigger::aadsts, "700082", When::any,
     "the stored sign-in expired after 90 days unused: sign in again with quillet -oauth-login; "
     "a job that sends at least every few weeks keeps it alive"},
    {Trigger::aadsts, "50194", When::any,
     "the app is registered for its own organization only (Accounts in this organizational "
     "directory only), which refuses the tenant common: sign in again with quillet -oauth-login "
     "and -tenant set to the Directory (tenant) ID on the app registration's Overview page, or "
     "to the tenant's domain (contoso.onmicrosoft.com)"},
    {Trigger::aadsts, "50076", When::any,
     "the tenant now asks for multi-factor authentication: sign in again with quillet "
     "-oauth-login and complete it"},
    {Trigger::aadsts, "65001", When::any,
     "no one has consented to the app's permissions: an administrator grants consent for the app "
     "(Entra admin center, App registrations, API permissions, Grant admin consent), then sign in "
     "again with quillet -oauth-login"},
    {Trigger::aadsts, "7000215", When::any,
     "the client secret is wrong (give the secret's Value, not its Secret ID): sign in again with "
     "quillet -oauth-login and the right -secret"},
    {Trigger::aadsts, "7000222", When::any,
     "the client secret has expired: create a new one in the app registration (Certificates & "
     "secrets) and sign in again with quillet -oauth-login and the new -secret"},
    // Any provider, by OAuth error code
    {Trigger::providerError, "invalid_grant", When::any,
     "the stored sign-in is no longer valid (it expired after a time unused: 90 days at Microsoft, "
     "7 days for Google apps in testing; or it was revoked, or the password changed): sign in "
     "again with quillet -oauth-login"},
    {Trigger::providerError, "invalid_client", When::any,
     "the identity provider does not know the app or its secret: check -clientid and -secret "
     "against the app registration and sign in again with quillet -oauth-login"},
    {Trigger::providerError, "unauthorized_client", When::any,
     "the app registration does not allow this kind of sign-in (for the device code flow, turn on "
     "Allow public client flows): then sign in again with quillet -oauth-login"},
    {Trigger::providerError, "invalid_scope", When::any,
     "the app may not ask for this permission: add it to the app registration (SMTP.Send, or "
     "SMTP.SendAsApp for -flow app) and sign in again with quillet -oauth-login"},
    {Trigger::providerError, "access_denied", When::any,
     "the sign-in was declined: sign in again with quillet -oauth-login and accept the "
     "permissions"},
    // Microsoft's word for a declined device code sign-in.
    {Trigger::providerError, "authorization_declined", When::any,
     "the sign-in was declined: sign in again with quillet -oauth-login and accept the "
     "permissions"},
    {Trigger::providerError, "server_error", When::any,
     "the identity provider failed: try again later"},
    {Trigger::providerError, "temporarily_unavailable", When::any,
     "the identity provider is down or busy: try again later"},
    {Trigger::providerError, "expired_token", When::any,
     "the code expired before the sign-in was finished: run quillet -oauth-login again and finish "
     "the sign-in in time"},
    // Microsoft Graph
    {Trigger::apiError, "ErrorAccessDenied", When::any,
     "the app may not send for this mailbox: it needs the Mail.Send permission (delegated for a "
     "person, application for -flow app) with admin consent, and no application access policy or "
     "RBAC for Applications scope may leave this mailbox out; then sign in again with quillet "
     "-oauth-login"},
    {Trigger::apiError, "MailboxNotEnabledForRESTAPI", When::any,
     "the account has no Exchange Online mailbox (none, not licensed, inactive or on-premises): "
     "send as an account that has one, or give this one an Exchange Online licence"},
    {Trigger::apiError, "ErrorInvalidUser", When::any,
     "the account has no Exchange Online mailbox (none, not licensed, inactive or on-premises): "
     "send as an account that has one, or give this one an Exchange Online licence"},
    {Trigger::apiError, "ErrorSendAsDenied", When::any,
     "this account may not send as the sender address: send with -from set to the account's own "
     "address, or have an administrator give the account Send As permission on that mailbox"},
    {Trigger::apiError, "ErrorMessageSizeExceeded", When::any,
     "the message is larger than the mailbox may send (35 MB unless an administrator set "
     "another limit with Set-Mailbox -MaxSendSize): send a smaller attachment"},
    {Trigger::apiError, "ErrorInvalidRecipients", When::any,
     "a recipient address was not taken: check -to, -cc and -bcc"},
    // The Gmail API
    {Trigger::apiError, "insufficientPermissions", When::any,
     "the sign-in did not grant sending: add the scope https://www.googleapis.com/auth/gmail.send "
     "to the app's OAuth consent screen, then sign in again with quillet -oauth-login ... -via "
     "gmail and allow it"},
    {Trigger::apiError, "failedPrecondition", When::any,
     "Gmail is not turned on for this account (a Google Workspace user without the Gmail service, "
     "or a suspended one): an administrator turns Gmail on for the user"},
    {Trigger::apiError, "invalidArgument", When::any,
     "Gmail did not take the message as it is: check the addresses given to -from, -to, -cc and "
     "-bcc"},
    // Either API: the token was refused although it had just been renewed.
    {Trigger::apiError, "401", When::any,
     "the API does not take this sign-in's token: sign in again with quillet -oauth-login and "
     "the -via of this account, and check that the app has the API's permission (Mail.Send for "
     "Microsoft Graph, gmail.send for the Gmail API)"},
};

// The second half compares two yes-or-no answers: a password row fits when both are no, a token
// row when both are yes. For 535 5.7.3 with a token, the password row gives false == true and is
// skipped, and the row after it gives true == true.
bool applies(When when, SignInKind kind) {
  return when == When::any || (when == When::token) == (kind == SignInKind::token);
}

// ProviderKind::other fits only rows marked Of::any. The SMTP rows in the table are all marked for
// Microsoft or Google, so a server of another provider gets no SMTP advice until a row without a
// mark is added.
bool speaksOf(Of of, ProviderKind provider) {
  switch (of) {
    case Of::any:
      return true;
    case Of::microsoft:
      return provider == ProviderKind::microsoft;
    case Of::google:
      return provider == ProviderKind::google;
  }
  // Reached only for a value outside the enumerators. The switch has no default, which lets
  // compilers warn when a new Of value has no case.
  return false;
}

}  // namespace

std::string adviceForSmtpReply(int code, std::string_view enhancedStatus, SignInKind kind,
                               ProviderKind provider) {
  // The code alone does not decide: 535 has several rows with different remedies, so a reply
  // without an enhanced status gets no advice.
  if (enhancedStatus.empty())
    return {};
  // 535 and "5.7.139" become "535 5.7.139", the spelling of the table's keys.
  std::string key = std::to_string(code) + " " + std::string(enhancedStatus);
  for (const Advice& advice : kAdvice) {
    // All four conditions must hold. For 535 5.7.8 with a token at Google, the password row fails
    // applies() and the token row answers; at Microsoft both rows fail speaksOf() and the result
    // is empty.
    if (advice.trigger == Trigger::smtpReply && key == advice.key && applies(advice.when, kind) &&
        speaksOf(advice.of, provider))
      return advice.text;
  }
  return {};
}

std::string adviceForProviderError(const ProviderError& error) {
  // Zero counts as having no AADSTS number. A number without a row falls through to the search by
  // error code: 12345 with invalid_grant still gets the general advice for invalid_grant, while
  // 700082 gets the more exact one about 90 days unused.
  if (long long code = error.aadstsCode(); code != 0) {
    std::string key = std::to_string(code);
    for (const Advice& advice : kAdvice) {
      if (advice.trigger == Trigger::aadsts && key == advice.key)
        return advice.text;
    }
  }
  // A separate pass after the first, so that a number with a row wins wherever that row stands in
  // the table.
  for (const Advice& advice : kAdvice) {
    if (advice.trigger == Trigger::providerError && error.error == advice.key)
      return advice.text;
  }
  return {};
}

std::string adviceForApiError(long status, const std::string& code, const std::string& detail) {
  // The keys form the outer loop, so their order decides before the order of the rows: a code with
  // a row wins over a detail whose row stands higher. The status comes last, and as "401" is the
  // only status with a row, a 403 with an unknown code and detail gets no advice.
  for (const std::string& key : {code, detail, std::to_string(status)}) {
    // A refusal may come without a code or a detail; the search then goes on with the next key.
    if (key.empty())
      continue;
    for (const Advice& advice : kAdvice) {
      if (advice.trigger == Trigger::apiError && key == advice.key)
        return advice.text;
    }
  }
  return {};
}

std::string adviceForHttpFailure(const HttpFailure& failure) {
  switch (failure.kind) {
    case HttpFailure::Kind::unknownHost:
    case HttpFailure::Kind::unreachable:
      return "check this machine's network connection and its proxy settings (https_proxy, "
             "no_proxy), or try again later";
    // Kinds such as untrusted, tooLarge and lostAnswer end here, and so does a kind added later
    // until it gets a case of its own.
    default:
      return {};
  }
}

std::string withAdvice(std::string reason, const std::string& advice) {
  // The separator comes only with advice, so a reason without any does not end in a dangling " -
  // ".
  if (!advice.empty())
    reason += " - " + advice;
  return reason;
}

}  // namespace quillet
