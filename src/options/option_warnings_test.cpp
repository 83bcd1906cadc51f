/*
 * Runs each row of a table through the steps that turn arguments and options text into settings,
 * then compares the resulting warnings with the row's list. The options text goes straight from
 * the row to splitOptionText, so the in-memory file system can stay empty. The text's entries are
 * applied before the command line, and optionWarnings then gets the arguments, the entries and the
 * settings both have left behind. That order matters: a later command line option can replace what
 * an options file value set by surprise, and then no warning is due. Rows share no state, since
 * the test body builds its own settings, streams and file system.
 */
#include "options/option_warnings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>

#include "options/command_line.h"
#include "system/memory_file_system.h"

namespace quillet {
namespace {

// One row of the table. The title is also used as the test's name, so it must be unique in the
// table and hold no spaces, and the word Scrambled in it changes the file name that the test body
// makes up.
struct WarningCase {
  std::string title;
  // No value means a run without an options file. An empty string is a different case: the test
  // body would still add -inputfile and split the empty text.
  std::optional<std::string> fileText;  // the options file's text, when -inputfile names one
  std::vector<std::string> arguments;   // after the program's name; -inputfile is added for a file
  // The complete warnings, in the order optionWarnings returns them. An empty list says that the
  // run must stay silent.
  std::vector<std::string> expected;

