/*
 * Checks which table row a piece of text selects, and what applying a row does to the options. The
 * selection cases pair a piece with the expected row, or with nothing, and call matchOption
 * directly. The apply test hands values straight to applyOption, with an in-memory file system and
 * string streams, so no parser takes part.
 */
#include "options/option_table.h"

#include <gtest/gtest.h>

#include <sstream>

#include "system/memory_file_system.h"

namespace quillet {
namespace {

struct MatchCase {
  std::string piece;
  std::optional<OptionField> expected;

  // GoogleTest finds this by argument-dependent lookup when it prints a parameter. PrintToString
  // quotes and escapes the text, which keeps a piece holding a line break on one line of a
  // listing.
  friend void PrintTo(const MatchCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.piece);
  }
};

class MatchOptionTest : public testing::TestWithParam<MatchCase> {};

TEST_P(MatchOptionTest, SelectsTheFirstRowWhoseNameOccurs) {
  EXPECT_EQ(matchOption(GetParam().piece), GetParam().expected) << GetParam().piece;
}

// Table order decides, not position in the piece: "-subject-server" gives server because that row
// comes before subject. "-bcc" does not select cc, since the "cc" in it has no hyphen directly in
// front; "-textbody" misses bodyText for the same reason.
INSTANTIATE_TEST_SUITE_P(
    OptionNames, MatchOptionTest,
    testing::Values(
        // Every name selects its own row and no other.
        MatchCase{"-server", OptionField::server}, MatchCase{"-port", OptionField::port},
        MatchCase{"-username", OptionField::userName}, MatchCase{"-pass", OptionField::password},
        MatchCase{"-from", OptionField::from}, MatchCase{"-to", OptionField::to},
        MatchCase{"-cc", OptionField::cc}, MatchCase{"-bcc", OptionField::bcc},
        MatchCase{"-reply", OptionField::replyTo}, MatchCase{"-subject", OptionField::subject},
        MatchCase{"-body", OptionField::bodyText}, MatchCase{"-textbody", OptionField::bodyFile},
        MatchCase{"-htmlbody", OptionField::bodyFile},
        MatchCase{"-attachment", OptionField::attachment}, MatchCase{"-auth", OptionField::auth},
        MatchCase{"-ssl", OptionField::ssl},
        // Names are found inside longer words.
        MatchCase{"--server", OptionField::server}, MatchCase{"-servers", OptionField::server},
        MatchCase{"x-server", OptionField::server}, MatchCase{"-token", OptionField::to},
        MatchCase{"-password", OptionField::password}, MatchCase{"Set-top box", OptionField::to},
        MatchCase{"-server \"", OptionField::server}, MatchCase{"-server= ", OptionField::server},
        MatchCase{"mail-to list\n-subject ", OptionField::to},
        // Two names: the earlier row wins.
        MatchCase{"-to-cc", OptionField::to}, MatchCase{"-subject-server", OptionField::server},
        // Case counts, and a name needs its hyphen.
        MatchCase{"-SERVER", std::nullopt}, MatchCase{"server", std::nullopt},
        MatchCase{"-inputfile", std::nullopt}, MatchCase{"-encrypt", std::nullopt},
        MatchCase{"", std::nullopt}, MatchCase{"- hi", std::nullopt}));

// The body file must be in the file system before its option is applied, because applyOption reads
// it during the call. The last check covers both calls: neither may print on the output stream.
TEST(ApplyOptionTest, SetsTheFlagsOfAttachmentAndBodyFile) {
  MemoryFileSystem files;
  files.addFile("body.txt", "hello");
  std::ostringstream out;
  std::ostringstream err;
  MailOptions options;

  ASSERT_TRUE(applyOption(OptionField::attachment, "a.pdf", options, OptionSource::commandLine,
                          files, out, err));
  EXPECT_EQ(options.attachment, "a.pdf");
  EXPECT_TRUE(options.attachmentGiven);

  ASSERT_TRUE(applyOption(OptionField::bodyFile, "body.txt", options, OptionSource::commandLine,
                          files, out, err));
  EXPECT_TRUE(options.bodyFromFile);
  EXPECT_EQ(options.bodyFile, "body.txt");
  EXPECT_EQ(options.bodyFileText, "hello");
  EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quillet
