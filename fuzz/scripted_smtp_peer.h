// The SMTP client against a scripted peer in memory (net/scripted_peer.h) that answers with the
// fuzz input, for the fuzz targets that drive the client: every stage (greeting, EHLO, STARTTLS,
// AUTH and its challenges, MAIL/RCPT/DATA, the reply to the data, the messages after the first on
// the same connection) meets arbitrary bytes, without sockets or waiting, so that a run takes a
// fraction of a millisecond and replays exactly.
//
// Input: one byte of settings (three more after it when its bit 7 is set), then the peer's turns,
// separated by the byte 0xFF. The peer plays a turn each time the client waits to read: partial
// lines, endless continuations, bad codes, NULs, several replies at once; an empty turn is a
// silence that the client's wait runs out on. After four settings bytes, 0xFE takes the byte after
// it as it is, so that a turn may hold any byte (TLS records hold 0xFF).
// Settings, first byte: bit 0 TLS required, bit 1 log in (when the target does not always), bits
// 2-3 one to four recipients, bit 4 a message larger than the channel's buffer to a peer that takes
// 64 KiB a wait, bits 5-6 how the peer ends when its turns run out (hang up, reset the connection,
// fall silent).
// Second byte: bits 0-1 how many messages follow the first on its connection (none to three, as the
// outbox sends them), bit 2 the peer speaks while the client writes: each time the client waits
// for it to take more (its window: 64 KiB with a large message, else 4 KiB) it plays its next
// turn (net/scripted_peer.h), bit 3 the message text is the first turn (the peer's turns follow
// it), bit 4 the first recipient's address needs SMTPUTF8, bits 5-6 what renewing a refused token
// gives (nothing to ask, a new token, a refusal, a failure for now), bit 7 many recipients (101,
// 150, 1001 or 1100 after bits 2-3) rather than a few.
// Third byte: bit 0 port 465 (TLS from the first byte when TLS is required), bits 1-2 the message
// text fails (never, at its first piece, at its second, when read again for a further
// transaction), bit 3 the second message's envelope cannot go on a command line, bit 4 every
// connection after the first is refused, bit 5 every timeout 1.5 s, bits 6-7 the pieces the
// message comes in (16 KiB, 1, 7 or 4093 bytes).
// Fourth byte: bit 0 the peer answers the client's TLS handshake itself, with a certificate the
// client trusts, and then speaks its turns inside TLS (tls_server_end.h; otherwise its turns are
// the handshake's bytes), bit 1 it speaks TLS 1.2 at most, bit 2 it asks for a key update before
// each turn, bit 3 its hang-up sends close_notify first, bit 4 once the handshake is done its turns
// go as they are, not inside TLS.
//
// Whatever the peer says, a send must end with a result for every message, and:
//  - each message handed out after the first is settled exactly once, in order, after the first;
//  - a failure says why in one printable line;
//  - a success means the whole message went out (the client handed it to the connection), after
//    DATA, dot-stuffed and ended by the final dot; so does a failure that leaves the message in
//    doubt or delivered to some recipients, and a failure before the message never sent its text;
//  - the password and the token (the renewed one too, in the trace from its renewal on) never
//    appear in a reason or in the trace of the conversation unless the server said them outside
//    the login, and neither does anything the client sent during the login; with a token, the
//    password is never sent, in the clear or in base64;
//  - an envelope that needs SMTPUTF8 says so on MAIL.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "field_check.h"
#include "net/scripted_peer.h"
#include "smtp/smtp_client.h"
#include "tls_server_end.h"

namespace scripted_peer {

using quillet::fuzz::check;

// A message held elsewhere, handed out in pieces as a file would be, that may fail to be read:
// `head` then `tail` (borrowed: a large body that is the same in every run, and that needs no
// dot-stuffing: no line break but its last CRLF, no dot to begin with).
class TextSource final : public quillet::MessageSource {
 public:
  enum class Failure { none, firstPiece, secondPiece, again };

