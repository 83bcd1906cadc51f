/*
 * Drives SmtpClient against a ScriptedPeer, which plays prepared server replies in place of a TCP
 * connection, and checks three things: the SendResult, the bytes the peer took, and how far the
 * client had got when a reply was played. A script is a list of turns, normally the greeting, the
 * EHLO reply, the replies to MAIL, RCPT and DATA together, then the reply to the text. Changing
 * what the client pipelines shifts which turn answers what, so the scripts and the turn indexes
 * must change with it. The expected reasons are compared word for word.
 */
#include "smtp/smtp_client.h"

#include <gtest/gtest.h>

#include <string>

#include "net/scripted_peer.h"

namespace quillet {
namespace {

// A message held in one string. The chunk it hands out is a view into that string, so the source
// must stay in place and unchanged while the chunk is in use.
class TextSource final : public MessageSource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  std::uint64_t size() const override { return text_.size(); }
  // Rewinding lets the same text be read again from its start, as a second connection for the same
  // message would need.
  bool restart(std::string*) override {
    offset_ = 0;
    return true;
  }
  bool next(std::string_view* chunk, std::string*) override {
    *chunk = std::string_view(text_).substr(offset_);
    // After the first call the offset equals the size. substr then gives an empty chunk rather
    // than throwing, and further calls keep returning true with nothing until restart().
    offset_ = text_.size();
    return true;
  }

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

// Settings with neither TLS nor login, so a script can go straight from the EHLO reply to the
// envelope. A test that logs in must turn authenticate on itself.
ServerSettings plainSettings() {
  ServerSettings settings;
  settings.server = "mail.example.org";
  settings.port = "587";
  settings.useSsl = false;
  settings.authenticate = false;
  settings.senderAddress = "a@example.org";
  return settings;
}

Envelope envelopeTo(std::vector<std::string> recipients) {
  Envelope envelope;
  envelope.mailFrom = "a@example.org";
  envelope.recipients = std::move(recipients);
  return envelope;
}

TEST(SmtpClient, PipelinesTheTransactionIntoOneFlightOverAnyConnector) {
  ScriptedPeer peer({"220 mail.example.org ESMTP\r\n", "250-mail.example.org\r\n250 PIPELINING\r\n",
                     "250 ok\r\n250 ok\r\n250 ok\r\n354 go\r\n", "250 queued\r\n"});
  SmtpClient client(SmtpTimeouts{}, noTrace(), peer);
  // The body is a single line holding just ".", which would end the message early if it went out
  // as it is.
  TextSource message("Subject: hi\r\n\r\n.\r\n");
  SendResult result =
      client.send(plainSettings(), envelopeTo({"b@example.org", "c@example.org"}), message);
  EXPECT_EQ(result.status, 0) << result.reason;
  const std::string& sent = peer.received();
  const std::size_t mail = sent.find("MAIL FROM:<a@example.org>");
  ASSERT_NE(mail, std::string::npos) << sent;
  // MAIL, both RCPTs and DATA went before the server answered any of them.
  EXPECT_EQ(peer.heardBeforeTurn().at(2), sent.find("DATA\r\n", mail) + 6);
  // The body's "." arrives doubled, the lone "." after it ends the message, and QUIT comes next.
  // The script has no reply for QUIT, and the send still counts as accepted.
  EXPECT_NE(sent.find("\r\n\r\n..\r\n.\r\nQUIT\r\n"), std::string::npos) << sent;
}

TEST(SmtpClient, ASilentOrVanishedServerEndsTheSendWithItsReason) {
  struct Case {
    // An empty turn is a server that stays silent: the first case ends in a timeout although its
    // ending is hangUp. The other two run out of turns while EHLO waits for its reply, so their
    // ending decides the reason.
    std::vector<std::string> turns;
    ScriptedPeer::Ending ending;
    const char* reason;
  };
  for (const Case& c :
       {Case{{"220 hi\r\n", ""},
             ScriptedPeer::Ending::hangUp,
             "timed out waiting for the reply to EHLO (server mail.example.org, port 587, after "
             "30 s)"},
        Case{{"220 hi\r\n"},
             ScriptedPeer::Ending::hangUp,
             "the server closed the connection (waiting for the reply to EHLO)"},
        Case{{"220 hi\r\n"},
             ScriptedPeer::Ending::reset,
             "connection lost: Connection reset by peer (waiting for the reply to EHLO)"}}) {
    ScriptedPeer peer(c.turns, c.ending);
    SmtpClient client(SmtpTimeouts{}, noTrace(), peer);
    TextSource message("Subject: hi\r\n\r\nbody\r\n");
    SendResult result = client.send(plainSettings(), envelopeTo({"b@example.org"}), message);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.kind, FailureKind::temporary) << c.reason;
  }
}

TEST(SmtpClient, AMessageIsInDoubtOnlyWhenItsEndLeftBeforeTheConnectionFailed) {
  // A text longer than the peer takes at a time, all of it sent when the client awaits the reply:
  // the peer resets the connection before taking the final "." or after it, then hangs up.
  struct Case {
    ScriptedPeer::Ending ending;
    bool inDoubt;
    const char* reason;
  };
  for (const Case& c : {
           Case{ScriptedPeer::Ending::reset, false,
                "connection lost while sending: Connection reset by peer (waiting for the reply to "
                "the message data)"},
           Case{ScriptedPeer::Ending::hangUp, true,
                "the server closed the connection (waiting for the reply to the message data); the "
                "server may have accepted the message"},
       }) {
    ScriptedPeer peer(
        {"220 mail.example.org ESMTP\r\n", "250-mail.example.org\r\n250 PIPELINING\r\n",
         "250 ok\r\n250 ok\r\n354 go\r\n"},
        c.ending, 4096, true);
    SmtpClient client(SmtpTimeouts{}, noTrace(), peer);
    // With its 17 bytes of header, the line's CRLF and the final ".", the text is 10022 bytes on
    // the wire, more than two takes of 4096.
    TextSource message("Subject: long\r\n\r\n" + std::string(10000, 'x') + "\r\n");
    SendResult result = client.send(plainSettings(), envelopeTo({"b@example.org"}), message);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.inDoubt, c.inDoubt) << result.reason;
    EXPECT_EQ(result.reason, c.reason);
    EXPECT_EQ(result.kind, FailureKind::temporary);
    // Ties the flag to what the peer really took: the message is in doubt exactly when its final
    // "." arrived.
    EXPECT_EQ(peer.received().ends_with("x\r\n.\r\n"), c.inDoubt);
  }
}

