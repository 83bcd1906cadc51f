/*
 * Runs the delivery code on entries written to a scratch directory, with a scripted transport, a
 * clock set by hand and a log kept in memory. A test stores entries with keep(), queues the
 * results the transport is to give, runs a send, a drop or a take-along, and then reads the
 * entries back to see their shelf, mark, attempts and reason. Messages beyond the queued results
 * succeed, so a test scripts only the results up to the last one that matters.
 */
#include "outbox/outbox_delivery.h"

#include <gtest/gtest.h>

#include <deque>

#include "mailapi/account_transport.h"
#include "mime/streamed_message.h"
#include "report/report_time.h"
#include "system/line_end.h"
#include "system/memory_file_system.h"
#include "system/scratch_directory.h"

namespace quillet {
namespace {

// Midday early in the month, so the month in the log's file name is the same in every time zone.
constexpr std::time_t kNow = 1772719629;  // 2026-03-05 14:07:09 UTC
constexpr std::time_t kDay = 24 * 60 * 60;

// Time stands still until a test assigns `reading`, which makes ages and log stamps exact to the
// second.
class SettableClock final : public Clock {
 public:
  std::time_t now() override { return reading; }
  std::time_t reading = kNow;
};

// Sets only the status, reason and kind. Tests that need inDoubt, beforeMessage or deliveredTo set
// them on the result afterwards.
SendResult failure(int status, FailureKind kind, std::string reason) {
  SendResult result(status, std::move(reason));
  result.kind = kind;
  return result;
}

// A transport that answers each message with the next scripted result (success when none is
// left), reading the whole text of each it takes, one send() per message as the default sendAll
// does: each call of sendAll is a connection.
class ScriptedTransport final : public MailTransport {
 public:
  SendResult send(const ServerSettings& settings, const Envelope& envelope,
                  MessageSource& message) override {
    // Copied out before the pop, which destroys the queued element.
    SendResult result = results.empty() ? SendResult() : results.front();
    if (!results.empty())
      results.pop_front();
    // The prefix tells which credential was in the settings; a token wins when both are there.
    logins.push_back(settings.accessToken.empty() ? "password " + settings.password
                                                  : "token " + settings.accessToken);
    recipients.push_back(envelope.recipients);
    // The message is left unread, as when a connection or sign-in fails, so the entry is never
    // marked as being handed over. The login is recorded all the same, but no text is.
    if (result.beforeMessage)
      return result;
    std::string text;
    std::string error;
    for (;;) {
      std::string_view chunk;
      // The first call is also where the entry's mark is written, so a mark that cannot be written
      // surfaces here as a local failure in place of the scripted result.
      if (!message.next(&chunk, &error))
        return failure(1, FailureKind::local, error);
      if (chunk.empty())
        break;
      // The text is still empty only at the first chunk, so the hook runs once per message, after
      // the mark was written and before the transport has answered.
      if (text.empty() && beforeText)
        beforeText();
      text += chunk;
    }
    texts.push_back(text);
    return result;
  }
  SendResult sendAll(const ServerSettings& settings, const Envelope& envelope,
                     MessageSource& message, FollowingMessages& following) override {
    // The base class then calls send() for each message in turn, so two entries sent in one group
    // count as one connection here.
    ++connections;
    return MailTransport::sendAll(settings, envelope, message, following);
  }

  std::deque<SendResult> results;
  std::vector<std::string> texts;
  std::vector<std::vector<std::string>> recipients;
  std::vector<std::string> logins;
  std::function<void()> beforeText;  // when the first bytes of a message are in hand
  int connections = 0;
};

// Gives the same answer for every account; a test changes `lookup` between runs to go from a valid
// token to a failed renewal.
class FixedTokens final : public AccessTokenSource {
 public:
  AccessTokenLookup accessTokenFor(const std::string&, const std::string& userName,
                                   Clock&) override {
    asked.push_back(userName);
    return lookup;
  }
  AccessTokenLookup renewedAccessTokenFor(const std::string&, const std::string&,
                                          const std::string&, Clock&) override {
    return lookup;
  }
  AccessTokenLookup lookup;
  std::vector<std::string> asked;
};

class OutboxDeliveryTest : public testing::Test {
 protected:
  // The folder has to be prepared before keep() can store anything in it. EXPECT is used because a
  // fatal assertion cannot return from a constructor.
  OutboxDeliveryTest() {
    std::string reason;
    EXPECT_TRUE(folder.prepare(&reason)) << reason;
  }