  // GoogleTest finds this function through the argument's type and prints the title for a failing
  // row instead of dumping the object's bytes.
  friend void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.title; }
};

class OptionWarningsTest : public testing::TestWithParam<WarningCase> {};

// The options of a send as the driver reads them: the options file, then the command line.
TEST_P(OptionWarningsTest, WarnsExactlyAsExpected) {
  const WarningCase& c = GetParam();
  // The program's name takes the first place, as in argv, because a row lists just what follows
  // it.
  std::vector<std::string> args{"quillet"};
  MemoryFileSystem files;
  // Looks for a whole argument equal to -inputfile. A row that has one, such as SecondInputFile,
  // brings its own file name; adding another in front would make the row's own name a later one
  // and change the expected warning.
  bool named = std::find(c.arguments.begin(), c.arguments.end(), "-inputfile") != c.arguments.end();
  if (c.fileText && !named) {
    // The title picks the name: ScrambledWithAnotherKey runs as o.txt.encrypt, other rows as
    // o.txt. The name appears in the expected text, and the advice differs for a scrambled copy,
    // so renaming that row can break it.
    std::string name = c.title.find("Scrambled") != std::string::npos ? "o.txt.encrypt" : "o.txt";
    // Goes in front of the row's own arguments. NameInAFileValue has none, so its arguments end up
    // as quillet, -inputfile, o.txt.
    args.insert(args.end(), {"-inputfile", name});
  }
  args.insert(args.end(), c.arguments.begin(), c.arguments.end());
  MailOptions options;
  std::ostringstream out;
  locateInputFile(args, options);
  // Declared outside the block because optionWarnings takes the entries too. Without an options
  // file the list stays empty.
  std::vector<OptionEntry> entries;
  if (c.fileText) {
    entries = splitOptionText(*c.fileText);
    // A fatal check, since warnings about half-applied settings would say nothing about the row.
    // Both message streams go to one buffer, whose content is not compared.
    ASSERT_TRUE(applyEntries(entries, options, files, out, out));
  }
  // Must follow the file's entries so that the command line wins. In
  // FileValueReplacedOnTheCommandLine the file's "multi-pass" first sets the password to the text
  // after that value, then -pass secret replaces it, and no warning is expected.
  ASSERT_TRUE(applyCommandLine(args, options, files, out, out));

  std::vector<std::string> warnings = optionWarnings(args, entries, options);
  // Compares whole lists, so a missing, extra, reordered or reworded warning fails the row.
  EXPECT_EQ(warnings, c.expected);
  for (const std::string& warning : warnings) {
    // A warning must stay on one line even when it quotes options text that spans two. The
    // expected texts therefore show a line break as a backslash followed by n.
    EXPECT_EQ(warning.find('\n'), std::string::npos);
    // An empty string is found at position 0 of any text, so without this guard each warning of a
    // row without a password would fail the next check.
    if (!options.password.empty()) {
      // Tests the password as finally set, which may be an argument taken by surprise. In
      // NameInBodyReplacesThePassword it is "-to", the argument after the body, so the warning
      // must not quote that argument.
      EXPECT_EQ(warning.find(options.password), std::string::npos) << "shows the password";
    }
  }
}

// The shared end of the warnings about a name inside a value. Rows whose advice is to change a
// letter's case add ", and case counts"; those that advise another file name or password do not.
const std::string kInsideAnyValue = ": option names are found inside any value";

// In NameInServerReplacesTheServer, -server is found again inside mail-server.example.com, so the
// next argument, -port, becomes the server. With nothing after the value, as in
// NameInTheLastArgument, the option gets an empty value. Rows with an empty list guard against
// false alarms: in OptionGivenAgainLater, multi-pass first makes -to the password, but the later
// -pass secret replaces it. The two switches fall back in opposite directions: yes for -auth
// counts as 0, while no for -ssl counts as 1.
INSTANTIATE_TEST_SUITE_P(
    Surprises, OptionWarningsTest,
    testing::Values(
        // An option name inside an argument used as a value: what it set, and how to avoid it.
        WarningCase{"NameInBodyReplacesThePassword",
                    std::nullopt,
                    {"-pass", "secret", "-body", "multi-pass compression done", "-to", "ops@x"},
                    {"Warning: the value \"multi-pass compression done\" of -body holds the option "
                     "name -pass, so -pass was set to the argument after it; write it as "
                     "\"multi-Pass compression done\" instead" +
                     kInsideAnyValue + ", and case counts"}},
        WarningCase{"NameInServerReplacesTheServer",
                    std::nullopt,
                    {"-server", "mail-server.example.com", "-port", "587"},
                    {"Warning: the value \"mail-server.example.com\" of -server holds the option "
                     "name -server, so -server was set to the argument after it, \"-port\"; write "
                     "it as \"mail-Server.example.com\" instead (host names ignore case)" +
                     kInsideAnyValue + ", and case counts"}},
        WarningCase{"NameInTheLastArgument",
                    std::nullopt,
                    {"-to", "ops@x", "-cc", "audit@x", "-subject", "peer-to-peer link down"},
                    {"Warning: the value \"peer-to-peer link down\" of -subject holds the option "
                     "name -to, so -to was set to the empty value (no argument follows); write it "
                     "as \"peer-To-peer link down\" instead" +
                     kInsideAnyValue + ", and case counts"}},
        WarningCase{"NameInAFileName",
                    std::nullopt,
                    {"-to", "ops@x", "-attachment", "sales-to-date.csv", "-subject", "s"},
                    {"Warning: the value \"sales-to-date.csv\" of -attachment holds the option "
                     "name -to, so -to was set to the argument after it, \"-subject\"; give the "
                     "file a name without \"-to\"" +
                     kInsideAnyValue}},
        WarningCase{"NameInTheOptionsFilesName",
                    "-server \"s\"",
                    {"-inputfile", "opts-to.txt", "-subject", "s"},
                    {"Warning: the value \"opts-to.txt\" of -inputfile holds the option name -to, "
                     "so -to was set to the argument after it, \"-subject\"; give the file a name "
                     "without \"-to\"" +
                     kInsideAnyValue}},
        WarningCase{"NameInThePasswordIsNeverShown",
                    std::nullopt,
                    {"-pass", "x-to9", "-subject", "s"},
                    {"Warning: the -pass value holds the option name -to, so -to was set to the "
                     "argument after it; choose a password without \"-to\"" +
                     kInsideAnyValue}},
        // What the run does as its author meant says nothing.
        WarningCase{"HyphensThatAreNoOptionName",
                    std::nullopt,
                    {"-subject", "Year-end", "-server", "mail-relay.example.org", "-to", "a-b@x"},
                    {}},
        WarningCase{"OptionGivenAgainLater",
                    std::nullopt,
                    {"-body", "multi-pass", "-to", "ops@x", "-pass", "secret"},
                    {}},
        WarningCase{"OptionWithoutItsValue", std::nullopt, {"-subject", "-to", "ops@x"}, {}},
        WarningCase{"OptionWithoutItsValueBeforeAValueWithAName",
                    std::nullopt,
                    {"-subject", "-to", "sales-cc@x", "-cc", "audit@x"},
                    {}},
        // A name inside a value that a surprising name took is no value of the author's.
        WarningCase{"ArgumentAfterACut",
                    std::nullopt,
                    {"-pass", "p", "-body", "multi-pass", "-token", "ops@x", "-pass", "p"},
                    {}},
        WarningCase{"SecondOptionsFileNameHoldingTheWord",
                    "-server \"s\"",
                    {"-inputfile", "my-inputfile.txt"},
                    {}},
        // Options files.
        WarningCase{"NameInAFileValue",
                    "-server \"mail-server.example.com\"\n-port \"587\"\n",
                    {},
                    {"Warning: options file [o.txt]: the value \"mail-server.example.com\" of "
                     "-server holds the option name -server, so -server was set to the text after "
                     "that value, \"\\n-port \"; write it as \"mail-Server.example.com\" instead "
                     "(host names ignore case)" +
                     kInsideAnyValue + ", and case counts"}},
        WarningCase{"NameInTheLastFileValueRepeatsIt",
                    "-port \"587\"\n-server \"mail-server.example.com\"",
                    {},
                    {}},
        WarningCase{"PasswordAsTheLastFileValue",
                    "-server \"s\"\n-pass \"x-to9\"",
                    {},
                    {"Warning: options file [o.txt]: the -pass value holds the option name -to, "
                     "so -to was set to the text after that value; choose a password without "
                     "\"-to\"" +
                     kInsideAnyValue}},
        WarningCase{"FileValueReplacedOnTheCommandLine",
                    "-body \"multi-pass\" -server \"s\"",
                    {"-pass", "secret"},
                    {}},
        WarningCase{"HyphenInAFileValueThatIsNoName", "-subject \"Re - hi\"\n-cc \"c\"", {}, {}},
        WarningCase{"ValueWithoutItsQuotes",
                    "-server localhost\n-port \"25\"",
                    {},
                    {"Warning: options file [o.txt]: \"-server localhost\\n-port \" names -server "
                     "and -port before one value, \"25\", and only -server took it; write each "
                     "value in double quotes right after its option name"}},
        WarningCase{"PasswordWithoutItsQuotes",
                    "-pass s3cret\n-server \"mail.example.org\"",
                    {"-pass", "s3cret"},
                    {"Warning: options file [o.txt]: -server and -pass are named before one value, "
                     "and only -server took it; write each value in double quotes right after its "
                     "option name"}},
        WarningCase{"RemarkNamingAnOption",
                    "mail-to list\n-subject \"Hi\"",
                    {},
                    {"Warning: options file [o.txt]: \"mail-to list\\n-subject \" names -to and "
                     "-subject before one value, \"Hi\", and only -to took it; write each value in "
                     "double quotes right after its option name"}},
        WarningCase{"NoQuotesAtAll",
                    "-server a -port 25",
                    {"-to", "x"},
                    {"Warning: options file [o.txt] is empty or holds no double quote, so it gave "
                     "no option: write each option name followed by its value in double quotes, "
                     "such as -server \"smtp.example.org\""}},
        WarningCase{"NoOptionName",
                    "server \"a\" SUBJECT \"b\"",
                    {},
                    {"Warning: options file [o.txt] gave no option: write each option name "
                     "followed by its value in double quotes, such as -server \"smtp.example.org\" "
                     "(names in lower case; a scrambled copy is unscrambled only when its name "
                     "holds .encrypt)"}},
        WarningCase{"ScrambledWithAnotherKey",
                    "\x13\x07garbage\x01",
                    {},
                    {"Warning: options file [o.txt.encrypt] gave no option: most likely it was "
                     "scrambled with another key than this run's (QUILLET_OPTIONS_KEY must be what "
                     "it was when quillet -encrypt made the copy, and a scheduled job does not see "
                     "the variables of your shell), or its values are not in double quotes"}},
        WarningCase{"NestedOptionsFile",
                    "-inputfile \"more.txt\" -to \"x\"",
                    {},
                    {"Warning: options file [o.txt] names another options file with -inputfile, "
                     "\"more.txt\"; options files do not nest, so it was not read"}},
        // The command line's own surprises.
        WarningCase{"SecondInputFile",
                    "-to \"x\"",
                    {"-inputfile", "o.txt", "-inputfile", "b.txt"},
                    {"Warning: only the first -inputfile is read, [o.txt]; [b.txt] named by a "
                     "later one was not read: put all options in one file, or give the rest on "
                     "the command line"}},
        WarningCase{"SwitchesNeitherZeroNorOne",
                    std::nullopt,
                    {"-auth", "yes", "-ssl", "no"},
                    {"Warning: -auth \"yes\" is neither 1 nor 0: it counts as 0, so no login is "
                     "made (only exactly 1 logs in)",
                     "Warning: -ssl \"no\" is neither 0 nor 1: it counts as 1, so TLS is required "
                     "(only exactly 0 turns it off)"}},
        WarningCase{"EmptySwitch",
                    std::nullopt,
                    {"-auth", ""},
                    {"Warning: -auth \"\" is neither 1 nor 0: it counts as 0, so no login is made "
                     "(only exactly 1 logs in)"}},
        WarningCase{"SwitchesAsMeant", std::nullopt, {"-auth", "0", "-ssl", "1"}, {}}),
    [](const testing::TestParamInfo<WarningCase>& info) { return info.param.title; });

}  // namespace
}  // namespace quillet