TEST(SmtpClient, AReplyThatCameBeforeTheEndOfTheMessageNeverAnswersIt) {
  // The peer takes 4096 bytes a wait and speaks while the text goes out: before its final "."
  // has left, whatever the upload does next.
  struct Case {
    // On the wire the texts are 6022 and 10022 bytes. After the first 4096, the shorter one needs
    // one more take and meets one early reply; the longer one needs two, so its second wait falls
    // on the silent turn and the sending times out.
    std::size_t length;  // of the text: 6000 bytes take one wait, 10000 two
    std::vector<std::string> during;
    int status;
    bool inDoubt;
    const char* reason;
  };
  for (const Case& c : {
           Case{10000,
                {"250 ok\r\n", ""},
                1,
                false,
                "timed out sending to the server (waiting for the reply to the message data)"},
           Case{6000,
                {"250 ok\r\n", "250 queued\r\n"},
                1,
                true,
                "protocol error: the server replied before the end of the message data; the "
                "server may have accepted the message"},
           Case{6000,
                {"552 5.3.4 too big\r\n", "250 queued\r\n"},
                552,
                true,
                "the server refused the message before its end: 552 5.3.4 too big; the server "
                "may have accepted the message"},
       }) {
    std::vector<std::string> turns{"220 mail.example.org ESMTP\r\n",
                                   "250-mail.example.org\r\n250 PIPELINING\r\n",
                                   "250 ok\r\n250 ok\r\n354 go\r\n"};
    // The replies played during the text come fourth in the script, so the first of them is turn 3
    // in the check below.
    turns.insert(turns.end(), c.during.begin(), c.during.end());
    ScriptedPeer peer(turns, ScriptedPeer::Ending::hangUp, 4096, true);
    SmtpClient client(SmtpTimeouts{}, noTrace(), peer);
    TextSource message("Subject: long\r\n\r\n" + std::string(c.length, 'x') + "\r\n");
    SendResult result = client.send(plainSettings(), envelopeTo({"b@example.org"}), message);
    EXPECT_EQ(result.status, c.status);
    // Even an early 552 leaves the message in doubt once the final "." has gone, since the server
    // may still have taken the whole text.
    EXPECT_EQ(result.inDoubt, c.inDoubt) << result.reason;
    EXPECT_EQ(result.reason, c.reason);
    const std::string& sent = peer.received();
    EXPECT_EQ(sent.ends_with("x\r\n.\r\n"), c.inDoubt);
    // The first reply to the text was played before its "." had left (if it ever did).
    ASSERT_GT(peer.heardBeforeTurn().size(), 3u);
    // When the "." never left, find() returns npos, the largest value, so the comparison holds for
    // that case too.
    EXPECT_LT(peer.heardBeforeTurn()[3], sent.find("x\r\n.\r\n"));
  }
}