  // Stores an entry as a first failed send would leave it: one attempt, made at `created`, with a
  // connection error as its reason. A further failure therefore brings the attempts to 2.
  std::string keep(const std::string& user, const std::string& recipient, std::time_t created,
                   EntryMark mark = EntryMark::waiting) {
    OutboxEntry entry;
    entry.created = created;
    entry.settings.server = "smtp.example.org";
    entry.settings.port = "587";
    entry.settings.userName = user;
    // Derived from the user, because sendWaiting puts entries on one connection only when user
    // name and password both match. Entries of one user share a group and those of different users
    // do not.
    entry.settings.password = "pw-" + user;
    entry.envelope.mailFrom = user;
    entry.envelope.recipients = {recipient};
    entry.logged.from = user;
    entry.logged.to = recipient;
    entry.logged.subject = "to " + recipient;
    entry.logged.server = "smtp.example.org";
    entry.logged.port = "587";
    entry.state = {1, created, "connect: Connection refused", mark};
    StreamedMessage message("Subject: to " + recipient + "\r\n\r\nbody\r\n");
    std::string error;
    std::string id = folder.keep(entry, message, created, &error);
    EXPECT_FALSE(id.empty()) << error;
    return id;
  }

  // Takes no lock, so it can be called from inside a send, while the delivery holds the entry's
  // lock.
  OutboxEntry read(const std::string& id, Shelf shelf = Shelf::waiting) {
    OutboxEntry entry;
    std::size_t headerSize = 0;
    std::string reason;
    EXPECT_EQ(folder.read(id, shelf, &entry, &headerSize, &reason), OutboxFolder::ReadStatus::found)
        << reason;
    return entry;
  }

  std::vector<std::string> waitingIds() {
    std::vector<std::string> ids;
    std::string error;
    folder.ids(Shelf::waiting, &ids, &error);
    return ids;
  }

  std::vector<EntryOutcome::Kind> kinds(const std::vector<EntryOutcome>& outcomes) {
    std::vector<EntryOutcome::Kind> kinds;
    for (const EntryOutcome& outcome : outcomes)
      kinds.push_back(outcome.kind);
    return kinds;
  }

  // Null as long as no record was appended, which is how a test shows that nothing was logged as
  // sent.
  const std::string* log() { return logFiles.contents("quillet_2026-3.txt"); }