  TextSource(std::string head, std::string_view tail, std::size_t piece, Failure failure)
      : head_(std::move(head)), tail_(tail), piece_(piece), failure_(failure) {}
  std::uint64_t size() const override { return head_.size() + tail_.size(); }
  bool restart(std::string* error) override {
    if (failure_ == Failure::again) {
      *error = "the attachment has gone";
      return false;
    }
    offset_ = 0;
    return true;
  }
  bool next(std::string_view* chunk, std::string* error) override {
    ++pieces_;
    if ((failure_ == Failure::firstPiece && pieces_ == 1) ||
        (failure_ == Failure::secondPiece && pieces_ == 2)) {
      *error = "the attachment cannot be read";
      return false;
    }
    *chunk = offset_ < head_.size() ? std::string_view(head_).substr(offset_, piece_)
                                    : tail_.substr(offset_ - head_.size(), piece_);
    offset_ += chunk->size();
    return true;
  }
  const std::string& head() const { return head_; }
  std::string_view tail() const { return tail_; }

 private:
  std::string head_;
  std::string_view tail_;
  std::size_t piece_;
  Failure failure_;
  std::size_t offset_ = 0;
  int pieces_ = 0;
};

// The messages: a small one whose last line is a lone dot (dot-stuffed on the way), or the text
// from the input; the first one may be larger than the channel's output buffer (256 KiB).
constexpr std::string_view kSmallMessage = "Subject: fuzz\r\n\r\nbody\r\n.\r\n";
constexpr std::size_t kLargeBodyLine = 300 << 10;

// The message text after DATA as a server must get it, worked out apart from the client's own
// dot-stuffer: CRLF, a bare CR and a bare LF each end a line with CRLF, and a line that starts
// with a dot gets another; `*lineStart` tells whether the text ended with a line end.
inline std::string stuffedLines(std::string_view text, bool* lineStart) {
  std::string out;
  out.reserve(text.size() + text.size() / 8 + 8);
  *lineStart = true;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\r' || text[i] == '\n') {
      out += "\r\n";
      *lineStart = true;
      i += text.substr(i, 2) == "\r\n" ? 2 : 1;
      continue;
    }
    if (*lineStart && text[i] == '.')
      out += '.';
    const std::size_t end = std::min(text.find_first_of("\r\n", i), text.size());
    out += text.substr(i, end - i);
    *lineStart = false;
    i = end;
  }
  return out;
}

