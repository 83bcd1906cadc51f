#include "submission/submission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <sstream>

#include "system/fixed_clock.h"
#include "system/memory_file_system.h"

namespace quillet {
namespace {

// Stands in for the SMTP client: keeps what it was handed, and what the console showed at the
// moment of the send.
class RecordingTransport final : public MailTransport {
 public:
  explicit RecordingTransport(const std::ostringstream& console) : console_(console) {}

  SendResult send(const ServerSettings& settings, const Envelope& envelope,
                  MessageSource& message) override {
    ++calls;
    consoleAtSend = console_.str();
    this->settings = settings;
    this->envelope = envelope;
    std::string_view chunk;
    std::string error;
    while (message.next(&chunk, &error) && !chunk.empty())
      text.append(chunk);
    return result;
  }

  SendResult result;
  int calls = 0;
  std::string consoleAtSend;
  ServerSettings settings;
  Envelope envelope;
  std::string text;

 private:
  const std::ostringstream& console_;
};

class SubmissionTest : public testing::Test {
 protected:
  SubmissionTest() {
    files.setCurrentDirectory("/home/ops");
    state.options.server = "relay.example.com";
    state.options.port = "2525";
    state.options.from = "sender@example.com";
    state.options.to = "rcpt@example.com";
    state.options.subject = "Nightly totals";
    state.options.bodyText = "See the totals.";
    state.options.password = "Pa55-w0rd!";
  }

  void submit() { submitMessage(state, transport, files, clock, console, warnings, &reason); }