  // The order of these members matters: `folder` takes its path from `scratch`, and `delivery`
  // keeps references to the folder, the log files and the clock, so it is built last and destroyed
  // first.
  ScratchDirectory scratch;
  OutboxFolder folder{scratch.path("outbox")};
  MemoryFileSystem logFiles;
  SettableClock clock;
  ScriptedTransport transport;
  // Five days is the age limit the expiry tests count with.
  OutboxDelivery delivery{folder, 5, logFiles, clock};
};

using Kind = EntryOutcome::Kind;

// By age the order is a1, b, a2, but a2 joins the group that a1 opened and so goes out before b.
// Groups follow the age of their oldest entry.
TEST_F(OutboxDeliveryTest, OldestFirstOneConnectionPerAccountEachWithItsOwnLogRecord) {
  std::string b = keep("b@example.org", "ops@example.org", kNow - 30);
  std::string a1 = keep("a@example.org", "one@example.org", kNow - 60);
  std::string a2 = keep("a@example.org", "two@example.org", kNow - 10);
  // Moved on from the creation times, so that the log stamps below can only come from the moment
  // of sending.
  clock.reading = kNow + 60;
  std::vector<EntryOutcome> outcomes = delivery.sendWaiting(transport, {});
  EXPECT_EQ(kinds(outcomes), (std::vector<Kind>{Kind::sent, Kind::sent, Kind::sent}));
  EXPECT_EQ(outcomes[0].id, a1);
  EXPECT_EQ(outcomes[1].id, a2);
  EXPECT_EQ(outcomes[2].id, b);
  EXPECT_EQ(transport.connections, 2);
  EXPECT_EQ(transport.texts,
            (std::vector<std::string>{"Subject: to one@example.org\r\n\r\nbody\r\n",
                                      "Subject: to two@example.org\r\n\r\nbody\r\n",
                                      "Subject: to ops@example.org\r\n\r\nbody\r\n"}));
  EXPECT_EQ(transport.logins[0], "password pw-a@example.org");
  EXPECT_TRUE(waitingIds().empty());
  // Fatal, since the next check dereferences the pointer.
  ASSERT_NE(log(), nullptr);
  EXPECT_EQ(
      *log(),
      withLineEnds(
          "From: a@example.org\nto: one@example.org\nSubject: to one@example.org\n"
          "SMTP: smtp.example.org Port: 587\nMail sent successfully with return code 0\n\n"
          "-------------------- " +
              makeReportTime(kNow + 60).timeStamp +
              " quillet finished --------------------\n\n"
              "From: a@example.org\nto: two@example.org\nSubject: to two@example.org\n"
              "SMTP: smtp.example.org Port: 587\nMail sent successfully with return code 0\n\n"
              "-------------------- " +
              makeReportTime(kNow + 60).timeStamp +
              " quillet finished --------------------\n\n"
              "From: b@example.org\nto: ops@example.org\nSubject: to ops@example.org\n"
              "SMTP: smtp.example.org Port: 587\nMail sent successfully with return code 0\n\n"
              "-------------------- " +
              makeReportTime(kNow + 60).timeStamp + " quillet finished --------------------\n\n",
          platformLineEnd()));
}

// Runs each case through a fresh entry with two recipients and checks both the outcome returned
// and what was stored for it.
TEST_F(OutboxDeliveryTest, EachFailureIsSettledByItsKind) {
  SendResult inDoubt = failure(1, FailureKind::temporary, "lost after the final dot");
  // The doubt outweighs the kind: without this flag the same temporary failure would leave the
  // entry unmarked and free to be sent again.
  inDoubt.inDoubt = true;
  SendResult partly = failure(451, FailureKind::temporary, "451 later; delivered to 1 of 2");
  // One recipient already has the message, so only the other may stay in the entry; keeping both
  // would deliver to the first one twice.
  partly.deliveredTo = {"one@example.org"};
  struct Case {
    SendResult result;
    Kind kind;
    Shelf shelf;
    EntryMark mark;
    std::vector<std::string> recipients;
  };
  // Only refused and signIn move an entry to failed/. A tlsPolicy failure is neither, so it waits
  // like a temporary one, with its password kept.
  for (const Case& c : {
           Case{failure(451, FailureKind::temporary, "451 4.3.0 try later"),
                Kind::waiting,
                Shelf::waiting,
                EntryMark::waiting,
                {"one@example.org", "two@example.org"}},
           Case{inDoubt,
                Kind::inDoubt,
                Shelf::waiting,
                EntryMark::inDoubt,
                {"one@example.org", "two@example.org"}},
           Case{partly, Kind::waiting, Shelf::waiting, EntryMark::waiting, {"two@example.org"}},
           Case{failure(550, FailureKind::refused, "550 5.1.1 no such user"),
                Kind::failed,
                Shelf::failed,
                EntryMark::waiting,
                {"one@example.org", "two@example.org"}},
           Case{failure(535, FailureKind::signIn, "535 5.7.8 login failed"),
                Kind::failed,
                Shelf::failed,
                EntryMark::waiting,
                {"one@example.org", "two@example.org"}},
           Case{failure(1, FailureKind::tlsPolicy, "certificate expired"),
                Kind::waiting,
                Shelf::waiting,
                EntryMark::waiting,
                {"one@example.org", "two@example.org"}},
       }) {
    OutboxEntry entry;
    std::string id = keep("a@example.org", "one@example.org", kNow);
    {
      // Two recipients, so that a partial delivery can leave one.
      OutboxEntry two = read(id);
      two.envelope.recipients.push_back("two@example.org");
      std::string error;
      // Held for this block only. If it lasted until sendWaiting, the entry would be found locked
      // and come back as busy.
      FileLock held = folder.lock(id, &error);
      // Measured on the entry as stored, not on `two`, because rewrite() is given the size of the
      // header being replaced and `two` already has a recipient more.
      std::size_t headerSize = serializedEntryHeader(read(id)).size();
      ASSERT_TRUE(folder.rewrite(id, headerSize, two, Shelf::waiting, &error)) << error;
    }
    transport.results = {c.result};
    // Named by its ID, so the run touches this entry alone, whatever earlier cases left in the
    // folder.
    std::vector<EntryOutcome> outcomes = delivery.sendWaiting(transport, {id});
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].kind, c.kind) << c.result.reason;
    // An exact match also shows that the new state was written, since settle() appends a note to
    // the reason when it was not.
    EXPECT_EQ(outcomes[0].reason, c.result.reason);
    OutboxEntry settled = read(id, c.shelf);
    EXPECT_EQ(settled.state.attempts, 2);
    EXPECT_EQ(settled.state.lastReason, c.result.reason);
    EXPECT_EQ(settled.state.mark, c.mark) << c.result.reason;
    EXPECT_EQ(settled.envelope.recipients, c.recipients) << c.result.reason;
    // What will not be sent again keeps no password.
    EXPECT_EQ(settled.settings.password, c.shelf == Shelf::failed ? "" : "pw-a@example.org");
    std::string error;
    // Removal happens under the entry's lock, as it does in drop().
    FileLock held = folder.lock(id, &error);
    folder.remove(id, &error);
  }
  // No case had status 0, and settle() appends a record only for that.
  EXPECT_EQ(log(), nullptr);
}

