/*
 * Runs whole command lines through runQuillet against an in-memory file system, a fixed clock and
 * a fake mail transport, then checks the exit status, the text on both output streams, the files
 * left behind and the number of sends. DriverTest holds that state for one test, and its run()
 * builds a fresh submitter and context around it on each call. Streams, files and the send count
 * therefore carry over between runs in one test, which must clear a stream itself before checking
 * the next run's text alone. Tests that need a sign-in handler or the quiet setting build their
 * own RunContext. The table at the end pairs default exit statuses with detailed ones.
 */
#include "app/driver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <vector>

#include "options/options_file.h"
#include "report/report_time.h"
#include "submission/submission.h"
#include "system/fixed_clock.h"
#include "system/memory_file_system.h"

namespace quillet {
namespace {

// Records what it was asked to send and gives `result`: by default a refusal.
class RefusingTransport final : public MailTransport {
 public:
  // Neither the envelope nor the message is looked at, so a test that uses this transport learns
  // only that a send was reached and with which server.
  SendResult send(const ServerSettings& settings, const Envelope&, MessageSource&) override {
    ++sends;
    lastServer = settings.server;
    return result;
  }
  int sends = 0;
  std::string lastServer;
  // The line break inside the reason is deliberate: it lets a test see that the driver folds a
  // reply of several lines into one.
  SendResult result{554, "554 refused\r\nsecond line"};
};

class DriverTest : public testing::Test {
 protected:
  // Puts the program's name in front, because runQuillet expects it as args[0] and the run modes
  // count their arguments from there. The key "^" must match the one a test passes to
  // scrambleBytes, or a scrambled options file would not read back.
  int run(std::vector<std::string> arguments, bool detailedExitStatus = false) {
    arguments.insert(arguments.begin(), "quillet");
    TransportSubmitter submitter(transport);
    RunContext context{files, clock, submitter, "^", out, err};
    context.detailedExitStatus = detailedExitStatus;
    return runQuillet(arguments, context);
  }

  MemoryFileSystem files;
  FixedClock clock;
  RefusingTransport transport;
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(DriverTest, UsageScreenForAtMostOneArgument) {
  // A mode word or an option with nothing after it still gets the usage screen, so "-encrypt"
  // alone does not reach runEncryptMode, which reads args[2].
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"-encrypt"}, {"-inputfile"}, {"-server"}}) {
    // Without this the second pass would still begin with the first screen, and the check on the
    // start of the text would prove nothing about the later runs.
    out.str("");
    EXPECT_EQ(run(arguments), 1);
    EXPECT_TRUE(out.str().starts_with("\n----------   quillet v2.0 - "));
    EXPECT_TRUE(out.str().ends_with("-attachment \"c:\\xxxxxxxxxxx\\xxxxxxxx.xxx\"\n"));
  }
  EXPECT_EQ(err.str(), "");
  EXPECT_TRUE(files.contents("quillet_2023-11.txt") == nullptr);
}

TEST_F(DriverTest, EncryptModeUsesOnlyTheSecondArgument) {
  files.addFile("a.txt", "-server \"s\"");
  files.addFile("b.txt", "-server \"s\"");
  // The mode word is recognised inside a longer argument. The third argument is a readable file,
  // so the absence of b.txt.encrypt shows that it was ignored and not that it failed.
  EXPECT_EQ(run({"x-encrypt-y", "a.txt", "b.txt"}), 0);
  EXPECT_EQ(out.str(), "Encrypt file a.txt to a.txt.encrypt successfully\n");
  EXPECT_NE(files.contents("a.txt.encrypt"), nullptr);
  EXPECT_EQ(files.contents("b.txt.encrypt"), nullptr);
}

TEST_F(DriverTest, OptionsFileThatCannotBeOpenedEndsTheRunBeforeAnythingElse) {
  files.addFile("body.txt", "hi");
  // The missing body file is named first on the command line, yet no warning about it appears: the
  // options file is read before the command line is applied, and its failure ends the run there.
  EXPECT_EQ(run({"-textbody", "missing.txt", "-inputfile", "opts.txt"}), 1);
  EXPECT_EQ(out.str(), "Input file [opts.txt] open failure\n");
  EXPECT_EQ(transport.sends, 0);
  EXPECT_EQ(err.str(),
            "cannot open the options file [opts.txt]: No such file or directory (looked for in "
            "/work)\n");

  out.str("");
  // An -inputfile with no value after it still counts as given, with an empty name, so the run
  // fails to open it instead of going on without an options file.
  EXPECT_EQ(run({"-to", "a", "-inputfile"}), 1);
  EXPECT_EQ(out.str(), "Input file [] open failure\n");
}

