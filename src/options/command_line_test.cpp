#include "options/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "options/mail_options_printer.h"
#include "system/memory_file_system.h"

namespace quillet {
namespace {

// The argument list as the program receives it, its own name first.
std::vector<std::string> argumentList(std::vector<std::string> arguments,
                                      std::string programName = "quillet") {
  arguments.insert(arguments.begin(), std::move(programName));
  return arguments;
}

struct CommandLineCase {
  std::string title;
  std::vector<std::string> arguments;
  OptionValues expected;

  // Shown in test listings in place of the raw bytes.
  friend void PrintTo(const CommandLineCase& c, std::ostream* os) { *os << c.title; }
};

class ApplyCommandLineTest : public testing::TestWithParam<CommandLineCase> {};

TEST_P(ApplyCommandLineTest, SetsExactlyTheExpectedFields) {
  MemoryFileSystem files;
  std::ostringstream out;
  std::ostringstream err;
  MailOptions options;
  std::vector<std::string> args = argumentList(GetParam().arguments);
  ASSERT_TRUE(applyCommandLine(args, options, files, out, err));
  EXPECT_EQ(changedFields(options), GetParam().expected);
  EXPECT_EQ(out.str(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Grammar, ApplyCommandLineTest,
    testing::Values(
        CommandLineCase{"EveryOption",
                        {"-server",     "smtp.example.org",
                         "-port",       "587",
                         "-username",   "u",
                         "-pass",       "p w",
                         "-from",       "f@x",
                         "-to",         "a@x,b@x",
                         "-cc",         "c@x",
                         "-bcc",        "d@x",
                         "-reply",      "r@x",
                         "-subject",    " Hi ",
                         "-body",       "B",
                         "-attachment", "a.pdf",
                         "-auth",       "0",
                         "-ssl",        "0"},
                        {{"server", "smtp.example.org"},
                         {"port", "587"},
                         {"userName", "u"},
                         {"password", "p w"},
                         {"from", "f@x"},
                         {"to", "a@x,b@x"},
                         {"cc", "c@x"},
                         {"bcc", "d@x"},
                         {"replyTo", "r@x"},
                         {"subject", " Hi "},
                         {"bodyText", "B"},
                         {"attachment", "a.pdf"},
                         {"attachmentGiven", "true"},
                         {"auth", "0"},
                         {"ssl", "0"}}},
        CommandLineCase{"LaterValueWins", {"-to", "a", "-to", "b"}, {{"to", "b"}}},
        CommandLineCase{"LastArgumentGetsEmptyValue",
                        {"-subject", "s", "-auth"},
                        {{"subject", "s"}, {"auth", ""}}},
        CommandLineCase{
            "ValueIsExaminedInTurn", {"-cc", "-bcc", "x"}, {{"cc", "-bcc"}, {"bcc", "x"}}},
        CommandLineCase{"CapitalsSetNothing", {"-SERVER", "s", "-Subject", "t"}, {}},
        CommandLineCase{"NameInsideLongerWord",
                        {"--servers", "s", "-token", "t", "-password", "p"},
                        {{"server", "s"}, {"to", "t"}, {"password", "p"}}},
        CommandLineCase{"UsernameSetsOnlyUserName", {"-username", "u"}, {{"userName", "u"}}},
        CommandLineCase{"ValueHoldingAnOptionName",
                        {"-subject", "Set-top box", "-body", "hi"},
                        {{"subject", "Set-top box"}, {"to", "-body"}, {"bodyText", "hi"}}},
        CommandLineCase{"TwoNamesInOneArgument", {"-to-cc", "x"}, {{"to", "x"}}},
        CommandLineCase{"EncryptAsLaterArgumentIsIgnored", {"x", "-encrypt", "y"}, {}},
        CommandLineCase{"InputFileAndItsValueAreExamined",
                        {"-inputfile", "opts-to.txt", "-subject", "s"},
                        {{"to", "-subject"}, {"subject", "s"}}}),
    [](const testing::TestParamInfo<CommandLineCase>& info) { return info.param.title; });

TEST(ApplyCommandLineTest, ProgramNameIsNeverExamined) {
  MemoryFileSystem files;
  std::ostringstream out;
  std::ostringstream err;
  MailOptions options;
  std::vector<std::string> args = argumentList({"x", "y"}, "/opt/-server/-to/quillet");
  ASSERT_TRUE(applyCommandLine(args, options, files, out, err));
  EXPECT_EQ(changedFields(options), OptionValues{});

  locateInputFile(argumentList({"x", "y"}, "/tmp/-inputfile"), options);
  EXPECT_FALSE(options.inputFileGiven);
}

TEST(ApplyCommandLineTest, ReplacesValuesAlreadyTaken) {
  MemoryFileSystem files;
  std::ostringstream out;
  std::ostringstream err;
  MailOptions options;
  options.subject = "A";
  options.cc = "from file";
  ASSERT_TRUE(applyCommandLine(argumentList({"-subject", "B", "-cc"}), options, files, out, err));
  EXPECT_EQ(options.subject, "B");
  EXPECT_EQ(options.cc, "");
}

TEST(ApplyCommandLineTest, BodyFileThatCannotBeOpenedStopsTheScan) {
  MemoryFileSystem files;
  files.addUnreadableFile("locked.txt", "secret");
  std::ostringstream out;
  std::ostringstream err;
  MailOptions options;
  EXPECT_FALSE(applyCommandLine(argumentList({"-textbody", "locked.txt", "-subject", "s"}), options,
                                files, out, err));
  EXPECT_EQ(out.str(), "Text body file locked.txt open failed\n");
  EXPECT_EQ(options.subject, "");
}

struct LocateCase {
  std::string title;
  std::vector<std::string> arguments;
  bool given;
  std::string inputFile;

  // Shown in test listings in place of the raw bytes.
  friend void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.title; }
};

class LocateInputFileTest : public testing::TestWithParam<LocateCase> {};

TEST_P(LocateInputFileTest, FindsTheFirstInputFileArgument) {
  MailOptions options;
  locateInputFile(argumentList(GetParam().arguments), options);
  EXPECT_EQ(options.inputFileGiven, GetParam().given);
  EXPECT_EQ(options.inputFile, GetParam().inputFile);
}

INSTANTIATE_TEST_SUITE_P(
    PreScan, LocateInputFileTest,
    testing::Values(LocateCase{"None", {"-to", "a"}, false, ""},
                    LocateCase{"Plain", {"-to", "a", "-inputfile", "o.txt"}, true, "o.txt"},
                    LocateCase{"LastArgument", {"-to", "a", "-inputfile"}, true, ""},
                    LocateCase{"FirstOfTwoWins",
                               {"-inputfile", "one.txt", "-inputfile", "two.txt"},
                               true,
                               "one.txt"},
                    LocateCase{"InsideLongerWord", {"x-inputfiles", "o.txt"}, true, "o.txt"},
                    LocateCase{"CaseCounts", {"-INPUTFILE", "o.txt"}, false, ""}),
    [](const testing::TestParamInfo<LocateCase>& info) { return info.param.title; });

}  // namespace
}  // namespace quillet