TEST_F(OutboxDeliveryTest, TheMarkIsOnDiskBeforeTheFirstByteIsHandedOver) {
  std::string id = keep("a@example.org", "one@example.org", kNow);
  EntryMark seen = EntryMark::waiting;
  // Looks at the stored entry in the middle of the send, when the first chunk has been read but no
  // result has been given.
  transport.beforeText = [&] { seen = read(id).state.mark; };
  // A failure, because a sent entry would be removed and leave nothing to read for the last check.
  transport.results = {failure(451, FailureKind::temporary, "451 later")};
  delivery.sendWaiting(transport, {});
  EXPECT_EQ(seen, EntryMark::handingOver);
  EXPECT_EQ(read(id).state.mark, EntryMark::waiting);  // the failure was not in doubt
}

// Only one result is queued. Had a2 been tried by itself it would have succeeded, so its waiting
// outcome shows that it took over a1's failure, while b, in another group, still goes out.
TEST_F(OutboxDeliveryTest, AFailureBeforeAnyMessageIsThatOfTheWholeGroup) {
  std::string a1 = keep("a@example.org", "one@example.org", kNow - 60);
  std::string a2 = keep("a@example.org", "two@example.org", kNow - 30);
  std::string b = keep("b@example.org", "ops@example.org", kNow - 10);
  SendResult refused = failure(1, FailureKind::temporary, "connect: Connection refused");
  refused.beforeMessage = true;
  transport.results = {refused};
  std::vector<EntryOutcome> outcomes = delivery.sendWaiting(transport, {});
  EXPECT_EQ(kinds(outcomes), (std::vector<Kind>{Kind::waiting, Kind::waiting, Kind::sent}));
  EXPECT_EQ(transport.connections, 2);  // one for each account; a2 was not tried on its own
  // The attempt counts although a2's message was never opened: settle() adds one to the single
  // attempt that keep() recorded.
  EXPECT_EQ(read(a2).state.attempts, 2);
  EXPECT_EQ(read(a2).state.lastReason, "connect: Connection refused");
  EXPECT_EQ(read(a2).state.mark, EntryMark::waiting);
}