TEST_F(DriverTest, BodyFileThatCannotBeOpenedEndsTheRunBeforeTheSend) {
  files.addUnreadableFile("locked.txt");
  files.addFile("opts.txt", "-htmlbody \"locked.txt\"");
  // The same failure is reported on `out` in two wordings: "Text body input file" when the options
  // file names the body, "Text body file" when the command line does.
  EXPECT_EQ(run({"-inputfile", "opts.txt"}), 1);
  EXPECT_EQ(out.str(), "Text body input file locked.txt open failed\n");

  out.str("");
  EXPECT_EQ(run({"-server", "s", "-textbody", "locked.txt"}), 1);
  EXPECT_EQ(out.str(), "Text body file locked.txt open failed\n");
  EXPECT_EQ(transport.sends, 0);
  // Only `out` was cleared between the two runs, so `err` holds the reason once for each of them.
  EXPECT_EQ(err.str(),
            "cannot open the body file [locked.txt]: Permission denied\n"
            "cannot open the body file [locked.txt]: Permission denied\n");
}

TEST_F(DriverTest, BodyMessagesComeInOptionOrderBeforeTheSend) {
  files.addFile("a.txt", "A");
  files.addFile(
      "opts.txt",
      scrambleBytes("-server \"from file\" -textbody \"a.txt\" -htmlbody \"gone.txt\"", "^"));
  EXPECT_EQ(run({"-inputfile", "opts.txt", "-textbody", "empty.txt"}), 1);
  // opts.txt holds no ".encrypt": its scrambled bytes are taken as they are and select nothing.
  EXPECT_TRUE(out.str().starts_with(
      "\nWarning!! Unable to find mail body input file [empty.txt].The mail body will be empty\n"
      "Mail Sending .....\n"))
      << out.str();

  out.str("");
  // The same scrambled bytes under a name with ".encrypt" are now unscrambled. The file's options
  // come first: a.txt is read without a message and gone.txt gives the warning. The command line
  // follows, where empty.txt now exists but has no content, hence the different message.
  files.addFile("opts.txt.encrypt", *files.contents("opts.txt"));
  files.addFile("empty.txt", "");
  EXPECT_EQ(run({"-inputfile", "opts.txt.encrypt", "-textbody", "empty.txt"}), 1);
  EXPECT_TRUE(out.str().starts_with(
      "\nWarning!! Unable to find mail body input file [gone.txt].The mail body will be empty\n"
      "Problem reading text body file empty.txt\n"
      "Mail Sending .....\n"))
      << out.str();
}

// Keeps the arguments it was run with.
class RecordingLogin final : public OauthLogin {
 public:
  int run(std::span<const std::string> args, std::ostream& out, std::ostream&) override {
    // Copies the strings, since the span only borrows the caller's arguments and the test looks at
    // them after the run.
    arguments.assign(args.begin(), args.end());
    out << "signed in\n";
    return 0;
  }
  std::vector<std::string> arguments;
};

TEST_F(DriverTest, OauthLoginGetsTheArgumentsAfterTheModeWord) {
  RecordingLogin login;
  TransportSubmitter submitter(transport);
  // run() leaves oauthLogin null, which would end this mode with a failure message, so the context
  // is built here.
  RunContext context{files, clock, submitter, "^", out, err, &login};
  std::vector<std::string> arguments{"quillet", "-oauth-login", "-server", "s"};
  EXPECT_EQ(runQuillet(arguments, context), 0);
  EXPECT_EQ(login.arguments, (std::vector<std::string>{"-server", "s"}));
  EXPECT_EQ(out.str(), "signed in\n");
  EXPECT_EQ(transport.sends, 0);
  EXPECT_TRUE(files.contents("quillet_2024-3.txt") == nullptr);

  // Alone, the mode word is still the mode: it shows its own usage.
  arguments.resize(2);
  runQuillet(arguments, context);
  // The first run left two arguments here, so an empty list shows that the handler was called
  // again, with nothing after the mode word.
  EXPECT_TRUE(login.arguments.empty());
}

