/*
 * Signs a person in through a browser on this machine and trades the code it brings back for a
 * token. The listener is opened first, because its port becomes part of the redirect address that
 * goes into both the sign-in address and the later exchange. Each connection is then read, checked
 * and answered with a small page; one that does not qualify sends control back to accept, under a
 * single overall deadline. A matching answer with an error or a code ends the wait, and both
 * endings are turned into the result by grantOutcome.
 */
#include "oauth/browser_flow.h"

#include <map>

#include "net/byte_channel.h"
#include "net/loopback_listener.h"
#include "oauth/pkce.h"
#include "oauth/url_encoding.h"

namespace quillet {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A browser's request head is far below this; more is not a browser coming back.
constexpr std::size_t kMaxRequestHead = 16384;
// Limits the reading of one request head as a whole and is also given to the ByteChannel.
// Connections are served one after another, so a silent one can hold up the next for about this
// long.
constexpr std::chrono::seconds kRequestTimeout(10);

// What one connection to the loopback address brought.
struct RedirectRequest {
  bool ours = false;  // GET of "/" with this sign-in's state
  std::map<std::string, std::string> fields;
};

// Reads the request head from `channel` (untrusted: any local program may connect), or returns
// false when none comes in time or it is not HTTP.
bool readRequestTarget(ByteChannel& channel, std::string* target) {
  std::string head;
  char buffer[4096];
  // Fixed before the loop, so a peer that sends its request a byte at a time gains no extra time.
  auto deadline = SteadyClock::now() + kRequestTimeout;
  // The whole head is searched on each pass, so a blank line split across two reads is still
  // found.
  while (head.find("\r\n\r\n") == std::string::npos && head.find("\n\n") == std::string::npos) {
    std::size_t received = 0;
    std::string error;
    // A timeout or an early close only ends the reading. What has arrived is judged below, so a
    // complete request line without the blank line still counts.
    if (channel.read(buffer, sizeof buffer, &received, deadline, &error) !=
        ByteChannel::ReadStatus::data)
      break;
    head.append(buffer, received);
    // Checked after the append, so the head can pass the limit by at most one buffer before it is
    // refused.
    if (head.size() > kMaxRequestHead)
      return false;
  }
  // "GET /?code=...&state=... HTTP/1.1"
  std::size_t lineEnd = head.find_first_of("\r\n");
  if (lineEnd == std::string::npos || !head.starts_with("GET "))
    return false;
  // For "GET /?code=a HTTP/1.1" lineEnd is 21, so line is the 17 characters "/?code=a HTTP/1.1";
  // its space at 8 leaves "/?code=a" as the target.
  std::string line = head.substr(4, lineEnd - 4);
  std::size_t space = line.find(' ');
  if (space == std::string::npos)
    return false;
  *target = line.substr(0, space);
  return true;
}

// Sends one complete page and ends the connection. `status` is the number with its phrase, such as
// "404 Not Found". `message` enters the HTML unescaped, so callers pass fixed texts and nothing
// taken from a request.
void answer(ByteChannel& channel, const char* status, const std::string& message) {
  std::string page =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>quillet</title>"
      "</head><body><p>" +
      message + "</p></body></html>\n";
  std::string response = std::string("HTTP/1.1 ") + status +
                         "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
                         "Connection: close\r\nContent-Length: " +
                         std::to_string(page.size()) + "\r\n\r\n" + page;
  std::string error;
  channel.queue(response, &error);
  channel.closeAfterSending();
}

}  // namespace

