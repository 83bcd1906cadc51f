/*
 * Checks how an options text is cut into entries and what those entries then set. The split cases
 * compare the whole entry list, while the apply cases send a text through splitOptionText and
 * applyEntries into fresh options and compare only the fields that changed. Longer texts and body
 * files, whose effects depend on entry order, have tests of their own.
 */
#include "options/option_text.h"

#include <gtest/gtest.h>

#include <sstream>

#include "options/mail_options_printer.h"
#include "system/memory_file_system.h"

namespace quillet {
namespace {

struct SplitCase {
  // Becomes the last part of the test's name, so it must be unique within the suite and hold only
  // letters, digits and underscores.
  std::string title;
  std::string text;
  std::vector<OptionEntry> entries;

  // Shown in test listings in place of the raw bytes.
  friend void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.title; }
};

class SplitOptionTextTest : public testing::TestWithParam<SplitCase> {};

// The comparison covers the number of entries, their order, and both the name segment and the
// value of each, so a stray empty entry at the end fails a case.
TEST_P(SplitOptionTextTest, YieldsTheEntriesInTextOrder) {
  EXPECT_EQ(splitOptionText(GetParam().text), GetParam().entries);
}

// In HyphenInValueOpensExtraEntry the search for the next name restarts inside "Re - hi" and stops
// at its hyphen. The segment "- hi" then runs to the quote that closed the value, and the text up
// to the next quote, " -cc ", becomes its value. The search resumes from the start of that text,
// finds the hyphen of -cc, and the splitting is back in step.
INSTANTIATE_TEST_SUITE_P(
    Splitter, SplitOptionTextTest,
    testing::Values(SplitCase{"NoQuote", "-server smtp", {{"", ""}}},
                    SplitCase{"Empty", "", {{"", ""}}},
                    SplitCase{"TwoLines",
                              "-server \"a\"\r\n-port \"25\"\r\n",
                              {{"-server ", "a"}, {"-port ", "25"}}},
                    SplitCase{"TrailingTextWithoutQuoteLeavesAnEmptyEntry",
                              "-server \"a\" -port 25",
                              {{"-server ", "a"}, {"", ""}}},
                    SplitCase{"EmptyValue", "-cc \"\"", {{"-cc ", ""}}},
                    SplitCase{"ValueAcrossLineEnds", "-body \"a\r\nb\"", {{"-body ", "a\r\nb"}}},
                    SplitCase{"HyphenInValueOpensExtraEntry",
                              "-subject \"Re - hi\" -cc \"c\"",
                              {{"-subject ", "Re - hi"}, {"- hi", " -cc "}, {"-cc ", "c"}}},
                    SplitCase{"HyphenInLastValue",
                              "-subject \"Re - hi\"",
                              {{"-subject ", "Re - hi"}, {"- hi", "Re - hi"}}},
                    SplitCase{"MissingClosingQuoteRepeatsLastValue",
                              "-server \"a\" -port \"25",
                              {{"-server ", "a"}, {"-port ", "a"}}},
                    SplitCase{"MissingClosingQuoteOnFirstValue", "-server \"a", {{"-server ", ""}}},
                    SplitCase{"QuotesBetweenEntriesAreSkipped",
                              "-to \"a\" \"junk\" -cc \"c\"",
                              {{"-to ", "a"}, {"-cc ", "c"}}},
                    SplitCase{"RemarkLineJoinsFirstName",
                              "mail-to list\n-subject \"Hi\"",
                              {{"mail-to list\n-subject ", "Hi"}}}),
    [](const testing::TestParamInfo<SplitCase>& info) { return info.param.title; });

// No value here holds a hyphen, so each line yields exactly one entry. After the last value no
// hyphen is left, so no empty entry follows and the count is exactly 25.
TEST(SplitOptionTextTest, KeepsEveryEntryBeyondNineteen) {
  std::string text;
  for (int i = 0; i < 25; ++i)
    text += "-to \"" + std::to_string(i) + "\"\n";
  std::vector<OptionEntry> entries = splitOptionText(text);
  // Must stop the test on a wrong count, since the next line indexes entry 24.
  ASSERT_EQ(entries.size(), 25u);
  EXPECT_EQ(entries[24], (OptionEntry{"-to ", "24"}));
}

struct ApplyCase {
  std::string title;
  std::string text;
  // Lists every field expected to differ from its default; a field set by accident makes the case
  // fail just as a missing one does.
  OptionValues expected;

