/*
 * Runs planSubmission on an in-memory file system and checks both of its results: the settings and
 * message it returns, and the rewrites it leaves in the run state. The call changes the options
 * first and builds the plan from them afterwards, so several tests compare the two sides to show
 * that they agree. Each test sets the options it is about and relies on the initial values of
 * RunState for the rest.
 */
#include "submission/submission_plan.h"

#include <gtest/gtest.h>

#include "system/memory_file_system.h"

namespace quillet {
namespace {

class SubmissionPlanTest : public testing::Test {
 protected:
  SubmissionPlanTest() { files.setCurrentDirectory("/home/ops"); }
  MemoryFileSystem files;
  // GoogleTest builds a new fixture for each test and each parameter, so options rewritten by one
  // plan never reach the next.
  RunState state;
};

// One pair of sender fields as given, and the pair expected after the fallback.
struct SenderCase {
  const char* what;
  std::string userName, from;
  std::string expectedUserName, expectedFrom;
};

// Names the case in failure output; it must stay in the namespace of SenderCase for GoogleTest to
// find it.
void PrintTo(const SenderCase& c, std::ostream* os) {
  *os << c.what;
}

class SenderFallback : public SubmissionPlanTest, public testing::WithParamInterface<SenderCase> {};

TEST_P(SenderFallback, EachSenderFieldStandsInForTheOther) {
  const SenderCase& c = GetParam();
  state.options.userName = c.userName;
  state.options.from = c.from;
  SubmissionPlan plan = planSubmission(state, files);
  // The rewritten values stay in the options for the report, and reach the server settings and
  // the message's sender alike.
  EXPECT_EQ(state.options.userName, c.expectedUserName) << c.what;
  // Every field below is read from the options after the fallback; building the settings or the
  // message earlier would leave an empty sender in the one-sided cases.
  EXPECT_EQ(state.options.from, c.expectedFrom) << c.what;
  EXPECT_EQ(plan.settings.userName, c.expectedUserName) << c.what;
  EXPECT_EQ(plan.settings.senderAddress, c.expectedFrom) << c.what;
  EXPECT_EQ(plan.message.from, c.expectedFrom) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Senders, SenderFallback,
    testing::Values(SenderCase{"only from", "", "a@example.com", "a@example.com", "a@example.com"},
                    SenderCase{"only user name", "acct@example.com", "", "acct@example.com",
                               "acct@example.com"},
                    SenderCase{"both", "acct", "a@example.com", "acct", "a@example.com"},
                    SenderCase{"neither", "", "", "", ""}));

TEST_F(SubmissionPlanTest, SwitchesAndServerReachTheSettings) {
  state.options.server = "relay";
  state.options.port = "2525";
  // Neither switch is left at its initial "on" result: "yes" is not exactly "1", and ssl below is
  // exactly "0". A plan that ignored the options would therefore fail here.
  state.options.auth = "yes";
  state.options.ssl = "0";
  state.options.password = "hunter2";
  SubmissionPlan plan = planSubmission(state, files);
  EXPECT_EQ(plan.settings.server, "relay");
  EXPECT_EQ(plan.settings.port, "2525");
  EXPECT_FALSE(plan.settings.authenticate);
  EXPECT_FALSE(plan.settings.useSsl);
  EXPECT_EQ(plan.settings.password, "hunter2");
}

TEST_F(SubmissionPlanTest, AddressesAndSubjectPassAsGiven) {
  // The lists use a comma here and a semicolon in Bcc; both must arrive whole, because planning
  // does not split or check addresses.
  state.options.to = "a@example.com, b@example.com";
  state.options.cc = "c@example.com";
  state.options.bcc = "d@example.com;e@example.com";
  state.options.replyTo = "r@example.com";
  state.options.subject = "Nightly totals";
  SubmissionPlan plan = planSubmission(state, files);
  EXPECT_EQ(plan.message.to, "a@example.com, b@example.com");
  EXPECT_EQ(plan.message.cc, "c@example.com");
  EXPECT_EQ(plan.message.bcc, "d@example.com;e@example.com");
  EXPECT_EQ(plan.message.replyTo, "r@example.com");
  EXPECT_EQ(plan.message.subject, "Nightly totals");
}

TEST_F(SubmissionPlanTest, UnsetCopiesStayEmpty) {
  state.options.to = "a@example.com";
  SubmissionPlan plan = planSubmission(state, files);
  EXPECT_EQ(plan.message.cc, "");
  EXPECT_EQ(plan.message.bcc, "");
  EXPECT_EQ(plan.message.replyTo, "");
}

TEST_F(SubmissionPlanTest, BodyFileTextGoesOutAsHtmlInPlaceOfBodyText) {
  state.options.bodyText = "plain words";
  state.options.bodyFromFile = true;
  state.options.bodyFileText = "from the file";
  SubmissionPlan plan = planSubmission(state, files);
  EXPECT_EQ(plan.message.body, "from the file");
  EXPECT_TRUE(plan.message.bodyFromFile);
}

// The flag alone chooses the body, not whether the file's text is empty, so the -body text is no
// fallback for a body file that gave nothing.
TEST_F(SubmissionPlanTest, MissingBodyFileGivesAnEmptyHtmlBody) {
  state.options.bodyText = "plain words";
  state.options.bodyFromFile = true;
  SubmissionPlan plan = planSubmission(state, files);
  EXPECT_EQ(plan.message.body, "");
  EXPECT_TRUE(plan.message.bodyFromFile);
}

TEST_F(SubmissionPlanTest, BodyTextGoesOutAsPlainTextWithoutABodyFile) {
  state.options.bodyText = "plain words";
  // Text left here without the bodyFromFile flag must be ignored, the reverse of the case above.
  state.options.bodyFileText = "left over";
  SubmissionPlan plan = planSubmission(state, files);
  EXPECT_EQ(plan.message.body, "plain words");
  EXPECT_FALSE(plan.message.bodyFromFile);
}

TEST_F(SubmissionPlanTest, FoundAttachmentIsCompletedMeasuredAndAttached) {
  // Both forms of the name are registered, so the result does not depend on which one the lookup
  // opens.
  files.addFile("totals.csv", std::string(2048, 'x'));
  files.addFile("/home/ops/totals.csv", std::string(2048, 'x'));
  state.options.attachmentGiven = true;
  state.options.attachment = "totals.csv";
  SubmissionPlan plan = planSubmission(state, files);
  EXPECT_EQ(state.options.attachment, "/home/ops/totals.csv");
  EXPECT_TRUE(state.attachmentFound);
  EXPECT_EQ(state.attachmentSize, 2048u);
  EXPECT_EQ(plan.message.attachmentPath, "/home/ops/totals.csv");
}

TEST_F(SubmissionPlanTest, AbsoluteAttachmentIsKept) {
  files.addFile("/srv/out/a.pdf", "pdf");
  state.options.attachmentGiven = true;
  state.options.attachment = "/srv/out/a.pdf";
  SubmissionPlan plan = planSubmission(state, files);
  EXPECT_EQ(state.options.attachment, "/srv/out/a.pdf");
  EXPECT_EQ(state.attachmentSize, 3u);
  EXPECT_EQ(plan.message.attachmentPath, "/srv/out/a.pdf");
}

class AttachmentMarkedNotFound : public SubmissionPlanTest,
                                 public testing::WithParamInterface<std::string> {};

// The mark makes the option a non-empty text that names no file, such as "missing.csv !!Not
// Foud!!". The message must therefore be built by checking attachmentFound as well, or the marked
// text would become the attachment path.
TEST_P(AttachmentMarkedNotFound, MarksTheNameAndSendsWithoutIt) {
  files.addDirectory("reports");
  files.addUnreadableFile("locked.csv", "x");
  files.addUnreadableFile("/home/ops/locked.csv", "x");
  state.options.attachmentGiven = true;
  state.options.attachment = GetParam();
  SubmissionPlan plan = planSubmission(state, files);
  EXPECT_EQ(state.options.attachment, GetParam() + " !!Not Foud!!");
  EXPECT_FALSE(state.attachmentFound);
  EXPECT_FALSE(state.attachmentSize.has_value());
  EXPECT_EQ(plan.message.attachmentPath, "");
}

// In order: a missing relative name, a missing absolute one, a directory, and a file that exists
// but cannot be opened.
INSTANTIATE_TEST_SUITE_P(Names, AttachmentMarkedNotFound,
                         testing::Values("missing.csv", "/no/such/file", "reports", "locked.csv"));

// An empty name returns before the lookup, so attachmentFound keeps its initial true. The flag
// alone thus does not mean that there is an attachment; the name must be non-empty too.
TEST_F(SubmissionPlanTest, EmptyAttachmentNameSkipsTheAttachmentStep) {
  state.options.attachmentGiven = true;
  state.options.attachment = "";
  SubmissionPlan plan = planSubmission(state, files);
  EXPECT_EQ(state.options.attachment, "");
  EXPECT_TRUE(state.attachmentFound);
  EXPECT_FALSE(state.attachmentSize.has_value());
  EXPECT_EQ(plan.message.attachmentPath, "");
}

}  // namespace
}  // namespace quillet