TEST_F(OutboxDeliveryTest, AFailureOfOneMessageGivesTheNextAConnectionOfItsOwn) {
  keep("a@example.org", "one@example.org", kNow - 60);
  keep("a@example.org", "two@example.org", kNow - 30);
  // Here beforeMessage is not set, so sendGroup does not spread the failure over the group but
  // starts again at the next entry, which meets the default success.
  transport.results = {failure(550, FailureKind::refused, "550 5.1.1 no such user")};
  std::vector<EntryOutcome> outcomes = delivery.sendWaiting(transport, {});
  EXPECT_EQ(kinds(outcomes), (std::vector<Kind>{Kind::failed, Kind::sent}));
  EXPECT_EQ(transport.connections, 2);
}

// Both marks are passed over alike: inDoubt is stored when the transport could not tell,
// handingOver is what remains when a run ends between the first byte and the answer.
TEST_F(OutboxDeliveryTest, WhatMayHaveBeenDeliveredGoesOnlyWhenNamed) {
  std::string doubtful = keep("a@example.org", "one@example.org", kNow, EntryMark::inDoubt);
  std::string died = keep("a@example.org", "two@example.org", kNow, EntryMark::handingOver);
  EXPECT_EQ(kinds(delivery.sendWaiting(transport, {})),
            (std::vector<Kind>{Kind::passedOver, Kind::passedOver}));
  EXPECT_TRUE(transport.texts.empty());
  // Naming the ID is the person's word that lifts the mark's protection, for sending here and for
  // dropping below.
  EXPECT_EQ(kinds(delivery.sendWaiting(transport, {died})), (std::vector<Kind>{Kind::sent}));
  EXPECT_EQ(delivery.drop(doubtful).kind, Kind::dropped);
  EXPECT_TRUE(waitingIds().empty());
  // The two are missing for different reasons: the first was dropped above, the second does not
  // have the form of an entry ID and is turned away before any lock is tried.
  EXPECT_EQ(kinds(delivery.sendWaiting(transport, {doubtful, "../../x"})),
            (std::vector<Kind>{Kind::missing, Kind::missing}));
}

TEST_F(OutboxDeliveryTest, AnEntryAnotherRunHoldsIsLeftToIt) {
  std::string id = keep("a@example.org", "one@example.org", kNow);
  std::string error;
  // Has to stay alive to the end of the test, as the lock is what makes both calls report busy.
  FileLock other = folder.lock(id, &error);
  EXPECT_EQ(kinds(delivery.sendWaiting(transport, {})), (std::vector<Kind>{Kind::busy}));
  EXPECT_EQ(delivery.drop(id).kind, Kind::busy);
  // Neither call may change or remove an entry whose lock it did not get.
  EXPECT_EQ(waitingIds(), std::vector<std::string>{id});
}

// Checks the limit to the second. Five days are 432000 seconds: an age of exactly 432000 expires,
// while 431999 is still sent.
TEST_F(OutboxDeliveryTest, WhatWaitedTooLongMovesToFailedUnsent) {
  std::string old = keep("a@example.org", "one@example.org", kNow - 5 * kDay);
  std::string young = keep("a@example.org", "two@example.org", kNow - 5 * kDay + 1);
  std::vector<EntryOutcome> outcomes = delivery.sendWaiting(transport, {});
  EXPECT_EQ(kinds(outcomes), (std::vector<Kind>{Kind::expired, Kind::sent}));
  OutboxEntry moved = read(old, Shelf::failed);
  // The earlier failure is carried along in the new reason, so the entry in failed/ still tells
  // why it was never delivered.
  EXPECT_EQ(moved.state.lastReason,
            "not sent within 5 days (QUILLET_OUTBOX_DAYS); the last try: connect: Connection "
            "refused");
  EXPECT_EQ(moved.settings.password, "");
  EXPECT_EQ(transport.texts.size(), 1u);
}

