/*
 * Checks the text form of an outbox entry's header and of its delivery state in both directions:
 * what is written must be read back unchanged, and a damaged or foreign text must be refused with
 * one exact message. The tests share sampleEntry(), whose values are chosen to be awkward to
 * store. The refusal test starts from its serialized header and spoils one spot at a time, so the
 * sample's values and the patterns in that table have to change together.
 */
#include "outbox/outbox_entry.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

// The refusal test looks for these values in the serialized text, such as "port 587", "attempts 1"
// and "message-size 1234". The lines "ssl 1" and "mark waiting" it also looks for come from the
// defaults of the structs, since neither is set here.
OutboxEntry sampleEntry() {
  OutboxEntry entry;
  entry.created = 1772719629;
  entry.settings.server = "smtp.example.org";
  entry.settings.port = "587";
  entry.settings.userName = "reports@example.org";
  entry.settings.senderAddress = "reports@example.org";
  // Windows-1252 bytes, a percent sign, a line break: every byte must come back as it was.
  entry.settings.password = "p\xe4ss%20w\r\nrd";
  entry.envelope.mailFrom = "reports@example.org";
  entry.envelope.recipients = {"ops@example.org", "audit@example.org", "hidden@example.org"};
  // What a mail API needs in front of the message to reach the Bcc recipients.
  entry.envelope.bccField = "Bcc: hidden@example.org,\r\n bcc2@example.org\r\n";
  entry.logged.from = "Reports <reports@example.org>";
  entry.logged.to = "ops@example.org; audit@example.org";
  entry.logged.subject = "Nightly totals \xe9t\xe9";
  entry.logged.server = "smtp.example.org";
  entry.logged.port = "587";
  entry.logged.attachmentGiven = true;
  entry.logged.attachment = "/home/ops/totals.csv";
  entry.logged.attachmentSize = 2048;
  entry.messageSize = 1234;
  entry.state.attempts = 1;
  entry.state.lastAttempt = 1772719629;
  entry.state.lastReason = "connect: 192.0.2.25 port 587: Connection refused";
  return entry;
}

TEST(OutboxEntry, EveryByteComesBack) {
  OutboxEntry entry = sampleEntry();
  std::string header = serializedEntryHeader(entry);
  // The empty line is the mark by which a reader finds where the header stops and the message
  // begins.
  ASSERT_TRUE(header.ends_with("\n\n"));
  // The message follows the header; the reader stops at the header's end.
  std::size_t headerSize = 0;
  std::string problem;
  std::optional<OutboxEntry> read =
      parsedEntryHeader(header + "From: x\r\n\r\nbody\r\n", &headerSize, &problem);
  ASSERT_TRUE(read) << problem;
  // The message text appended above must not be counted: this size is later the offset at which
  // the message starts in the file.
  EXPECT_EQ(headerSize, header.size());
  // Comparing the two serialized texts also covers the fields that are not compared one by one
  // below.
  EXPECT_EQ(serializedEntryHeader(*read), header);
  EXPECT_EQ(read->settings.password, entry.settings.password);
  EXPECT_EQ(read->logged.subject, entry.logged.subject);
  EXPECT_EQ(read->envelope.recipients, entry.envelope.recipients);
  EXPECT_EQ(read->envelope.bccField, entry.envelope.bccField);
  EXPECT_EQ(read->logged.attachmentSize, std::optional<std::uint64_t>(2048));
  // Nothing of a value can break its line.
  EXPECT_EQ(header.find("\r"), std::string::npos);

  // An unknown size must stay apart from a size of 0: it has to come back as an empty optional,
  // though attachmentGiven is still true.
  entry.logged.attachmentSize.reset();
  read = parsedEntryHeader(serializedEntryHeader(entry), &headerSize, &problem);
  ASSERT_TRUE(read) << problem;
  EXPECT_FALSE(read->logged.attachmentSize);
}