  // Shown in test listings in place of the raw bytes.
  friend void PrintTo(const ApplyCase& c, std::ostream* os) { *os << c.title; }
};

class ApplyEntriesTest : public testing::TestWithParam<ApplyCase> {};

// The file system stays empty, so a case that named a body file would print the missing-file
// warning and fail the check on the output stream.
TEST_P(ApplyEntriesTest, SetsExactlyTheExpectedFields) {
  MemoryFileSystem files;
  std::ostringstream out;
  std::ostringstream err;
  MailOptions options;
  ASSERT_TRUE(applyEntries(splitOptionText(GetParam().text), options, files, out, err));
  EXPECT_EQ(changedFields(options), GetParam().expected);
  EXPECT_EQ(out.str(), "");
}

// In HyphenInValueSelectsARow the path's hyphen opens the segment "-to\a.pdf", which selects the
// to row and gives it the text between the quotes, " -subject ". The real -subject entry still
// follows and gets "s". In HyphenInValueSetsNothingExtra the extra segment "- hi" holds no option
// name, so its value is dropped.
INSTANTIATE_TEST_SUITE_P(
    OptionsText, ApplyEntriesTest,
    testing::Values(
        ApplyCase{"TwoLines", "-server \"a\"\n-port \"25\"\n", {{"server", "a"}, {"port", "25"}}},
        ApplyCase{"Separators",
                  "-server=\"a\" -from: \"f\" -to\"t\"\t-cc  \"c\"",
                  {{"server", "a"}, {"from", "f"}, {"to", "t"}, {"cc", "c"}}},
        ApplyCase{"LaterEntryWins", "-to \"a\" -to \"b\"", {{"to", "b"}}},
        ApplyCase{"RemarkLineSelectsEarlierRow", "mail-to list\n-subject \"Hi\"", {{"to", "Hi"}}},
        ApplyCase{"HyphenInValueSetsNothingExtra",
                  "-subject \"Re - hi\"\n-cc \"c\"",
                  {{"subject", "Re - hi"}, {"cc", "c"}}},
        ApplyCase{"HyphenInValueSelectsARow",
                  "-attachment \"d:\\mail-to\\a.pdf\" -subject \"s\"",
                  {{"attachment", "d:\\mail-to\\a.pdf"},
                   {"attachmentGiven", "true"},
                   {"to", " -subject "},
                   {"subject", "s"}}},
        ApplyCase{
            "MissingClosingQuote", "-server \"a\"\n-port \"25", {{"server", "a"}, {"port", "a"}}},
        ApplyCase{"NoQuoteAtAll", "-server a -port 25", {}},
        ApplyCase{"NameWithoutHyphen", "server \"a\"", {}},
        ApplyCase{"InputFileSelectsNoRow", "-inputfile \"other.txt\"", {}},
        ApplyCase{"CapitalsSelectNoRow", "-SERVER \"a\"", {}},
        ApplyCase{"ValueKeepsItsBlanksAndLineEnds",
                  "-body \" two\r\nlines \"",
                  {{"bodyText", " two\r\nlines "}}}),
    [](const testing::TestParamInfo<ApplyCase>& info) { return info.param.title; });

// Thirty subjects, s0 to s29, are applied in turn and the last one stays. The server entry is the
// 31st, so it is set only if nothing before it ends the splitting or the applying.
TEST(ApplyEntriesTest, AppliesEntriesBeyondNineteenInOrder) {
  std::string text;
  for (int i = 0; i < 30; ++i)
    text += "-subject \"s" + std::to_string(i) + "\"\n";
  text += "-server \"last\"";
  MemoryFileSystem files;
  std::ostringstream out;
  std::ostringstream err;
  MailOptions options;
  ASSERT_TRUE(applyEntries(splitOptionText(text), options, files, out, err));
  EXPECT_EQ(options.subject, "s29");
  EXPECT_EQ(options.server, "last");
}

TEST(ApplyEntriesTest, ReadsBodyFilesInEntryOrderWithTheOptionsFileWording) {
  MemoryFileSystem files;
  files.addFile("a.txt", "A");
  // Exists but cannot be opened, which is the one case where applyEntries returns false; a file
  // that does not exist only gives a warning.
  files.addUnreadableFile("locked.txt");
  std::ostringstream out;
  std::ostringstream err;
  MailOptions options;
  // The four entries take different paths: missing.txt warns and the run goes on, a.txt is read
  // without a message, locked.txt ends the applying, and the subject after it is not reached.
  EXPECT_FALSE(applyEntries(
      splitOptionText("-textbody \"missing.txt\" -htmlbody \"a.txt\" -textbody \"locked.txt\" "
                      "-subject \"never\""),
      options, files, out, err));
  // The exact text also fixes the order: the warning, with its leading line break, comes before
  // the failure line, and nothing is printed for a.txt between them.
  EXPECT_EQ(out.str(),
            "\nWarning!! Unable to find mail body input file [missing.txt].The mail body will be "
            "empty\n"
            "Text body input file locked.txt open failed\n");
  EXPECT_EQ(options.subject, "");
}

}  // namespace
}  // namespace quillet