TEST_F(OutboxDeliveryTest, AStoredTokenSignsInInsteadOfTheKeptPassword) {
  keep("a@example.org", "one@example.org", kNow);
  keep("b@example.org", "two@example.org", kNow);
  FixedTokens tokens;
  tokens.lookup.status = AccessTokenLookup::Status::token;
  tokens.lookup.token = "access-1";
  // The account's way of sending, as a run's.
  AccountTransport account(transport, &tokens, clock);
  delivery.sendWaiting(account, {});
  // Two users make two groups, and both sign in with the token although each entry holds a
  // password.
  EXPECT_EQ(transport.logins, (std::vector<std::string>{"token access-1", "token access-1"}));

  // A renewal that fails for now is the failure of every message of the account, unsent.
  std::string id = keep("a@example.org", "three@example.org", kNow);
  tokens.lookup = {};
  tokens.lookup.status = AccessTokenLookup::Status::failed;
  tokens.lookup.reason = "cannot renew the sign-in token: the identity provider is busy";
  tokens.lookup.failureKind = FailureKind::temporary;
  std::vector<EntryOutcome> outcomes = delivery.sendWaiting(account, {});
  EXPECT_EQ(kinds(outcomes), (std::vector<Kind>{Kind::waiting}));
  EXPECT_EQ(read(id).state.lastReason, tokens.lookup.reason);
  // Still the two logins from before: the failed renewal stopped the third message ahead of the
  // wrapped transport, yet its entry was settled with the renewal's reason.
  EXPECT_EQ(transport.logins.size(), 2u);
}

// Of the five entries only two may go along: one belongs to another user, one is marked and one is
// too old. The oldest is stored last, so storing order plays no part.
TEST_F(OutboxDeliveryTest, ASendTakesAlongOnlyWhatWaitsForItsServerAndAccount) {
  std::string mine1 = keep("A@Example.org", "one@example.org", kNow - 60);
  std::string other = keep("b@example.org", "two@example.org", kNow - 50);
  std::string doubtful = keep("a@example.org", "three@example.org", kNow - 40, EntryMark::inDoubt);
  std::string mine2 = keep("a@example.org", "four@example.org", kNow - 30);
  std::string expired = keep("a@example.org", "five@example.org", kNow - 6 * kDay);

  ServerSettings settings;
  // Differs from the stored name in case and by a trailing dot, as the user name of mine1 differs
  // in case; accounts are compared by accountKey, which evens this out. No password is set,
  // because taking along, unlike grouping in sendWaiting, does not compare passwords.
  settings.server = "SMTP.example.org.";
  settings.port = "587";
  settings.userName = "a@example.org";
  std::unique_ptr<TakeAlong> along = delivery.takeAlong(settings);
  Envelope own;
  own.mailFrom = "a@example.org";
  own.recipients = {"own@example.org"};
  StreamedMessage message("Subject: own\r\n\r\nbody\r\n");
  // In order: the run's own message, mine1 and mine2.
  transport.results = {SendResult(), SendResult(),
                       failure(452, FailureKind::temporary, "452 4.2.2 mailbox full")};
  EXPECT_EQ(transport.sendAll(settings, own, message, *along).status, 0);
  // The run's own message is not among these outcomes. The expired entry comes first because it is
  // the oldest, and it was moved without using up a scripted result.
  EXPECT_EQ(kinds(along->outcomes()),
            (std::vector<Kind>{Kind::expired, Kind::sent, Kind::waiting}));
  EXPECT_EQ(along->outcomes()[1].id, mine1);
  EXPECT_EQ(along->outcomes()[2].id, mine2);
  EXPECT_EQ(along->problem(), "");
  // The other user's entry and the marked one were skipped without an outcome and stay as they
  // were; mine2 stays because its failure may pass.
  EXPECT_EQ(waitingIds(), (std::vector<std::string>{other, doubtful, mine2}));
  EXPECT_EQ(read(mine2).state.lastReason, "452 4.2.2 mailbox full");
}

// Decides whether a fresh failure enters the outbox at all, which is stricter than settling: a
// tlsPolicy failure is not kept here, though an entry already in the outbox goes on waiting after
// one.
TEST(OutboxKeeping, OnlyAFailureThatMayPassIsKept) {
  EXPECT_TRUE(worthKeeping(failure(421, FailureKind::temporary, "421 try later")));
  EXPECT_FALSE(worthKeeping(SendResult()));
  for (FailureKind kind :
       {FailureKind::refused, FailureKind::signIn, FailureKind::tlsPolicy, FailureKind::unknownHost,
        FailureKind::protocol, FailureKind::badMessage, FailureKind::local})
    EXPECT_FALSE(worthKeeping(failure(1, kind, "x")));
}

}  // namespace
}  // namespace quillet
