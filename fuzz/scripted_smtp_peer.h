// The SMTP client against a scripted peer in memory (net/scripted_peer.h) that answers with the
// fuzz input, for the fuzz targets that drive the client: every stage (greeting, EHLO, STARTTLS,
// AUTH and its challenges, MAIL/RCPT/DATA, the reply to the data) meets arbitrary bytes, without
// sockets or waiting, so that a run takes a fraction of a millisecond and replays exactly.
//
// Input: one byte of settings, then the peer's turns, separated by the byte 0xFF. The peer plays
// a turn each time the client waits to read: partial lines, endless continuations, bad codes,
// NULs, several replies at once; an empty turn is a silence that the client's wait runs out on.
// Settings: bit 0 TLS required, bit 1 log in (when the target does not always), bits 2-3 one to
// four recipients, bit 4 a message larger than the channel's buffer to a peer that takes 64 KiB a
// wait, bits 5-6 how the peer ends when its turns run out (hang up, reset the connection, fall
// silent).
//
// Whatever the peer says, a send must end with a result, and:
//  - a failure says why in one printable line;
//  - a success means the whole message went out, after DATA, ending with the final dot;
//  - the password and the token never appear in a reason unless the server said them outside the
//    login, and neither does anything the client sent during the login; with a token, the
//    password is never sent, in the clear or in base64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "field_check.h"
#include "net/scripted_peer.h"
#include "smtp/smtp_client.h"

namespace scripted_peer {

using quillet::fuzz::check;

// A message held elsewhere, handed out in chunks as a file would be.
class TextSource final : public quillet::MessageSource {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  std::uint64_t size() const override { return text_.size(); }
  bool restart(std::string*) override {
    offset_ = 0;
    return true;
  }
  bool next(std::string_view* chunk, std::string*) override {
    *chunk = text_.substr(offset_, 16384);
    offset_ += chunk->size();
    return true;
  }

 private:
  std::string_view text_;
  std::size_t offset_ = 0;
};

// The messages: a small one whose last line is a lone dot (dot-stuffed on the way), and one
// larger than the channel's output buffer (256 KiB), made once.
constexpr std::string_view kSmallMessage = "Subject: fuzz\r\n\r\nbody\r\n.\r\n";
constexpr std::size_t kLargeBodyLine = 300 << 10;
inline const std::string& largeMessage() {
  static const std::string text =
      std::string(kSmallMessage) + std::string(kLargeBodyLine, 'x') + "\r\n";
  return text;
}

// Whether `sent` holds the message after a DATA command, dot-stuffed and ended by the final dot.
inline bool messageWentOut(std::string_view sent, bool large) {
  std::size_t at = sent.find("\r\nDATA\r\n");
  if (at == std::string_view::npos)
    return false;
  constexpr std::string_view kStuffed = "Subject: fuzz\r\n\r\nbody\r\n..\r\n";
  at = sent.find(kStuffed, at);
  if (at == std::string_view::npos)
    return false;
  sent.remove_prefix(at + kStuffed.size());
  if (large) {
    if (sent.size() < kLargeBodyLine + 2 ||
        sent.substr(0, kLargeBodyLine).find_first_not_of('x') != std::string_view::npos ||
        sent.substr(kLargeBodyLine, 2) != "\r\n")
      return false;
    sent.remove_prefix(kLargeBodyLine + 2);
  }
  return sent.starts_with(".\r\n");
}

// The lines the client sent, without their CRLF, up to the message text (the DATA command is the
// last).
inline std::vector<std::string_view> commandLines(std::string_view sent) {
  std::vector<std::string_view> lines;
  while (!sent.empty()) {
    std::size_t end = sent.find("\r\n");
    lines.push_back(sent.substr(0, end));
    if (end == std::string_view::npos || lines.back() == "DATA")
      break;
    sent.remove_prefix(end + 2);
  }
  return lines;
}

// Checks that none of `secrets` shows in `reason` unless the server said it outside the login. The
// login runs from the client's AUTH command to its MAIL command: what the server said before the
// first had not seen the credentials, and what came after the second is no reply to the login. A
// reply may span turns, so the turns outside the login are joined (0xFF, which no turn holds,
// stands for each turn of the login and each turn not played).
inline void checkNoSecretShown(const std::string& reason, const std::vector<std::string>& secrets,
                               const std::vector<std::string>& turns,
                               const quillet::ScriptedPeer& peer) {
  const std::string& sent = peer.received();
  const std::size_t authAt = sent.starts_with("AUTH ") ? 0 : sent.find("\r\nAUTH ");
  const std::size_t mailAt = sent.find("\r\nMAIL FROM:");
  std::string saidOutsideLogin;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    const bool played = i < peer.heardBeforeTurn().size();
    const std::size_t heard = played ? peer.heardBeforeTurn()[i] : 0;
    const bool duringLogin = authAt != std::string::npos && heard > authAt &&
                             (mailAt == std::string::npos || heard <= mailAt);
    saidOutsideLogin += played && !duringLogin ? turns[i] : "\xff";
  }
  for (const std::string& secret : secrets)
    check(reason.find(secret) == std::string::npos ||
          saidOutsideLogin.find(secret) != std::string::npos);
}