TEST_F(DriverTest, FailedSendIsExplainedInOneLineOnStandardError) {
  EXPECT_EQ(run({"-server", "127.0.0.1", "-to", "a@example.org"}), 1);
  // An empty `err` has to stop the test here: size() - 1 would wrap around to npos, which is also
  // what find() returns, and the next check would pass.
  ASSERT_FALSE(err.str().empty());
  EXPECT_EQ(err.str().find('\n'), err.str().size() - 1) << err.str();
  EXPECT_EQ(err.str().find('\r'), std::string::npos);
  EXPECT_NE(out.str().find("Mail Sending .....\n"), std::string::npos);
}

TEST_F(DriverTest, PasswordInAnOptionsFileOthersMayReadGetsOneWarningAndTheRunGoesOn) {
  files.addFile("opts.txt", "-server \"127.0.0.1\" -pass \"x\"");
  files.shareWithOthers("opts.txt");
  // The transport still refuses the message, so its reason follows the warning on `err`; that is
  // why only the start of the text is compared.
  EXPECT_EQ(run({"-inputfile", "opts.txt", "-from", "o@example.org", "-to", "a@example.org"}), 1);
  EXPECT_TRUE(
      err.str().starts_with("Warning: options file [opts.txt] holds -pass and can be "
                            "read by group or others; protect it with chmod 600 or keep "
                            "it scrambled with quillet -encrypt\n"))
      << err.str();
  EXPECT_EQ(transport.sends, 1);
  EXPECT_TRUE(out.str().starts_with("Mail Sending .....\n")) << out.str();
}

TEST_F(DriverTest, SurprisesAreWarnedOnStandardErrorAndChangeNothingElse) {
  // With a successful send no failure reason reaches `err`, so its whole text can be compared with
  // the expected warnings.
  transport.result = SendResult{0, ""};
  struct Run {
    std::string out;
    std::string err;
    std::string log;
  };
  auto send = [&](std::vector<std::string> arguments, bool quiet) {
    out.str("");
    err.str("");
    const std::string logName = makeReportTime(clock.now()).logFileName;
    const std::string* before = files.contents(logName);
    // The log grows over the four runs of this test. Its length before the run marks where this
    // run's record starts; on the first run there is no log yet and the record starts at 0.
    std::size_t logged = before != nullptr ? before->size() : 0;
    arguments.insert(arguments.begin(), "quillet");
    TransportSubmitter submitter(transport);
    RunContext context{files, clock, submitter, "^", out, err};
    context.quietMissingFiles = quiet;
    EXPECT_EQ(runQuillet(arguments, context), 1);
    return Run{out.str(), err.str(), files.contents(logName)->substr(logged)};
  };
  const std::vector<std::string> options{"-server",   "s",       "-from",       "f@example.org",
                                         "-to",       "t@x",     "-attachment", "gone.csv",
                                         "-textbody", "gone.txt"};
  std::vector<std::string> surprising{"-decrypt", "x"};
  surprising.insert(surprising.end(), options.begin(), options.end());
  surprising.insert(surprising.end(), {"-auth", "yes"});
  std::vector<std::string> plain = options;
  // "-auth yes" counts as 0, so an explicit 0 here gives both runs the same settings, and their
  // reports and logs must match exactly.
  plain.insert(plain.end(), {"-auth", "0"});

  // The order follows the run: the body file is checked while the options are read, the attachment
  // warning is printed only after the submission.
  const std::string missingFiles =
      "Warning: body file [gone.txt] not found (looked for in /work); the message has an empty "
      "body\n"
      "Warning: attachment [gone.csv] not found: no such file (looked for in /work); the message "
      "has no attachment\n";
  for (bool quiet : {false, true}) {
    Run withSurprises = send(surprising, quiet);
    Run without = send(plain, quiet);
    EXPECT_EQ(withSurprises.out, without.out);
    EXPECT_EQ(withSurprises.log, without.log);
    EXPECT_EQ(withSurprises.err,
              "Warning: the first argument \"-decrypt\" is neither a run mode (-encrypt, -preview, "
              "-oauth-login, -outbox) nor an option, so this run is a send\n"
              "Warning: -auth \"yes\" is neither 1 nor 0: it counts as 0, so no login is made "
              "(only exactly 1 logs in)\n" +
                  (quiet ? "" : missingFiles));
    // A missing file is what QUILLET_QUIET=missing-files silences, and nothing else.
    EXPECT_EQ(without.err, quiet ? "" : missingFiles);
  }
}