TEST(OutboxEntry, StateFilesComeBackAndNothingElseIsTakenForOne) {
  EntryState state;
  state.attempts = 3;
  state.lastAttempt = 1772720000;
  state.lastReason = "451 4.3.0 try later";
  // A mark other than the "waiting" of a fresh entry, so that a reader which dropped the mark
  // would fail the comparison below.
  state.mark = EntryMark::inDoubt;
  std::string problem;
  std::optional<EntryState> read = parsedEntryState(serializedEntryState(state), &problem);
  ASSERT_TRUE(read) << problem;
  EXPECT_EQ(serializedEntryState(*read), serializedEntryState(state));
  // A header also carries attempts, a last reason and a mark, yet it must not pass for a state
  // file.
  EXPECT_FALSE(parsedEntryState(serializedEntryHeader(sampleEntry()), &problem));
  // One character after the end is enough for a refusal, so a state text has to match to its last
  // byte.
  EXPECT_FALSE(parsedEntryState(serializedEntryState(state) + "x", &problem));
}

TEST(OutboxEntry, AnythingButAWholeHeaderOfOursIsRefused) {
  std::string good = serializedEntryHeader(sampleEntry());
  // Replaces the first match in a fresh copy of the good header, so the cases do not affect each
  // other. The line breaks in the patterns tie a match to the start of a line. A pattern that no
  // longer occurs fails the expectation instead of quietly testing an unchanged header.
  auto replaced = [&](std::string_view from, std::string_view to) {
    std::string text = good;
    std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return text.replace(at, from.size(), to);
  };
  struct Case {
    std::string text;
    std::string problem;
  };
  // The cases go from the frame of the header (first line, closing empty line) to single fields
  // and then to damaged lines. Escapes count by what they decode to: "server %0Asmtp" is a
  // well-formed line, but its value holds a line break and is refused as a server. In "password
  // %4" the next character is the "p" of the password, so "%4p" is no escape and the line itself
  // is damaged. A Bcc field may continue on a line that starts with a space, as bcc2 does, while
  // "X-Injected" starts a new field.
  for (const Case& c : {
           Case{"", "it is not an outbox file of this version of quillet"},
           Case{replaced("quillet-outbox 1", "quillet-outbox 2"),
                "it is not an outbox file of this version of quillet"},
           Case{good.substr(0, good.size() - 1), "its header has no end"},
           Case{replaced("\nport 587\n", "\n"), "its field port is missing"},
           Case{replaced("\nport 587\n", "\nport 587\nport 25\n"),
                "a field of its header is there twice"},
           Case{replaced("\nssl 1\n", "\nssl yes\n"), "its field ssl is not usable"},
           Case{replaced("\nattempts 1\n", "\nattempts -1\n"), "its field attempts is not usable"},
           Case{replaced("\nmessage-size 1234\n", "\nmessage-size 12x\n"),
                "its field message-size is not usable"},
           Case{replaced("\nmark waiting\n", "\nmark sent\n"), "its field mark is not usable"},
           Case{replaced("\nserver smtp", "\nserver %0Asmtp"), "its server is not usable"},
           Case{replaced("\nrcpt audit@", "\nrcpt %0D%0AQUIT@"), "its envelope is not usable"},
           Case{
               replaced("\nrcpt ops@example.org\nrcpt audit@example.org\nrcpt hidden@example.org\n",
                        "\n"),
               "its envelope is not usable"},
           // The Bcc field goes in front of the message: it must not bring a field of its own.
           Case{replaced("\nbcc-field Bcc: hidden@example.org,%0D%0A bcc2",
                         "\nbcc-field Bcc: hidden@example.org,%0D%0AX-Injected: 1%0D%0A bcc2"),
                "its envelope is not usable"},
           Case{replaced("\nbcc-field Bcc:", "\nbcc-field Subject:"), "its envelope is not usable"},
           Case{replaced("\nuser ", "\nuser%"), "a line of its header is damaged"},
           Case{replaced("\npassword ", "\npassword %4"), "a line of its header is damaged"},
           Case{replaced("\nmark waiting\n", "\nmark waiting\nextra 1\n"),
                "its field extra is not known"},
           Case{replaced("\nmark waiting\n", "\nmark waiting\n\x1b[2Jx 1\n"),
                "a line of its header is damaged"},
           Case{replaced("\nlast-reason connect", "\nlast-reason a%0Aconnect"),
                "its field last-reason is not usable"},
       }) {
    std::size_t headerSize = 0;
    std::string problem;
    EXPECT_FALSE(parsedEntryHeader(c.text, &headerSize, &problem)) << c.text;
    // The exact text matters, since OutboxFolder::read() puts it into the reason it gives.
    EXPECT_EQ(problem, c.problem) << c.text;
  }
}

}  // namespace
}  // namespace quillet