  MemoryFileSystem files;
  FixedClock clock;
  std::ostringstream console;
  std::ostringstream warnings;
  RecordingTransport transport{console};
  RunState state;
  std::string reason = "left from before";
};

TEST_F(SubmissionTest, PrintsTheProgressLineBeforeTheSend) {
  submit();
  ASSERT_EQ(transport.calls, 1);
  EXPECT_EQ(transport.consoleAtSend, "Mail Sending .....\n");
  EXPECT_EQ(console.str(), "Mail Sending .....\n");
}

TEST_F(SubmissionTest, SuccessfulSendLeavesResultZeroAndNoReason) {
  submit();
  EXPECT_EQ(state.submissionResult, 0);
  EXPECT_EQ(reason, "");
}

TEST_F(SubmissionTest, TransportGetsTheMappedSettingsAndTheEnvelope) {
  state.options.userName = "";
  state.options.auth = "true";
  state.options.ssl = "0";
  state.options.cc = "copy@example.com";
  state.options.bcc = "blind@example.com";
  submit();
  ASSERT_EQ(transport.calls, 1);
  EXPECT_EQ(transport.settings.server, "relay.example.com");
  EXPECT_EQ(transport.settings.port, "2525");
  EXPECT_FALSE(transport.settings.authenticate);
  EXPECT_FALSE(transport.settings.useSsl);
  EXPECT_EQ(transport.settings.sendUsing, 2);
  EXPECT_EQ(transport.settings.userName, "sender@example.com");
  EXPECT_EQ(transport.settings.senderAddress, "sender@example.com");
  EXPECT_EQ(transport.settings.password, "Pa55-w0rd!");
  EXPECT_EQ(transport.envelope.mailFrom, "sender@example.com");
  EXPECT_EQ(
      transport.envelope.recipients,
      (std::vector<std::string>{"rcpt@example.com", "copy@example.com", "blind@example.com"}));
  EXPECT_EQ(transport.text.find("Pa55-w0rd!"), std::string::npos);
}

TEST_F(SubmissionTest, UserNameAloneBecomesTheSender) {
  state.options.from = "";
  state.options.userName = "acct@example.com";
  submit();
  EXPECT_EQ(state.options.from, "acct@example.com");
  EXPECT_EQ(transport.envelope.mailFrom, "acct@example.com");
}

TEST_F(SubmissionTest, FoundAttachmentTravelsWithTheMessage) {
  files.addFile("totals.csv", "region,total\nnorth,12\n");
  files.addFile("/home/ops/totals.csv", "region,total\nnorth,12\n");
  state.options.attachmentGiven = true;
  state.options.attachment = "totals.csv";
  submit();
  EXPECT_EQ(state.options.attachment, "/home/ops/totals.csv");
  EXPECT_EQ(state.attachmentSize, 22u);
  EXPECT_NE(transport.text.find("totals.csv"), std::string::npos);
}

struct FailureCase {
  int status;
  std::string reason;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.status << " \"" << c.reason << '"';
}

class TransportFailure : public SubmissionTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(TransportFailure, StatusAndReasonComeBack) {
  transport.result = {GetParam().status, GetParam().reason};
  submit();
  EXPECT_EQ(state.submissionResult, GetParam().status);
  EXPECT_FALSE(reason.empty());
  if (!GetParam().reason.empty()) {
    EXPECT_EQ(reason, GetParam().reason);
  }
}

INSTANTIATE_TEST_SUITE_P(Results, TransportFailure,
                         testing::Values(FailureCase{1, "connection refused"},
                                         FailureCase{535, "535 5.7.8 authentication failed"},
                                         FailureCase{-1, "timed out"}, FailureCase{7, ""}));

TEST_F(SubmissionTest, MultiLineReasonBecomesOneLine) {
  transport.result = {554, "554-5.7.1 refused\r\n554 5.7.1 see the policy\n"};
  submit();
  EXPECT_EQ(reason, "554-5.7.1 refused  554 5.7.1 see the policy ");
}

class RefusedMessage : public SubmissionTest,
                       public testing::WithParamInterface<std::pair<std::string, std::string>> {};

TEST_P(RefusedMessage, NeverReachesTheServerAndCountsAsFailure) {
  state.options.from = GetParam().first;
  state.options.to = GetParam().second;
  submit();
  EXPECT_EQ(transport.calls, 0);
  EXPECT_NE(state.submissionResult, 0);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(reason.find("Pa55-w0rd!"), std::string::npos);
  EXPECT_EQ(console.str(), "Mail Sending .....\n");
}

INSTANTIATE_TEST_SUITE_P(
    Options, RefusedMessage,
    testing::Values(std::make_pair(std::string(""), std::string("rcpt@example.com")),
                    std::make_pair(std::string("sender@example.com"), std::string("")),
                    std::make_pair(std::string("sender@example.com"),
                                   std::string("rcpt@example.com\r\nRCPT TO:<x@evil>"))));

// A preview destination that keeps what it was given, and can be told to fail.
class CapturedFile final : public WritableFile {
 public:
  bool write(std::string_view data, std::string* error) override {
    if (failWrites) {
      *error = "No space left on device";
      return false;
    }
    text.append(data);
    return true;
  }
  bool commit(std::string*) override {
    ++commits;
    return true;
  }
  std::string text;
  int commits = 0;
  bool failWrites = false;
};

// The Message-ID and the MIME boundaries are drawn anew for each message; everything else must
// match byte for byte.
std::string withoutRandomTokens(std::string text) {
  for (std::string_view mark : {"Message-ID: <", "=_"}) {
    for (std::size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + 1)) {
      std::size_t start = at + mark.size();
      if (text.size() - start >= 32 && std::all_of(text.begin() + start, text.begin() + start + 32,
                                                   [](char c) { return std::isalnum(c) != 0; }))
        text.replace(start, 32, "<token>");
    }
  }
  return text;
}

class PreviewTest : public SubmissionTest {
 protected:
  PreviewTest() { state.preview.emplace().destination = "out.eml"; }
  void preview() { previewMessage(state, files, clock, output, warnings, &reason); }
  CapturedFile output;
};

TEST_F(PreviewTest, WritesWhatTheSendWouldHandOverAndSendsNothing) {
  files.addFile("totals.csv", "region,total\nnorth,12\n");
  files.addFile("/home/ops/totals.csv", "region,total\nnorth,12\n");
  state.options.attachmentGiven = true;
  state.options.attachment = "totals.csv";
  state.options.bcc = "blind@example.com";
  RunState sent = state;
  sent.preview.reset();

  preview();
  ASSERT_TRUE(state.preview->written) << reason;
  EXPECT_EQ(reason, "");
  EXPECT_EQ(output.commits, 1);
  EXPECT_EQ(console.str(), "");
  EXPECT_EQ(transport.calls, 0);
  EXPECT_EQ(state.preview->envelopeFrom, "sender@example.com");
  EXPECT_EQ(state.preview->envelopeTo,
            (std::vector<std::string>{"rcpt@example.com", "blind@example.com"}));
  EXPECT_EQ(state.options.attachment, "/home/ops/totals.csv");
  EXPECT_EQ(state.attachmentSize, 22u);

  submitMessage(sent, transport, files, clock, console, warnings, &reason);
  ASSERT_EQ(transport.calls, 1);
  EXPECT_NE(output.text.find("filename=\"totals.csv\""), std::string::npos) << output.text;
  EXPECT_EQ(withoutRandomTokens(output.text), withoutRandomTokens(transport.text));
  EXPECT_NE(output.text.find("Message-ID: <"), std::string::npos);
}

TEST_F(PreviewTest, RefusedMessageWritesNothing) {
  state.options.to = "";
  preview();
  EXPECT_FALSE(state.preview->written);
  EXPECT_FALSE(reason.empty());
  EXPECT_EQ(output.text, "");
  EXPECT_EQ(output.commits, 0);
}

// Whatever was written of it, a preview cut short is never committed: the file it replaces stays.
TEST_F(PreviewTest, AttachmentThatBreaksOffWhileReadIsAFailureAndNothingIsCommitted) {
  files.addFileThatBreaksOff("totals.txt", std::string(10000, 'x'));
  files.addFileThatBreaksOff("/home/ops/totals.txt", std::string(10000, 'x'));
  state.options.attachmentGiven = true;
  state.options.attachment = "totals.txt";
  preview();
  EXPECT_FALSE(state.preview->written);
  EXPECT_EQ(state.failureKind, FailureKind::local);
  EXPECT_EQ(reason, "cannot read the attachment [/home/ops/totals.txt]: Input/output error");
  EXPECT_EQ(output.commits, 0);
}

TEST_F(PreviewTest, OutputThatCannotBeWrittenIsAFailureNamingIt) {
  output.failWrites = true;
  preview();
  EXPECT_FALSE(state.preview->written);
  EXPECT_EQ(reason, "cannot write the preview to [out.eml]: No space left on device");
  EXPECT_EQ(output.commits, 0);
}

}  // namespace
}  // namespace quillet