class PreviewModeTest : public DriverTest {
 protected:
  // The options go after `head` because the mode word and its destination must be the first two
  // arguments.
  std::vector<std::string> message(std::vector<std::string> head) {
    for (const char* arg :
         {"-server", "relay.example.org", "-from", "ops@example.org", "-to", "a@example.org",
          "-bcc", "b@example.org", "-subject", "Totals", "-body", "See attached."})
      head.push_back(arg);
    return head;
  }
  // The log file's text, its platform line ends read as "\n"; null when there is none.
  std::optional<std::string> log() {
    const std::string* text = files.contents(makeReportTime(clock.now()).logFileName);
    if (text == nullptr)
      return std::nullopt;
    std::string record = *text;
    // Each pass erases only the "\r" of the pair it finds, so "a\r\nb" becomes "a\nb" and the loop
    // ends when no pair is left.
    for (std::size_t at; (at = record.find("\r\n")) != std::string::npos;)
      record.erase(at, 1);
    return record;
  }
};

TEST_F(PreviewModeTest, WritesTheMessageToTheFileAndSaysNothingWasSent) {
  // A written preview ends with status 0 even with the default statuses, unlike a successful send,
  // which ends with 1.
  EXPECT_EQ(run(message({"-preview", "out.eml"})), 0);
  EXPECT_EQ(transport.sends, 0);
  const std::string* written = files.contents("out.eml");
  ASSERT_NE(written, nullptr);
  EXPECT_NE(written->find("\r\nSubject: Totals\r\n"), std::string::npos) << *written;
  EXPECT_EQ(out.str().find("Mail Sending"), std::string::npos) << out.str();
  EXPECT_TRUE(
      out.str().ends_with("Envelope from: [ops@example.org]\n"
                          "Envelope to: [a@example.org, b@example.org]\n"
                          "Mail not sent: preview written to [out.eml]\n"))
      << out.str();
  EXPECT_EQ(err.str(), "");
  ASSERT_NE(log(), std::nullopt);
  EXPECT_NE(log()->find("\nMail not sent: preview written to out.eml\n"), std::string::npos);
}

TEST_F(PreviewModeTest, StandardOutputGetsTheMessageAloneAndTheReportGoesToStandardError) {
  EXPECT_EQ(run(message({"-preview", "-"})), 0);
  EXPECT_TRUE(out.str().starts_with("Date: ")) << out.str();
  EXPECT_NE(out.str().find("\r\nFrom: ops@example.org\r\n"), std::string::npos);
  EXPECT_TRUE(out.str().ends_with("See attached.\r\n")) << out.str();
  EXPECT_TRUE(err.str().starts_with("\nFrom: [ops@example.org] \n")) << err.str();
  EXPECT_TRUE(err.str().ends_with("Mail not sent: preview written to standard output\n"));
  EXPECT_EQ(files.contents("-"), nullptr);
}

TEST_F(PreviewModeTest, DestinationIsNotAnOption) {
  // Only what follows the destination is a send-mode command line: "a-to-b.eml" sets nothing.
  EXPECT_EQ(run(message({"-preview", "a-to-b.eml"})), 0);
  EXPECT_NE(files.contents("a-to-b.eml"), nullptr);
  EXPECT_NE(out.str().find("\nto: [a@example.org]\n"), std::string::npos) << out.str();
}

TEST_F(PreviewModeTest, DestinationThatLooksLikeAnOptionIsRefusedBeforeAnythingElse) {
  for (const std::string destination : {"-inputfile", "-x", ""}) {
    out.str("");
    EXPECT_EQ(run(message({"-preview", destination})), 1);
    EXPECT_EQ(out.str(), "Preview output [" + destination +
                             "] must be a file name or - for standard output\n");
  }
  // None of the three refused runs got as far as the run report, which would have created the log.
  EXPECT_EQ(log(), std::nullopt);
}

TEST_F(PreviewModeTest, MessageThatCannotBeComposedLeavesNoFileAndEndsWithStatusOne) {
  EXPECT_EQ(run({"-preview", "out.eml", "-from", "ops@example.org", "-subject", "no recipient"}),
            1);
  // PreviewFile creates its file at the first write or at the commit, and a message without a
  // recipient reaches neither.
  EXPECT_EQ(files.contents("out.eml"), nullptr);
  EXPECT_TRUE(out.str().ends_with("Mail not sent: preview failure\n")) << out.str();
  const std::string reason = err.str();
  EXPECT_EQ(std::count(reason.begin(), reason.end(), '\n'), 1) << reason;
  ASSERT_NE(log(), std::nullopt);
  EXPECT_NE(log()->find("\nMail not sent: preview failure\n"), std::string::npos);
}

