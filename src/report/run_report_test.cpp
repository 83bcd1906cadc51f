#include "report/run_report.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "system/fixed_clock.h"
#include "system/line_end.h"
#include "system/memory_file_system.h"

namespace quillet {
namespace {

// A record as its text reads: the file holds it with the platform's line ends (CR LF on Windows).
std::string asRecordText(const std::string& written) {
  std::string text;
  for (std::size_t at = 0; at < written.size();) {
    if (written.compare(at, platformLineEnd().size(), platformLineEnd()) == 0) {
      text += '\n';
      at += platformLineEnd().size();
    } else {
      text += written[at++];
    }
  }
  return text;
}

// A file system in memory that also keeps every append as it was made.
class AppendRecorder final : public FileSystem {
 public:
  FileStatus stat(const std::string& path) override { return files.stat(path); }
  std::unique_ptr<ReadableFile> openForReading(const std::string& path,
                                               std::string* error) override {
    return files.openForReading(path, error);
  }
  FileInFolder openInFolder(const std::string& folder, std::string_view name) override {
    return files.openInFolder(folder, name);
  }
  std::unique_ptr<WritableFile> createReplacement(const std::string& path,
                                                  std::string* error) override {
    return files.createReplacement(path, error);
  }
  bool appendToFile(const std::string& path, std::string_view data, std::string* error) override {
    appends.emplace_back(path, std::string(data));
    return files.appendToFile(path, data, error);
  }
  std::string currentDirectory() override { return files.currentDirectory(); }

  MemoryFileSystem files;
  std::vector<std::pair<std::string, std::string>> appends;
};

const char* const closingLine =
    "\n-------------------- 2024-03-05 14:07:09 quillet finished --------------------\n\n";

class RunReportTest : public testing::Test {
 protected:
  RunReportTest() {
    MailOptions& options = state.options;
    options.from = "sender-one";
    options.to = "recipient-list";
    options.subject = "Nightly totals";
    options.server = "relay-host";
    options.port = "587";
    options.password = "Secret-Pass-9";
  }

  void report() { writeRunReport(state, files, clock, console); }
  std::string log() {
    const std::string* text = files.files.contents("quillet_2024-3.txt");
    return text ? asRecordText(*text) : "<no log file>";
  }