// For LLVMFuzzerInitialize. The peer never completes a TLS handshake, so what the client trusts
// does not matter here: an empty trust store spares parsing the system's bundle of authorities at
// every STARTTLS, which took two thirds of the time.
inline void initialize() {
  ::setenv("SSL_CERT_FILE", "/dev/null", 1);
}

struct Credentials {
  std::string password = "fuzz-password-never-shown";
  std::string accessToken;   // empty: a password login
  bool alwaysLogIn = false;  // log in whatever the settings byte says
};

// Runs one send against the peer playing `data` (see above) and checks it. Returns the result.
inline quillet::SendResult converse(const std::uint8_t* data, std::size_t size,
                                    const Credentials& credentials) {
  quillet::SendResult result;
  if (size < 1)
    return result;
  const std::uint8_t settingsByte = data[0];
  std::string_view script(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string> turns;
  for (;;) {
    std::size_t cut = script.find('\xff');
    turns.emplace_back(script.substr(0, cut));
    if (cut == std::string_view::npos)
      break;
    script.remove_prefix(cut + 1);
  }
  if (turns.size() > 64)
    return result;  // more turns than a conversation has take no new path

  quillet::ServerSettings settings;
  settings.server = "127.0.0.1";
  settings.port = "587";
  settings.useSsl = settingsByte & 1;
  settings.authenticate = credentials.alwaysLogIn || (settingsByte & 2);
  settings.userName = "user@example.com";
  settings.senderAddress = "user@example.com";
  settings.password = credentials.password;
  settings.accessToken = credentials.accessToken;
  quillet::Envelope envelope;
  envelope.mailFrom = "user@example.com";
  for (int i = 0; i <= ((settingsByte >> 2) & 3); ++i)
    envelope.recipients.push_back("rcpt" + std::to_string(i) + "@example.com");
  const bool large = settingsByte & 16;
  TextSource message(large ? std::string_view(largeMessage()) : kSmallMessage);
  constexpr quillet::ScriptedPeer::Ending kEndings[] = {
      quillet::ScriptedPeer::Ending::hangUp, quillet::ScriptedPeer::Ending::reset,
      quillet::ScriptedPeer::Ending::silence, quillet::ScriptedPeer::Ending::hangUp};
  quillet::ScriptedPeer peer(turns, kEndings[(settingsByte >> 5) & 3], large ? 64 << 10 : 0);

  quillet::SmtpTimeouts timeouts;
  quillet::SmtpClient client(timeouts, quillet::noTrace(), peer);
  result = client.send(settings, envelope, message);

  const std::string& sent = peer.received();
  if (result.status != 0) {
    check(!result.reason.empty());
    for (char c : result.reason)
      check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  } else {
    check(messageWentOut(sent, large));
  }

  // The credential of the login: with a token, the password is no secret of the conversation.
  std::vector<std::string> secrets{credentials.accessToken.empty() ? credentials.password
                                                                   : credentials.accessToken};
  bool loggingIn = false;
  for (std::string_view line : commandLines(sent)) {
    if (line.starts_with("AUTH ")) {
      loggingIn = true;
      std::size_t space = line.find(' ', 5);
      line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    } else if (line.starts_with("MAIL FROM:")) {
      loggingIn = false;
    }
    // What the client sent in the login is a form of the credentials; a cancel ("*") or an
    // error acknowledgement is too short to be one.
    if (loggingIn && line.size() >= 8)
      secrets.emplace_back(line);
    if (!credentials.accessToken.empty()) {
      std::string decoded;
      check(line.find(credentials.password) == std::string_view::npos);
      check(!quillet::fuzz::decodeBase64(line, &decoded) ||
            decoded.find(credentials.password) == std::string::npos);
    }
  }
  checkNoSecretShown(result.reason, secrets, turns, peer);
  return result;
}

}  // namespace scripted_peer