TEST_F(PreviewModeTest, OptionsFileMessagesFollowTheReport) {
  // With the message on standard output, nothing else may go there.
  EXPECT_EQ(run(message({"-preview", "-", "-inputfile", "missing.txt"})), 1);
  EXPECT_EQ(out.str(), "");
  // Both lines land on `err`: for the destination "-" the driver hands context.err to the options
  // reader in place of `out`.
  EXPECT_EQ(err.str(),
            "Input file [missing.txt] open failure\n"
            "cannot open the options file [missing.txt]: No such file or directory (looked for in "
            "/work)\n");
}

// One row per way a run can end without the SMTP conversation deciding it: the default status
// and the detailed one.
struct ExitCase {
  const char* what;
  std::vector<std::string> args;
  int classic;
  int detailed;
};

// GoogleTest finds this overload by argument type and prints the row's description in place of the
// raw bytes of the struct.
void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.what;
}

class RunExitStatus : public DriverTest, public testing::WithParamInterface<ExitCase> {
 protected:
  RunExitStatus() {
    files.addFile("opts.txt", "-server \"s\"");
    files.addFile("empty.txt", "");
    files.addUnreadableFile("locked.txt");
    // Writing fails for the scrambled copy and not for ro.txt itself, so the input is read and the
    // run reaches the copyUnwritable outcome.
    files.failWritesTo("ro.txt.encrypt");
    files.addFile("ro.txt", "-server \"s\"");
    files.failWritesTo("out.eml");
    // Replaces the default refusal, since the "sent" row expects the detailed status 0.
    transport.result = {};
  }
};

TEST_P(RunExitStatus, DefaultAndDetailed) {
  EXPECT_EQ(run(GetParam().args), GetParam().classic) << out.str() << err.str();
  // This second run sees the files the first one left, such as ok.eml or opts.txt.encrypt, so the
  // rows also rely on an existing output being replaced without complaint.
  EXPECT_EQ(run(GetParam().args, true), GetParam().detailed) << out.str() << err.str();
}

const std::vector<std::string> kMessage = {"-from", "o@example.org", "-to", "a@example.org"};

// `head` stays in front because -preview and its destination are read by position; `tail` adds the
// sender and recipient that a message needs.
std::vector<std::string> with(std::vector<std::string> head,
                              const std::vector<std::string>& tail = kMessage) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

// For example, "encrypt nothing to scramble" reads an empty file, gets nothingToScramble, and ends
// with 1 by default and 65 in detail. "preview written" has 0 twice because that path returns
// kExitOk without asking exitStatus.
INSTANTIATE_TEST_SUITE_P(
    Rows, RunExitStatus,
    testing::Values(
        ExitCase{"usage screen", {}, 1, 64}, ExitCase{"sent", kMessage, 1, 0},
        ExitCase{"options file unreadable", with({"-inputfile", "missing.txt"}), 1, 66},
        ExitCase{"body file unreadable", with({"-textbody", "locked.txt"}), 1, 66},
        ExitCase{"message refused by the composer", {"-from", "o@example.org", "-to", "x"}, 1, 65},
        ExitCase{"encrypted", {"-encrypt", "opts.txt"}, 0, 0},
        ExitCase{"encrypt input unreadable", {"-encrypt", "missing.txt"}, 1, 66},
        ExitCase{"encrypt nothing to scramble", {"-encrypt", "empty.txt"}, 1, 65},
        ExitCase{"encrypt copy unwritable", {"-encrypt", "ro.txt"}, 1, 73},
        ExitCase{"preview written", with({"-preview", "ok.eml"}), 0, 0},
        ExitCase{"preview output refused", with({"-preview", "-x"}), 1, 64},
        ExitCase{"preview output unwritable", with({"-preview", "out.eml"}), 1, 73},
        ExitCase{"preview of a refused message", {"-preview", "ok.eml", "-to", "x"}, 1, 65},
        ExitCase{"preview options file unreadable",
                 with({"-preview", "ok.eml", "-inputfile", "missing.txt"}), 1, 66}));

TEST_F(DriverTest, SendFailureOfNoKnownKindIsOneInTheDetailedStatusesToo) {
  // The default refusal carries a status and a reason but names no kind of failure, so the
  // detailed status falls back to 1.
  EXPECT_EQ(run({"-from", "o@example.org", "-to", "a@example.org"}, true), 1);
}

}  // namespace
}  // namespace quillet