  RunState state;
  AppendRecorder files;
  FixedClock clock{localCalendarTime(2024, 3, 5, 14, 7, 9)};
  std::ostringstream console;
};

TEST_F(RunReportTest, WorkedExample) {
  state.options.attachmentGiven = true;
  state.options.attachment = "/srv/reports/totals.csv";
  state.attachmentSize = 2048;
  report();
  EXPECT_EQ(console.str(),
            "\n"
            "From: [sender-one] \n"
            "to: [recipient-list]\n"
            "Subject: [Nightly totals]\n"
            "SMTP: [relay-host] Port: [587]\n"
            "Attachment: [/srv/reports/totals.csv] size [2048 bytes]\n"
            "\n"
            "Mail sent successfully with return code 0\n");
  std::string record = std::string(
                           "From: sender-one\n"
                           "to: recipient-list\n"
                           "Subject: Nightly totals\n"
                           "SMTP: relay-host Port: 587\n"
                           "Attachment: /srv/reports/totals.csv size 2048 bytes\n"
                           "Mail sent successfully with return code 0\n") +
                       closingLine;
  EXPECT_EQ(log(), record);
  ASSERT_EQ(files.appends.size(), 1u);
  // Each line end of the record is the platform's, the console's stay as they are.
  EXPECT_EQ(files.appends[0].second, withLineEnds(record, platformLineEnd()));
  EXPECT_EQ(files.appends[0].first, "quillet_2024-3.txt");
  EXPECT_EQ(clock.readings, 1);
}

TEST_F(RunReportTest, OptionsFileLineOnTheConsoleOnly) {
  state.options.inputFileGiven = true;
  state.options.inputFile = "nightly opts.txt.encrypt";
  report();
  EXPECT_EQ(console.str(),
            "\nInput from file nightly opts.txt.encrypt\n"
            "\nFrom: [sender-one] \nto: [recipient-list]\nSubject: [Nightly totals]\n"
            "SMTP: [relay-host] Port: [587]\nAtatachment: [None]\n\n"
            "Mail sent successfully with return code 0\n");
  EXPECT_EQ(log(), std::string("From: sender-one\nto: recipient-list\nSubject: Nightly totals\n"
                               "SMTP: relay-host Port: 587\n"
                               "Mail sent successfully with return code 0\n") +
                       closingLine);
}

TEST_F(RunReportTest, CopyAndReplyLinesInTheirOrder) {
  state.options.cc = "c1@x, c2@x";
  state.options.bcc = "b@x";
  state.options.replyTo = "r@x";
  report();
  EXPECT_EQ(console.str(),
            "\nFrom: [sender-one] \nto: [recipient-list]\ncc: [c1@x, c2@x]\nbcc: [b@x]\n"
            "ReplyTo: [r@x]\nSubject: [Nightly totals]\nSMTP: [relay-host] Port: [587]\n"
            "Atatachment: [None]\n\nMail sent successfully with return code 0\n");
  EXPECT_EQ(log(), std::string("From: sender-one\nto: recipient-list\ncc: c1@x, c2@x\nbcc: b@x\n"
                               "ReplyTo: r@x\nSubject: Nightly totals\n"
                               "SMTP: relay-host Port: 587\n"
                               "Mail sent successfully with return code 0\n") +
                       closingLine);
}

struct CopyCase {
  const char* what;
  std::string MailOptions::*field;
  std::string consoleLine;  // between the recipient and the subject
  std::string logLine;
};

void PrintTo(const CopyCase& c, std::ostream* os) {
  *os << c.what;
}

class CopyLineAlone : public RunReportTest, public testing::WithParamInterface<CopyCase> {};

TEST_P(CopyLineAlone, OnlyTheSetLineAppears) {
  state.options.*GetParam().field = "x@example.org";
  report();
  EXPECT_EQ(console.str(),
            "\nFrom: [sender-one] \nto: [recipient-list]" + GetParam().consoleLine +
                "\nSubject: [Nightly totals]\nSMTP: [relay-host] Port: [587]\n"
                "Atatachment: [None]\n\nMail sent successfully with return code 0\n");
  EXPECT_EQ(log(), "From: sender-one\nto: recipient-list\n" + GetParam().logLine +
                       "Subject: Nightly totals\nSMTP: relay-host Port: 587\n"
                       "Mail sent successfully with return code 0\n" +
                       closingLine);
}

INSTANTIATE_TEST_SUITE_P(Lines, CopyLineAlone,
                         testing::Values(CopyCase{"cc", &MailOptions::cc, "\ncc: [x@example.org]",
                                                  "cc: x@example.org\n"},
                                         CopyCase{"bcc", &MailOptions::bcc,
                                                  "\nbcc: [x@example.org]", "bcc: x@example.org\n"},
                                         CopyCase{"reply", &MailOptions::replyTo,
                                                  "\nReplyTo: [x@example.org]",
                                                  "ReplyTo: x@example.org\n"}));

TEST_F(RunReportTest, EmptyValuesGiveEmptyBracketsAndBareLabels) {
  state.options = MailOptions{};
  report();
  EXPECT_EQ(console.str(),
            "\nFrom: [] \nto: []\nSubject: []\nSMTP: [] Port: []\nAtatachment: [None]\n\n"
            "Mail sent successfully with return code 0\n");
  EXPECT_EQ(log(), std::string("From: \nto: \nSubject: \nSMTP:  Port: \n"
                               "Mail sent successfully with return code 0\n") +
                       closingLine);
}

struct AttachmentCase {
  const char* what;
  bool given;
  bool found;
  std::optional<std::uint64_t> size;
  std::string attachment;
  std::string consoleLine;
  std::string logLine;
};

void PrintTo(const AttachmentCase& c, std::ostream* os) {
  *os << c.what;
}

class AttachmentLines : public RunReportTest, public testing::WithParamInterface<AttachmentCase> {};

TEST_P(AttachmentLines, OneLineForTheAttachment) {
  const AttachmentCase& c = GetParam();
  state.options.attachmentGiven = c.given;
  state.options.attachment = c.attachment;
  state.attachmentFound = c.found;
  state.attachmentSize = c.size;
  report();
  EXPECT_EQ(console.str(),
            "\nFrom: [sender-one] \nto: [recipient-list]\n"
            "Subject: [Nightly totals]\nSMTP: [relay-host] Port: [587]\n" +
                c.consoleLine + "Mail sent successfully with return code 0\n")
      << c.what;
  EXPECT_EQ(log(),
            "From: sender-one\nto: recipient-list\nSubject: Nightly totals\n"
            "SMTP: relay-host Port: 587\n" +
                c.logLine + "Mail sent successfully with return code 0\n" + closingLine)
      << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AttachmentLines,
    testing::Values(
        AttachmentCase{"found", true, true, 2048, "/home/ops/totals.csv",
                       "Attachment: [/home/ops/totals.csv] size [2048 bytes]\n\n",
                       "Attachment: /home/ops/totals.csv size 2048 bytes\n"},
        AttachmentCase{"found, above 4 GiB", true, true, 5'000'000'000ull, "/d/big.iso",
                       "Attachment: [/d/big.iso] size [5000000000 bytes]\n\n",
                       "Attachment: /d/big.iso size 5000000000 bytes\n"},
        AttachmentCase{"found, empty file", true, true, 0, "/d/empty",
                       "Attachment: [/d/empty] size [0 bytes]\n\n",
                       "Attachment: /d/empty size 0 bytes\n"},
        AttachmentCase{"not found", true, false, std::nullopt, "totals.csv !!Not Foud!!",
                       "Attachment: [totals.csv !!Not Foud!!]\n\n",
                       "Attachment: totals.csv !!Not Foud!!\n"},
        AttachmentCase{"given empty: nothing attached, no size", true, true, std::nullopt, "",
                       "Attachment: [] size [0 bytes]\n\n", "Attachment:  size 0 bytes\n"},
        AttachmentCase{"not given", false, true, std::nullopt, "", "Atatachment: [None]\n\n", ""}));

class FailureLine : public RunReportTest, public testing::WithParamInterface<int> {};

TEST_P(FailureLine, EveryNonZeroResultIsAFailure) {
  state.submissionResult = GetParam();
  report();
  EXPECT_TRUE(console.str().ends_with("Atatachment: [None]\n\nMail sent failure\n"))
      << console.str();
  EXPECT_EQ(log(), std::string("From: sender-one\nto: recipient-list\nSubject: Nightly totals\n"
                               "SMTP: relay-host Port: 587\nMail sent failure\n") +
                       closingLine);
}

INSTANTIATE_TEST_SUITE_P(Results, FailureLine, testing::Values(1, -1, 535, INT32_MIN, INT32_MAX));

TEST_F(RunReportTest, PasswordIsNeitherPrintedNorLogged) {
  state.options.attachmentGiven = true;
  state.options.attachment = "a !!Not Foud!!";
  state.attachmentFound = false;
  report();
  EXPECT_EQ(console.str().find("Secret-Pass-9"), std::string::npos);
  EXPECT_EQ(log().find("Secret-Pass-9"), std::string::npos);
}

TEST_F(RunReportTest, LongRecordIsWrittenWholeInOneAppend) {
  std::string recipients;
  for (int i = 0; recipients.size() < 3000; ++i)
    recipients += "user" + std::to_string(i) + "@example.com,";
  state.options.to = recipients;
  state.options.subject = std::string(1500, 's');
  report();
  std::string expected = "From: sender-one\nto: " + recipients +
                         "\nSubject: " + std::string(1500, 's') +
                         "\nSMTP: relay-host Port: 587\n"
                         "Mail sent successfully with return code 0\n" +
                         closingLine;
  ASSERT_GT(expected.size(), 4000u);
  ASSERT_EQ(files.appends.size(), 1u);
  EXPECT_EQ(asRecordText(files.appends[0].second), expected);
  EXPECT_NE(console.str().find("to: [" + recipients + "]\n"), std::string::npos);
}

TEST_F(RunReportTest, RecordsOfOneMonthFollowEachOther) {
  report();
  state.submissionResult = 1;
  report();
  std::string first = std::string(
                          "From: sender-one\nto: recipient-list\nSubject: Nightly totals\n"
                          "SMTP: relay-host Port: 587\n"
                          "Mail sent successfully with return code 0\n") +
                      closingLine;
  std::string second = std::string(
                           "From: sender-one\nto: recipient-list\nSubject: Nightly totals\n"
                           "SMTP: relay-host Port: 587\nMail sent failure\n") +
                       closingLine;
  EXPECT_EQ(log(), first + second);
}

TEST_F(RunReportTest, ExistingLogContentIsKept) {
  files.files.addFile("quillet_2024-3.txt", "earlier record\n\n");
  report();
  EXPECT_EQ(log().rfind("earlier record\n\nFrom: sender-one\n", 0), 0u);
}

TEST_F(RunReportTest, NewMonthGoesToItsOwnFile) {
  FixedClock october{localCalendarTime(2024, 10, 1, 0, 0, 1)};
  writeRunReport(state, files, october, console);
  const std::string* text = files.files.contents("quillet_2024-10.txt");
  ASSERT_NE(text, nullptr);
  EXPECT_NE(asRecordText(*text).find("\n-------------------- 2024-10-01 00:00:01 quillet finished "
                                     "--------------------\n\n"),
            std::string::npos);
  EXPECT_EQ(files.files.contents("quillet_2024-3.txt"), nullptr);
}

TEST_F(RunReportTest, UnwritableLogIsPassedOverInSilence) {
  files.files.failWritesTo("quillet_2024-3.txt");
  state.submissionResult = 0;
  report();
  EXPECT_EQ(console.str(),
            "\nFrom: [sender-one] \nto: [recipient-list]\nSubject: [Nightly totals]\n"
            "SMTP: [relay-host] Port: [587]\nAtatachment: [None]\n\n"
            "Mail sent successfully with return code 0\n");
  EXPECT_EQ(files.files.contents("quillet_2024-3.txt"), nullptr);
}

struct PreviewCase {
  const char* what;
  std::string destination;
  bool written;
  std::string consoleEnd;  // after the attachment line
  std::string logEnd;      // after the server line
};

void PrintTo(const PreviewCase& c, std::ostream* os) {
  *os << c.what;
}

class PreviewLines : public RunReportTest, public testing::WithParamInterface<PreviewCase> {};

// A preview says in both forms that nothing was sent, never that the mail went or failed.
TEST_P(PreviewLines, EnvelopeAndNotSentInPlaceOfTheResult) {
  const PreviewCase& c = GetParam();
  state.submissionResult = 0;
  PreviewResult& preview = state.preview.emplace();
  preview.destination = c.destination;
  preview.written = c.written;
  if (c.written) {
    preview.envelopeFrom = "sender@example.org";
    preview.envelopeTo = {"a@example.org", "hidden@example.org"};
  }
  report();
  EXPECT_EQ(console.str(),
            "\nFrom: [sender-one] \nto: [recipient-list]\nSubject: [Nightly totals]\n"
            "SMTP: [relay-host] Port: [587]\nAtatachment: [None]\n\n" +
                c.consoleEnd);
  EXPECT_EQ(log(),
            "From: sender-one\nto: recipient-list\nSubject: Nightly totals\n"
            "SMTP: relay-host Port: 587\n" +
                c.logEnd + closingLine);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, PreviewLines,
    testing::Values(PreviewCase{"to a file", "out dir/message.eml", true,
                                "Envelope from: [sender@example.org]\n"
                                "Envelope to: [a@example.org, hidden@example.org]\n"
                                "Mail not sent: preview written to [out dir/message.eml]\n",
                                "Envelope from: sender@example.org\n"
                                "Envelope to: a@example.org, hidden@example.org\n"
                                "Mail not sent: preview written to out dir/message.eml\n"},
                    PreviewCase{"to standard output", "-", true,
                                "Envelope from: [sender@example.org]\n"
                                "Envelope to: [a@example.org, hidden@example.org]\n"
                                "Mail not sent: preview written to standard output\n",
                                "Envelope from: sender@example.org\n"
                                "Envelope to: a@example.org, hidden@example.org\n"
                                "Mail not sent: preview written to standard output\n"},
                    PreviewCase{"failed", "out.eml", false, "Mail not sent: preview failure\n",
                                "Mail not sent: preview failure\n"}));

}  // namespace
}  // namespace quillet