GrantOutcome runBrowserFlow(const LoginPlan& plan, HttpClient& http, std::ostream& out,
                            const std::function<bool(const std::string&)>& openBrowser,
                            std::chrono::milliseconds waitLimit) {
  GrantOutcome outcome;
  // The verifier stays in this function until the exchange; the sign-in address carries just its
  // S256 challenge, which the provider compares with it later.
  std::string verifier = randomUrlSafeText(32);
  std::string state = randomUrlSafeText(16);
  if (verifier.empty() || state.empty()) {
    outcome.reason = "the system's random generator failed";
    return outcome;
  }
  LoopbackListener listener;
  if (!listener.open(&outcome.reason))
    return outcome;
  // The exchange must repeat this string exactly as the sign-in address gave it, so both take it
  // from here.
  std::string redirect = "http://127.0.0.1:" + std::to_string(listener.port());

  FormFields query{{"response_type", "code"},
                   {"client_id", plan.clientId},
                   {"redirect_uri", redirect},
                   {"scope", plan.endpoints.scope},
                   {"state", state},
                   {"code_challenge", codeChallengeS256(verifier)},
                   {"code_challenge_method", "S256"},
                   {"login_hint", plan.account.userName}};
  for (const auto& field : plan.endpoints.extraAuthorizationFields)
    query.push_back(field);
  std::string address = withQuery(plan.endpoints.authorization, query);
  // The cast drops the remainder: 150 seconds are announced as 2 minutes, and 30 seconds give 0,
  // which is shown as 1 minute.
  std::int64_t minutes = std::chrono::duration_cast<std::chrono::minutes>(waitLimit).count();
  out << "Open this address in a browser on this machine to sign in:\n"
      << address << "\n"
      << "Waiting for the browser to come back to " << redirect << "/ (at most "
      << (minutes > 0 ? minutes : 1) << (minutes > 1 ? " minutes" : " minute") << ") ...\n";
  out.flush();
  // The result is not needed: the address is already printed and flushed, so the person can open
  // it by hand.
  openBrowser(address);

  // One deadline covers all connections, so stray requests do not prolong the wait.
  auto deadline = SteadyClock::now() + waitLimit;
  std::map<std::string, std::string> fields;
  for (;;) {
    std::string error;
    Socket connection = listener.accept(deadline, &error);
    if (!connection.valid()) {
      outcome.reason = "the browser did not come back to " + redirect + " in time (" + error +
                       "): run quillet -oauth-login again and finish the sign-in";
      return outcome;
    }
    ByteChannel channel(std::move(connection), kRequestTimeout);
    std::string target;
    if (!readRequestTarget(channel, &target)) {
      answer(channel, "400 Bad Request", "This is not a sign-in answer.");
      continue;
    }
    // Browsers also ask for things like "/favicon.ico". Without a '?' mark is npos, substr returns
    // the whole target, and the request gets the 404 page.
    std::size_t mark = target.find('?');
    if (target.substr(0, mark) != "/") {
      answer(channel, "404 Not Found", "Nothing here.");
      continue;
    }
    // Replaced for each request, so no field of a rejected one is left over. A missing field reads
    // as an empty string below, because operator[] creates it.
    fields = parsedQuery(mark == std::string::npos ? "" : target.substr(mark + 1));
    // Only this sign-in's own answer counts: another page or program on this machine cannot
    // slip a code of its choosing in (RFC 6749 section 10.12).
    if (fields["state"] != state) {
      answer(channel, "400 Bad Request",
             "This answer does not belong to the sign-in that quillet is waiting for.");
      continue;
    }
    if (!fields["error"].empty()) {
      answer(channel, "200 OK", "The sign-in did not succeed. You can close this window.");
      // Shaped like a refusal from the token endpoint, so that grantOutcome words both kinds
      // alike.
      TokenResponse refusal;
      refusal.kind = TokenResponse::Kind::refused;
      refusal.error.error = fields["error"].substr(0, 100);
      refusal.error.description = fields["error_description"].substr(0, 300);
      for (std::string* text : {&refusal.error.error, &refusal.error.description}) {
        for (char& c : *text) {
          if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            c = '?';
        }
      }
      return grantOutcome(refusal);
    }
    if (fields["code"].empty()) {
      answer(channel, "400 Bad Request", "This answer carries no sign-in code.");
      continue;
    }
    answer(channel, "200 OK",
           "quillet has the sign-in. You can close this window and return to quillet.");
    break;
  }

  FormFields exchange{{"grant_type", "authorization_code"},
                      {"code", fields["code"]},
                      {"redirect_uri", redirect},
                      {"code_verifier", verifier}};
  for (auto& field : clientFields(plan.clientId, plan.clientSecret))
    exchange.push_back(std::move(field));
  return grantOutcome(postTokenRequest(http, plan.endpoints.token, exchange));
}

}  // namespace quillet
