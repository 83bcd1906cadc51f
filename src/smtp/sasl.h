// Logging in with SMTP AUTH (RFC 4954): choosing a mechanism and computing what the client sends.
// Supported: CRAM-MD5 (RFC 2195), PLAIN (RFC 4616) and LOGIN with a password; OAUTHBEARER
// (RFC 7628) and XOAUTH2 with an OAuth 2.0 access token. The results carry the password or the
// token in some form: callers send them and never show or keep them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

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

// The server's explanation in such a challenge (base64 JSON, e.g. {"status":"401",...}) as
// printable text for a reason line; the challenge is untrusted server data. Empty when it is not
// base64 or says nothing.
std::string describeOauthChallenge(std::string_view challengeBase64);

// CRAM-MD5's answer to the server's base64 challenge (as received after "334 "): base64 of the user
// name, a space, and the lower-case hex HMAC-MD5 of the challenge keyed with the password.
// nullopt when the challenge is not valid base64.
std::optional<std::string> cramMd5Response(std::string_view userName, std::string_view password,
                                           std::string_view challengeBase64);

}  // namespace quillet
