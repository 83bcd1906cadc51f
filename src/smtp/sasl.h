// Logging in with SMTP AUTH (RFC 4954): choosing a mechanism and computing what the client sends.
// Supported: CRAM-MD5 (RFC 2195), PLAIN (RFC 4616) and LOGIN with a password; OAUTHBEARER
// (RFC 7628) and XOAUTH2 with an OAuth 2.0 access token. The results carry the password or the
// token in some form: callers send them and never show or keep them.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

enum class SaslMechanism { none, cramMd5, plain, login, oauthBearer, xoauth2 };

// The name as it appears in the AUTH command.
const char* saslMechanismName(SaslMechanism mechanism);

// The strongest mechanism both sides support, in the order CRAM-MD5 (the password never crosses the
// wire), PLAIN (one round trip), LOGIN; `none` when the server offers none of them.
SaslMechanism chooseSaslMechanism(const std::set<std::string>& offered);

// The mechanism for signing in with a token: OAUTHBEARER, the standard one, when offered, else
// XOAUTH2 (all Microsoft offers); `none` when the server offers neither.
SaslMechanism chooseOauthMechanism(const std::set<std::string>& offered);

std::string base64Encode(std::string_view bytes);
// Decodes standard base64 with padding; nullopt when the text is not exactly that (the input is
// untrusted server data).
std::optional<std::string> base64Decode(std::string_view text);

// PLAIN's message, base64 encoded, for the AUTH command itself: no authorisation identity, then
// the user name and the password, each after a NUL.
std::string plainInitialResponse(std::string_view userName, std::string_view password);

// XOAUTH2's message, base64 encoded, for the AUTH command itself:
// "user=" user ^A "auth=Bearer " token ^A ^A.
std::string xoauth2InitialResponse(std::string_view userName, std::string_view accessToken);

// OAUTHBEARER's message (RFC 7628 section 3.1), base64 encoded: the GS2 header naming the user
// (with "," and "=" escaped), then host, port and the bearer token as key-value pairs.
std::string oauthBearerInitialResponse(std::string_view userName, std::string_view host,
                                       std::string_view port, std::string_view accessToken);

// What the client sends after a 334 challenge that explains a refused token, to end the exchange
// so that the server gives its final reply: an empty line for XOAUTH2, ^A for OAUTHBEARER.
std::string oauthFailureAcknowledgement(SaslMechanism mechanism);

// CRAM-MD5's answer to the server's base64 challenge (as received after "334 "): base64 of the user
// name, a space, and the lower-case hex HMAC-MD5 of the challenge keyed with the password.
// nullopt when the challenge is not valid base64.
std::optional<std::string> cramMd5Response(std::string_view userName, std::string_view password,
                                           std::string_view challengeBase64);

// The credentials of a login as the settings give them: any bytes, in the options' character set.
struct SaslCredentials {
  std::string userName;
  std::string password;
  std::string accessToken;  // OAUTHBEARER and XOAUTH2 send this in place of a password
  std::string host;         // the server as OAUTHBEARER names it
  std::string port;
};

// One login with one mechanism: what goes with the AUTH command, and the answer to each of the
// server's challenges. A mechanism is one class behind this interface; the client drives them all
// the same way and keeps every response out of what it shows.
class SaslExchange {
 public:
  virtual ~SaslExchange() = default;

  // The initial response that goes with the AUTH command (already base64), or nullopt when the
  // mechanism waits for the server's first challenge.
  virtual std::optional<std::string> initialResponse() = 0;

  // The answer to one challenge, the text of a 334 reply (untrusted, still base64). nullopt when
  // the mechanism has no answer for it (a challenge it cannot read, or one too many): the client
  // then cancels the exchange.
  virtual std::optional<std::string> respond(std::string_view challenge) = 0;

  // The secrets this exchange carries in the forms a server might quote back, besides the
  // responses themselves: the password (or token) as the settings give it, as sent, in base64.
  virtual std::vector<std::string> secrets() const = 0;

  // Whether a challenge already refused the credentials (a token mechanism's error challenge):
  // the server's final reply must then not be a success.
  virtual bool refusedInChallenge() const { return false; }
  // What that challenge said, decoded (e.g. {"status":"401",...}): untrusted server text, to be
  // made printable before it is shown; empty when it said nothing readable.
  virtual std::string challengeExplanation() const { return {}; }
};

// The exchange for `mechanism` (not `none`). The user name and the password are sent as UTF-8, as
// the mechanisms require: text that is valid UTF-8 is kept, anything else is read as Windows-1252
// (the rule for every text of a message). OAUTHBEARER and XOAUTH2 send the access token, and
// answer a challenge (which explains a refused token) with the acknowledgement that ends the
// exchange.
std::unique_ptr<SaslExchange> startSaslExchange(SaslMechanism mechanism,
                                                const SaslCredentials& credentials);

}  // namespace quillet