// Whether `sent` holds the whole message after a DATA command, dot-stuffed and ended by the final
// dot on a line of its own. A message's text follows its DATA at once in what the client sends, as
// it goes only after the 354. The large tail is compared as it is: it needs no stuffing.
inline bool wentOut(std::string_view sent, const TextSource& text) {
  std::size_t at = sent.find("\r\nDATA\r\n");
  if (at == std::string_view::npos)
    return false;
  bool lineStart = true;
  const std::string head = stuffedLines(text.head(), &lineStart);
  const std::string_view end = !text.tail().empty() || lineStart ? ".\r\n" : "\r\n.\r\n";
  for (; at != std::string_view::npos; at = sent.find("\r\nDATA\r\n", at + 1)) {
    std::string_view rest = sent.substr(at + 8);
    if (rest.starts_with(head) && rest.substr(head.size()).starts_with(text.tail()) &&
        rest.substr(head.size() + text.tail().size()).starts_with(end))
      return true;
  }
  return false;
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

// The peer behind a connector that notes where each connection began, that may refuse every
// connection after the first, and that may put a TLS server end before the peer (`tls`, borrowed;
// null: none).
class Connections final : public quillet::Connector {
 public:
  Connections(quillet::ScriptedPeer& peer, bool refuseLater, const TlsServerSettings* tls)
      : peer_(peer), refuseLater_(refuseLater), tls_(tls) {}
  std::unique_ptr<quillet::Connection> connect(const std::string& host, std::uint16_t port,
                                               std::chrono::milliseconds timeout,
                                               std::string* error, quillet::FailureKind* kind,
                                               quillet::ProtocolTrace& trace) override {
    if (refuseLater_ && !sentBefore_.empty()) {
      *error = "connection refused by 127.0.0.1 port " + std::to_string(port);
      *kind = quillet::FailureKind::temporary;
      return nullptr;
    }
    sentBefore_.push_back(peer_.received().size());
    turnsBefore_.push_back(peer_.heardBeforeTurn().size());
    unforwarded_.emplace_back();
    std::unique_ptr<quillet::Connection> connection =
        peer_.connect(host, port, timeout, error, kind, trace);
    if (tls_ != nullptr)
      connection =
          std::make_unique<TlsServerEnd>(std::move(connection), *tls_, &unforwarded_.back());
    return connection;
  }
  // Per connection made: how many bytes the client had sent, and turns had been played, before it.
  const std::vector<std::size_t>& sentBefore() const { return sentBefore_; }
  const std::vector<std::size_t>& turnsBefore() const { return turnsBefore_; }

  // Everything the client handed to the connections, once they have ended: per connection, what
  // the peer took and then what a TLS server end still held for it. A text in there went out: on
  // a network the server may read it after the client's end has failed.
  std::string handedOver() const {
    const std::string& sent = peer_.received();
    std::string all;
    for (std::size_t c = 0; c < sentBefore_.size(); ++c) {
      const std::size_t to = c + 1 < sentBefore_.size() ? sentBefore_[c + 1] : sent.size();
      all.append(sent, sentBefore_[c], to - sentBefore_[c]);
      all += unforwarded_[c];
    }
    return all;
  }

 private:
  quillet::ScriptedPeer& peer_;
  bool refuseLater_;
  const TlsServerSettings* tls_;
  std::vector<std::size_t> sentBefore_;
  std::vector<std::size_t> turnsBefore_;
  std::deque<std::string> unforwarded_;  // a deque: each end keeps its place
};

// A secret of the conversation, and the first line of the trace made once the client had it: a
// renewed token, and what holds it, only from its renewal on (the client cannot keep out of a
// line a token it has yet to get, as a server that knows it beforehand may say it).
struct Secret {
  std::string text;
  std::size_t fromLine = 0;
};

// Checks that none of `secrets` shows in a text for a person (a reason, a line of the trace) unless
// the server said it outside the login. A login runs from the client's AUTH command to its MAIL
// command on that connection: what the server said before the first had not seen the credentials,
// and what came after the second is no reply to the login. A reply may span turns, so the turns
// outside the login are joined (0xFF, which no secret holds, stands for each turn of a login and
// each turn not played).
class SecretCheck {
 public:
  SecretCheck(std::vector<Secret> secrets, const std::vector<std::string>& turns,
              const quillet::ScriptedPeer& peer, const Connections& connections)
      : secrets_(std::move(secrets)) {
    const std::string& sent = peer.received();
    const std::vector<std::size_t>& heard = peer.heardBeforeTurn();
    std::vector<bool> duringLogin(heard.size(), false);
    for (std::size_t c = 0; c < connections.sentBefore().size(); ++c) {
      const bool last = c + 1 == connections.sentBefore().size();
      const std::size_t from = connections.sentBefore()[c];
      const std::size_t to = last ? sent.size() : connections.sentBefore()[c + 1];
      const std::string_view mine = std::string_view(sent).substr(from, to - from);
      // Where the AUTH and MAIL commands begin: a turn heard after the first had begun to leave,
      // and before the second had, answers the login (the reply to its last line included).
      const std::size_t authLine = mine.starts_with("AUTH ") ? 0 : mine.find("\r\nAUTH ");
      if (authLine == std::string_view::npos)
        continue;
      const std::size_t authAt = from + (authLine == 0 ? 0 : authLine + 2);
      const std::size_t mailLine = mine.find("\r\nMAIL FROM:", authLine);
      const std::size_t mailAt =
          mailLine == std::string_view::npos ? std::string::npos : from + mailLine + 2;
      const std::size_t lastTurn = last ? heard.size() : connections.turnsBefore()[c + 1];
      for (std::size_t i = connections.turnsBefore()[c]; i < lastTurn; ++i)
        duringLogin[i] = heard[i] > authAt && (mailAt == std::string::npos || heard[i] <= mailAt);
    }
    for (std::size_t i = 0; i < turns.size(); ++i)
      saidOutsideLogin_ += i < heard.size() && !duringLogin[i] ? turns[i] : "\xff";
  }

  // A reason, made at the end of the send, when the client had every secret.
  void reason(std::string_view text) const { traceLine(text, std::string::npos); }
  // The line of the trace at `index`.
  void traceLine(std::string_view text, std::size_t index) const {
    for (const Secret& secret : secrets_)
      check(index < secret.fromLine || text.find(secret.text) == std::string_view::npos ||
            saidOutsideLogin_.find(secret.text) != std::string::npos);
  }

 private:
  std::vector<Secret> secrets_;
  std::string saidOutsideLogin_;
};

// The trace of the conversation, kept.
class KeptTrace final : public quillet::ProtocolTrace {
 public:
  void record(Event, std::string_view text) override { lines_.emplace_back(text); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// For LLVMFuzzerInitialize. The client trusts only the authority of the TLS server end, from a file
// and a folder of its own: that spares reading the system's authorities at every STARTTLS (parsing
// their bundle took two thirds of the time), keeps runs alike on every machine, and leaves every
// certificate that comes as the handshake's bytes in a turn untrusted.
inline void initialize() {
  const TlsServerIdentity& identity = TlsServerIdentity::get();
  ::setenv("SSL_CERT_FILE", identity.trustFile().c_str(), 1);
  ::setenv("SSL_CERT_DIR", identity.trustFolder().c_str(), 1);
}

struct Credentials {
  std::string userName = "user@example.com";
  std::string password = "fuzz-password-never-shown";
  std::string accessToken;   // empty: a password login
  bool alwaysLogIn = false;  // log in whatever the settings byte says
};

constexpr std::string_view kRenewedToken = "ya29.fuzz-renewed-token-9876543210";

// Renews a refused token as the settings say, at most once a send, noting when in `trace`
// (borrowed) it gave one.
class Renewal final : public quillet::TokenRenewal {
 public:
  enum class Gives { token, refusal, failureForNow };
  Renewal(Gives gives, std::string refusable, const KeptTrace& trace)
      : gives_(gives), refusable_(std::move(refusable)), trace_(trace) {}
  bool renew(const std::string& refused, std::string* token, std::string* reason,
             quillet::FailureKind* kind) override {
    check(++calls_ == 1 && refused == refusable_);
    if (gives_ == Gives::token) {
      *token = kRenewedToken;
      gaveToken_ = true;
      givenAtLine_ = trace_.lines().size();
      return true;
    }
    *reason = gives_ == Gives::refusal ? "the identity provider refused the sign-in: sign in again"
                                       : "the identity provider cannot be reached now";
    *kind =
        gives_ == Gives::refusal ? quillet::FailureKind::signIn : quillet::FailureKind::temporary;
    return false;
  }
  bool gaveToken() const { return gaveToken_; }
  // The first line of the trace made after the token was given.
  std::size_t givenAtLine() const { return givenAtLine_; }

 private:
  Gives gives_;
  std::string refusable_;
  const KeptTrace& trace_;
  int calls_ = 0;
  bool gaveToken_ = false;
  std::size_t givenAtLine_ = 0;
};

// The messages after the first, with the checks of how the client settles them.
class Following final : public quillet::FollowingMessages {
 public:
  struct Message {
    quillet::Envelope envelope;
    std::unique_ptr<TextSource> text;
  };
  explicit Following(std::vector<Message> messages) : messages_(std::move(messages)) {}

  bool next(const quillet::Envelope** envelope, quillet::MessageSource** message) override {
    if (handedOut_ == messages_.size())
      return false;
    Message& m = messages_[handedOut_++];
    *envelope = &m.envelope;
    *message = m.text.get();
    return true;
  }
  void settled(const quillet::SendResult& result) override {
    check(firstTold_ && results_.size() < handedOut_);
    results_.push_back(result);
  }
  void firstSettled(const quillet::SendResult& result) override {
    check(!firstTold_ && results_.empty());
    firstTold_ = true;
    first_ = result;
  }

  const std::vector<Message>& messages() const { return messages_; }
  std::size_t handedOut() const { return handedOut_; }
  const std::vector<quillet::SendResult>& results() const { return results_; }
  bool firstTold() const { return firstTold_; }
  const quillet::SendResult& first() const { return first_; }

 private:
  std::vector<Message> messages_;
  std::size_t handedOut_ = 0;
  std::vector<quillet::SendResult> results_;
  bool firstTold_ = false;
  quillet::SendResult first_;
};

// The checks of one message's result, whose text is `text`; `sent` is what the client handed to
// the connections (Connections::handedOver).
inline void checkResult(const quillet::SendResult& result, const std::string& sent,
                        const quillet::Envelope& envelope, const TextSource& text) {
  if (result.status != 0) {
    check(!result.reason.empty());
    for (char c : result.reason)
      check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7f);
  }
  if (result.status == 0 || result.inDoubt || !result.deliveredTo.empty())
    check(wentOut(sent, text));
  if (result.beforeMessage)
    check(!wentOut(sent, text));
  for (const std::string& recipient : result.deliveredTo) {
    bool known = false;
    for (const std::string& r : envelope.recipients)
      known = known || r == recipient;
    check(known && result.status != 0);
  }
}

// Runs one send against the peer playing `data` (see above) and checks it. Returns the result.
inline quillet::SendResult converse(const std::uint8_t* data, std::size_t size,
                                    const Credentials& credentials) {
  quillet::SendResult result;
  if (size < 1)
    return result;
  std::uint8_t settingsBytes[4] = {data[0], 0, 0, 0};
  std::size_t skip = 1;
  if (data[0] & 0x80) {
    if (size < 4)
      return result;
    std::copy(data + 1, data + 4, settingsBytes + 1);
    skip = 4;
  }
  const std::uint8_t first = settingsBytes[0];
  const std::uint8_t second = settingsBytes[1];
  const std::uint8_t third = settingsBytes[2];
  const std::uint8_t fourth = settingsBytes[3];
  std::string_view script(reinterpret_cast<const char*>(data) + skip, size - skip);
  std::vector<std::string> turns(1);
  const bool quoting = skip > 1;
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] == '\xff') {
      turns.emplace_back();
    } else {
      if (quoting && script[i] == '\xfe' && i + 1 < script.size())
        ++i;
      turns.back() += script[i];
    }
  }
  std::string inputText;
  const bool textFromInput = second & 8;
  if (textFromInput) {
    inputText = std::move(turns.front());
    turns.erase(turns.begin());
  }
  if (turns.size() > 64 && !(second & 0x80))
    return result;  // more turns than a conversation has take no new path
  if (turns.size() > 1200)
    return result;  // the same with a reply for each of many recipients

  quillet::ServerSettings settings;
  settings.server = "127.0.0.1";
  settings.port = third & 1 ? "465" : "587";
  settings.useSsl = first & 1;
  settings.authenticate = credentials.alwaysLogIn || (first & 2);
  settings.userName = credentials.userName;
  settings.senderAddress = "user@example.com";
  settings.password = credentials.password;
  settings.accessToken = credentials.accessToken;
  const unsigned renewal = (second >> 5) & 3;
  KeptTrace trace;
  Renewal renewer(renewal == 1   ? Renewal::Gives::token
                  : renewal == 2 ? Renewal::Gives::refusal
                                 : Renewal::Gives::failureForNow,
                  credentials.accessToken, trace);
  if (renewal != 0)
    settings.tokenRenewal = &renewer;

  quillet::Envelope envelope;
  envelope.mailFrom = "user@example.com";
  constexpr std::size_t kMany[] = {101, 150, 1001, 1100};
  const std::size_t count = second & 0x80 ? kMany[(first >> 2) & 3] : ((first >> 2) & 3) + 1;
  for (std::size_t i = 0; i < count; ++i)
    envelope.recipients.push_back("rcpt" + std::to_string(i) + "@example.com");
  if (second & 16) {
    envelope.recipients[0] = "rcpt0-\xc3\xb1@example.com";
    envelope.smtpUtf8Address = envelope.recipients[0];
  }

  constexpr std::size_t kPieces[] = {16384, 1, 7, 4093};
  const std::size_t piece = kPieces[(third >> 6) & 3];
  const auto failure = static_cast<TextSource::Failure>((third >> 1) & 3);
  const bool large = first & 16;
  static const std::string largeBody = std::string(kLargeBodyLine, 'x') + "\r\n";
  TextSource message(
      textFromInput ? "X-Fuzz-Message: 0\r\n" + inputText : std::string(kSmallMessage),
      large ? std::string_view(largeBody) : std::string_view(), piece, failure);
  std::vector<Following::Message> later;
  for (unsigned k = 1; k <= (second & 3); ++k) {
    Following::Message m;
    m.envelope = envelope;
    if (k == 1 && (third & 8))
      m.envelope.recipients.back() += "\r\nRSET";
    m.text =
        std::make_unique<TextSource>("X-Fuzz-Message: " + std::to_string(k) + "\r\n" +
                                         (textFromInput ? inputText : std::string(kSmallMessage)),
                                     std::string_view(), piece, TextSource::Failure::none);
    later.push_back(std::move(m));
  }
  Following following(std::move(later));

  constexpr quillet::ScriptedPeer::Ending kEndings[] = {
      quillet::ScriptedPeer::Ending::hangUp, quillet::ScriptedPeer::Ending::reset,
      quillet::ScriptedPeer::Ending::silence, quillet::ScriptedPeer::Ending::hangUp};
  const bool speaksWhileWrittenTo = second & 4;
  const std::size_t window = large ? 64 << 10 : speaksWhileWrittenTo ? 4 << 10 : 0;
  quillet::ScriptedPeer peer(turns, kEndings[(first >> 5) & 3], window, speaksWhileWrittenTo);
  const TlsServerSettings tls{.tls12Only = (fourth & 2) != 0,
                              .keyUpdates = (fourth & 4) != 0,
                              .closeNotify = (fourth & 8) != 0,
                              .rawTurns = (fourth & 16) != 0};
  Connections connections(peer, third & 16, fourth & 1 ? &tls : nullptr);

  quillet::SmtpTimeouts timeouts;
  if (third & 32) {
    const std::chrono::milliseconds shortly(1500);
    timeouts = {shortly, shortly, shortly, shortly};
  }
  quillet::SmtpClient client(timeouts, trace, connections);
  result = following.messages().empty() ? client.send(settings, envelope, message)
                                        : client.sendAll(settings, envelope, message, following);

  // Every message handed out was settled, the first before the others, with what send returns.
  check(following.results().size() == following.handedOut());
  if (!following.messages().empty() && peer.connections() > 0)
    check(following.firstTold() && following.first().status == result.status &&
          following.first().reason == result.reason);

  const std::string& sent = peer.received();
  const std::string handedOver = connections.handedOver();
  std::vector<const quillet::SendResult*> results{&result};
  checkResult(result, handedOver, envelope, message);
  for (std::size_t k = 0; k < following.results().size(); ++k) {
    const Following::Message& m = following.messages()[k];
    checkResult(following.results()[k], handedOver, m.envelope, *m.text);
    results.push_back(&following.results()[k]);
  }

  // The credentials of the logins: with a token, the password is no secret of the conversation.
  std::vector<Secret> secrets;
  if (credentials.accessToken.empty()) {
    secrets.push_back({credentials.password});
  } else {
    secrets.push_back({credentials.accessToken});
    if (renewer.gaveToken())  // a token the client never had is no secret of it
      secrets.push_back({std::string(kRenewedToken), renewer.givenAtLine()});
  }
  for (std::size_t c = 0; c < connections.sentBefore().size(); ++c) {
    const std::size_t from = connections.sentBefore()[c];
    const std::size_t to =
        c + 1 < connections.sentBefore().size() ? connections.sentBefore()[c + 1] : sent.size();
    bool loggingIn = false;
    for (std::string_view line : commandLines(std::string_view(sent).substr(from, to - from))) {
      if (line.starts_with("AUTH ")) {
        loggingIn = true;
        std::size_t space = line.find(' ', 5);
        line = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
      } else if (line.starts_with("MAIL FROM:")) {
        loggingIn = false;
        if (envelope.needsSmtpUtf8())
          check(line.ends_with(" SMTPUTF8"));
      }
      // What the client sent in the login is a form of the credentials; a cancel ("*") or an
      // error acknowledgement is too short to be one.
      std::string decoded;
      const bool base64 = quillet::fuzz::decodeBase64(line, &decoded);
      if (loggingIn && line.size() >= 8) {
        const bool renewed = base64 && decoded.find(kRenewedToken) != std::string::npos;
        secrets.push_back({std::string(line), renewed ? renewer.givenAtLine() : 0});
      }
      if (!credentials.accessToken.empty()) {
        check(line.find(credentials.password) == std::string_view::npos);
        check(!base64 || decoded.find(credentials.password) == std::string::npos);
      }
    }
  }
  const SecretCheck noSecretIn(std::move(secrets), turns, peer, connections);
  for (const quillet::SendResult* each : results)
    noSecretIn.reason(each->reason);
  for (std::size_t i = 0; i < trace.lines().size(); ++i)
    noSecretIn.traceLine(trace.lines()[i], i);
  return result;
}

}  // namespace scripted_peer
