#include "options/body_file.h"

#include <gtest/gtest.h>

#include <sstream>

#include "system/memory_file_system.h"

namespace quillet {
namespace {

using namespace std::string_literals;

struct DecodeCase {
  std::string title;
  std::string raw;
  std::string text;
  std::size_t delivered;

  // Shown in test listings in place of the raw bytes.
  friend void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.title; }
};

class DecodeBodyTextTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBodyTextTest, DeliversTheTextAsTheTextReaderDoes) {
  std::size_t delivered = 99;
  EXPECT_EQ(decodeBodyText(GetParam().raw, &delivered), GetParam().text);
  EXPECT_EQ(delivered, GetParam().delivered);
}

INSTANTIATE_TEST_SUITE_P(
    BodyText, DecodeBodyTextTest,
    testing::Values(DecodeCase{"CrLfBecomesLf", "x\r\ny", "x\ny", 3},
                    DecodeCase{"LoneCrStays", "a\rb\r", "a\rb\r", 4},
                    DecodeCase{"CrCrLf", "a\r\r\nb", "a\r\nb", 4},
                    DecodeCase{"CtrlZEndsText",
                               "0123456789\x1a"
                               "after",
                               "0123456789", 10},
                    DecodeCase{"ZeroByteEndsText", "0123456789\0after"s, "0123456789", 16},
                    DecodeCase{"CrBeforeCtrlZStays", "a\r\x1a\n", "a\r", 2},
                    DecodeCase{"LeadingCtrlZDeliversNothing",
                               "\x1a"
                               "abc",
                               "", 0},
                    DecodeCase{"LeadingZeroDeliversBytes", "\0abc"s, "", 4},
                    DecodeCase{"Empty", "", "", 0}),
    [](const testing::TestParamInfo<DecodeCase>& info) { return info.param.title; });

class LoadBodyFileTest : public testing::Test {
 protected:
  bool load(const std::string& name, OptionSource source = OptionSource::commandLine) {
    options.bodyFile = name;
    return loadBodyFile(options, source, files, out, err);
  }

  MemoryFileSystem files;
  std::ostringstream out;
  std::ostringstream err;
  MailOptions options;
};

TEST_F(LoadBodyFileTest, ReadsTheWholeFileWhateverItsLength) {
  std::string big;
  for (int line = 0; big.size() < 200000; ++line)
    big += "line " + std::to_string(line) + "\r\n";
  files.addFile("big.htm", big);
  ASSERT_TRUE(load("big.htm"));
  std::string expected = big;
  for (std::size_t at = expected.find("\r\n"); at != std::string::npos;
       at = expected.find("\r\n", at))
    expected.erase(at, 1);
  EXPECT_EQ(options.bodyFileText, expected);
  EXPECT_EQ(out.str(), "");
}

TEST_F(LoadBodyFileTest, MissingFileWarnsAndLeavesTheBodyEmpty) {
  options.bodyFileText = "from an earlier body file";
  for (const std::string& name : {"missing.txt"s, ""s, std::string(260, 'n')}) {
    out.str("");
    if (name.size() == 260)
      files.addFile(name, "present, but the name is too long");
    ASSERT_TRUE(load(name));
    EXPECT_EQ(options.bodyFileText, "");
    EXPECT_EQ(out.str(), "\nWarning!! Unable to find mail body input file [" + name +
                             "].The mail body will be empty\n");
  }
}

TEST_F(LoadBodyFileTest, NameOf259CharactersIsRead) {
  std::string name(259, 'n');
  files.addFile(name, "body");
  ASSERT_TRUE(load(name));
  EXPECT_EQ(options.bodyFileText, "body");
}

TEST_F(LoadBodyFileTest, FileThatCannotBeOpenedEndsTheRunWithTheSourcesWording) {
  files.addUnreadableFile("locked.txt", "secret");
  files.addDirectory("folder");
  EXPECT_FALSE(load("locked.txt", OptionSource::commandLine));
  EXPECT_FALSE(load("locked.txt", OptionSource::optionsFile));
  EXPECT_FALSE(load("folder", OptionSource::commandLine));
  EXPECT_EQ(out.str(),
            "Text body file locked.txt open failed\n"
            "Text body input file locked.txt open failed\n"
            "Text body file folder open failed\n");
  EXPECT_EQ(err.str(),
            "cannot open the body file [locked.txt]: Permission denied\n"
            "cannot open the body file [locked.txt]: Permission denied\n"
            "cannot open the body file [folder]: Is a directory\n");
}

TEST_F(LoadBodyFileTest, ANameWithLineBreaksIsOneLineOnStandardErrorAndAsGivenOnStandardOutput) {
  // A name of a file a system allows; the line on standard output keeps its bytes.
  files.addUnreadableFile("body\r\nSubject: x.txt", "secret");
  EXPECT_FALSE(load("body\r\nSubject: x.txt", OptionSource::optionsFile));
  EXPECT_EQ(out.str(), "Text body input file body\r\nSubject: x.txt open failed\n");
  EXPECT_EQ(err.str(), "cannot open the body file [body  Subject: x.txt]: Permission denied\n");
}

TEST_F(LoadBodyFileTest, NothingDeliveredIsReportedAndTheRunGoesOn) {
  files.addFile("empty.txt", "");
  files.addFile("eof.txt",
                "\x1a"
                "text after the end mark");
  ASSERT_TRUE(load("empty.txt"));
  ASSERT_TRUE(load("eof.txt", OptionSource::optionsFile));
  EXPECT_EQ(options.bodyFileText, "");
  EXPECT_EQ(out.str(),
            "Problem reading text body file empty.txt\n"
            "Problem reading text body file eof.txt\n");
}

TEST_F(LoadBodyFileTest, LaterFileReplacesTheText) {
  files.addFile("a.txt", "A");
  files.addFile("b.txt", "B");
  ASSERT_TRUE(load("a.txt"));
  ASSERT_TRUE(load("b.txt"));
  EXPECT_EQ(options.bodyFileText, "B");
  ASSERT_TRUE(load("gone.txt"));
  EXPECT_EQ(options.bodyFileText, "");
}

TEST_F(LoadBodyFileTest, MissingFileThatDecidesTheBodyGetsOneWarningForStandardError) {
  files.addFile("a.txt", "A");
  files.addFile("empty.txt", "");
  struct Case {
    std::string name;
    std::string bodyText;  // the -body value
    std::string warning;   // empty: none
  };
  const std::string empty = "; the message has an empty body";
  for (const Case& c : {
           Case{"a.txt", "", ""},
           // An empty file is what its author wrote: the message says nothing new.
           Case{"empty.txt", "", ""},
           Case{"notes.txt", "",
                "Warning: body file [notes.txt] not found (looked for in /work)" + empty},
           Case{"/srv/notes.txt", "hi",
                "Warning: body file [/srv/notes.txt] not found" + empty +
                    " (the -body text is not sent when a body file is named, even a missing one)"},
           Case{"", "", "Warning: -textbody or -htmlbody was given without a file name" + empty},
           Case{std::string(260, 'n'), "",
                "Warning: the body file name [" + std::string(260, 'n') +
                    "] is longer than 259 characters and counts as not found" + empty},
       }) {
    options.bodyFile = c.name;
    options.bodyText = c.bodyText;
    options.bodyFromFile = true;
    EXPECT_EQ(missingBodyFileWarning(options, files).value_or(""), c.warning) << c.name;
  }
  options.bodyFromFile = false;
  EXPECT_EQ(missingBodyFileWarning(options, files), std::nullopt);
}

}  // namespace
}  // namespace quillet