TEST(SmtpClient, ALoginOnANewConnectionScreensWhatTheEarlierOneSent) {
  // The server refuses the token, hangs up on the renewed one, and on the new connection refuses
  // that, quoting the first token.
  class Renewal final : public TokenRenewal {
   public:
    bool renew(const std::string&, std::string* token, std::string*, FailureKind*) override {
      *token = "renewed-token-5678";
      return true;
    }
  } renewal;
  const std::string greeting = "220 mail.example.org ESMTP\r\n";
  const std::string ehlo = "250-mail.example.org\r\n250 AUTH XOAUTH2\r\n";
  // The first connection uses four turns: greeting, EHLO, the refusal that triggers renew(), and
  // the 421 that answers the renewed token. The remaining three belong to the second connection,
  // where sendAll has cleared tokenRenewal, so the 535 is final.
  ScriptedPeer peer({greeting, ehlo, "535 5.7.8 token expired\r\n", "421 4.7.0 closing\r\n",
                     greeting, ehlo, "535 5.7.8 first-token-1234 is no longer valid\r\n"});
  SmtpClient client(SmtpTimeouts{}, noTrace(), peer);
  ServerSettings settings = plainSettings();
  settings.authenticate = true;
  settings.userName = "a@example.org";
  settings.accessToken = "first-token-1234";
  settings.tokenRenewal = &renewal;
  TextSource message("Subject: hi\r\n\r\nbody\r\n");
  SendResult result = client.send(settings, envelopeTo({"b@example.org"}), message);
  EXPECT_EQ(peer.connections(), 2);
  EXPECT_EQ(result.status, 535);
  // The quoted token was sent only on the first connection, so the text is withheld only if that
  // connection's login mask was carried over to the second.
  EXPECT_EQ(result.reason,
            "login failed: 535 (the server's text is withheld: it quotes the login)");
}

// Hands out `messages` after the first and notes, in order, how each message was settled.
class Recorder final : public FollowingMessages {
 public:
  struct Message {
    Envelope envelope;
    TextSource text;
  };
  explicit Recorder(std::vector<Message>* messages) : messages_(*messages) {}
  // The pointers handed out lead into the caller's vector, which must not grow or move while
  // sendAll runs.
  bool next(const Envelope** envelope, MessageSource** message) override {
    if (next_ == messages_.size())
      return false;
    *envelope = &messages_[next_].envelope;
    *message = &messages_[next_++].text;
    return true;
  }
  // The prefix keeps the first message's result apart from the later ones, so one list shows the
  // order across both callbacks.
  void firstSettled(const SendResult& result) override { told_.push_back("first " + line(result)); }
  void settled(const SendResult& result) override { told_.push_back(line(result)); }
  const std::vector<std::string>& told() const { return told_; }

 private:
  static std::string line(const SendResult& result) {
    return std::to_string(result.status) + (result.reason.empty() ? "" : " " + result.reason);
  }
  std::vector<Message>& messages_;
  std::size_t next_ = 0;
  std::vector<std::string> told_;
};

TEST(SmtpClient, SettlesEveryMessageInTheOrderHandedOutEvenOneThatCannotGo) {
  // Each message that cannot go is handed out while the one before it still awaits the reply to
  // its text; it is settled after that one all the same.
  const std::string accepted = "250 queued\r\n";
  // One recipient per message, so an opening is three replies: MAIL, RCPT and DATA. Joined to "250
  // queued" they make one turn, because the next message's opening leaves in the flight that ends
  // the one before it.
  const std::string opening = "250 ok\r\n250 ok\r\n354 go\r\n";
  ScriptedPeer peer({"220 mail.example.org ESMTP\r\n", "250-mail.example.org\r\n250 PIPELINING\r\n",
                     opening, accepted + opening, accepted + opening, accepted});
  SmtpClient client(SmtpTimeouts{}, noTrace(), peer);
  TextSource first("Subject: one\r\n\r\n");
  std::vector<Recorder::Message> later;
  later.push_back({envelopeTo({"b@example.org"}), TextSource("Subject: two\r\n\r\n")});
  // The line break would turn the rest of this address into a command of its own, so the envelope
  // is rejected before anything of it is queued. The client then asks for the next message at
  // once, and "four" takes the place in the flight.
  later.push_back({envelopeTo({"c@example.org\r\nRSET"}), TextSource("Subject: three\r\n\r\n")});
  later.push_back({envelopeTo({"d@example.org"}), TextSource("Subject: four\r\n\r\n")});
  later.push_back({envelopeTo({""}), TextSource("Subject: five\r\n\r\n")});
  Recorder following(&later);
  SendResult result =
      client.sendAll(plainSettings(), envelopeTo({"a@example.org"}), first, following);
  EXPECT_EQ(result.status, 0) << result.reason;
  const char* unusable = "1 a recipient address is empty or contains a control character";
  // "three" is found unfit while "two" awaits its reply, yet is told after it; "five" likewise
  // waits for "four".
  EXPECT_EQ(following.told(), (std::vector<std::string>{"first 0", "0", unusable, "0", unusable}));
  EXPECT_EQ(peer.received().find("c@example.org"), std::string::npos);
}

}  // namespace
}  // namespace quillet
