/*
 * Builds header fields and checks them from the reader's side: the lines must be well formed, and
 * the unfolded, decoded value must match what went in. The helper lines cuts a field at its CRLFs;
 * expectWellFormed uses it to check each line, and readValue to undo folding and encoded-words.
 * Both are needed, since a field can read back correctly and still hold an overlong or blank line.
 * Parameters use percent-encoding instead, so their tests compare the unfolded field or decode the
 * pieces themselves.
 */
#include "mime/header_field.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <regex>

#include "mime/text_charset.h"

namespace quillet {
namespace {

// An address whose two forms are the same.
MailAddress named(std::string displayName, std::string mailbox) {
  return {std::move(displayName), mailbox, mailbox, false};
}

// The closing CRLF ends the last line and adds no empty one after it. A lone CR or LF is left
// inside its line, where expectWellFormed finds it.
std::vector<std::string> lines(const std::string& field) {
  EXPECT_TRUE(field.ends_with("\r\n"));
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < field.size()) {
    std::size_t end = field.find("\r\n", start);
    out.push_back(field.substr(start, end - start));
    start = end + 2;
  }
  return out;
}

// What a reader makes of a field: unfolded, then encoded-words decoded (white space between two
// adjacent words dropped).
std::string readValue(const std::string& field, const std::string& name) {
  std::string unfolded;
  for (const std::string& line : lines(field))
    unfolded += line;
  // foldField writes no space after the colon when the first segment is empty, so an empty value
  // would fail the prefix check below.
  if (unfolded == name + ":")
    return "";
  EXPECT_EQ(unfolded.rfind(name + ": ", 0), 0u) << field;
  std::string value = unfolded.substr(name.size() + 2);
  static const std::regex word(R"(=\?utf-8\?B\?([A-Za-z0-9+/=]*)\?=)");
  std::string out;
  std::smatch m;
  // Needs no reset once it is true: each later search starts right behind an encoded-word, and any
  // plain text before the next one is in `between`.
  bool previousWasWord = false;
  while (std::regex_search(value, m, word)) {
    std::string between = m.prefix();
    // An encoded-word must stand apart from the text around it, by a space or a tab.
    EXPECT_TRUE(between.empty() ? out.empty() || previousWasWord
                                : between.back() == ' ' || between.back() == '\t')
        << field;
    // This also catches two encoded-words that touch, which the check above lets through once
    // previousWasWord is set.
    EXPECT_TRUE(m.suffix().length() == 0 || m.suffix().str()[0] == ' ' ||
                m.suffix().str()[0] == '\t')
        << field;
    if (!(previousWasWord && between.find_first_not_of(" \t") == std::string::npos)) {
      out += between;
    }
    std::string payload = m[1];
    std::string bytes(payload.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                            reinterpret_cast<const unsigned char*>(payload.data()),
                            static_cast<int>(payload.size()));
    std::size_t padding = payload.ends_with("==") ? 2 : payload.ends_with("=") ? 1 : 0;
    bytes.resize(static_cast<std::size_t>(n) - padding);
    out += bytes;
    previousWasWord = true;
    // The match refers to the characters of `value`, so `between` and `payload` had to be copied
    // out before this assignment replaces them.
    value = m.suffix();
  }
  return out + value;
}

// foldField leaves a segment longer than the line whole, so the limit of 78 here tests the code
// that cuts the segments as much as the folding. The first line is exempt from the white space
// checks because it starts with the field name.
void expectWellFormed(const std::string& field) {
  std::vector<std::string> ls = lines(field);
  for (std::size_t i = 0; i < ls.size(); ++i) {
    EXPECT_LE(ls[i].size(), 78u) << field;
    EXPECT_EQ(ls[i].find_first_of("\r\n"), std::string::npos) << field;
    if (i > 0) {
      ASSERT_FALSE(ls[i].empty());
      EXPECT_TRUE(ls[i][0] == ' ' || ls[i][0] == '\t')
          << "a continuation line must start with white space: " << field;
      EXPECT_NE(ls[i].find_first_not_of(" \t"), std::string::npos) << field;
    }
  }
}

// `read` differs from `text` where the text holds CR or LF. Each of them becomes a space of its
// own, so "\r\n" reads back as two.
struct SubjectCase {
  const char* name;
  std::string text;
  std::string read;  // what a reader gets back
};

class UnstructuredFieldTest : public ::testing::TestWithParam<SubjectCase> {};

TEST_P(UnstructuredFieldTest, FoldsEncodesAndReadsBack) {
  std::string field = unstructuredField("Subject", GetParam().text);
  expectWellFormed(field);
  EXPECT_EQ(readValue(field, "Subject"), GetParam().read);
}

// In long_ascii the first line is 39 characters; the 41 of the x segment would make 80, so it
// folds. The y segment keeps the first of the two spaces behind it and has 52, and the z segment
// with its 21 still fits beside it, making 73. In long_run_of_spaces one space stays bare after
// "a", and the other 1199 are encoded together with "b".
INSTANTIATE_TEST_SUITE_P(
    Subjects, UnstructuredFieldTest,
    ::testing::Values(
        SubjectCase{"ascii", "Monthly report", "Monthly report"},
        SubjectCase{"long_ascii",
                    std::string(30, 'w') + " " + std::string(40, 'x') + " " + std::string(50, 'y') +
                        "  " + std::string(20, 'z'),
                    std::string(30, 'w') + " " + std::string(40, 'x') + " " + std::string(50, 'y') +
                        "  " + std::string(20, 'z')},
        SubjectCase{"non_ascii", "R\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC",
                    "R\xC3\xA9sum\xC3\xA9 \xE2\x82\xAC"},
        SubjectCase{"long_non_ascii",
                    [] {
                      // No word here is plain, so all 360 bytes go to encodeWords as one run. At 6
                      // bytes each, with the space, at most six fit the 39 bytes of an
                      // encoded-word.
                      std::string s;
                      for (int i = 0; i < 60; ++i)
                        s += "\xC3\xA9t\xC3\xA9 ";
                      return s;
                    }(),
                    [] {
                      std::string s;
                      for (int i = 0; i < 60; ++i)
                        s += "\xC3\xA9t\xC3\xA9 ";
                      return s;
                    }()},
        SubjectCase{"unbroken_run", std::string(2000, 'q'), std::string(2000, 'q')},
        SubjectCase{"header_injection", "Hi\r\nBcc: victim@x.org\nX: y\r",
                    "Hi  Bcc: victim@x.org X: y "},
        SubjectCase{"injection_in_encoded", "\xC3\xA9\r\nBcc: v@x.org", "\xC3\xA9  Bcc: v@x.org"},
        SubjectCase{"spaces_at_the_ends_kept", "  f\xC3\xBCr  x  ", "  f\xC3\xBCr  x  "},
        // Words that tabs alone separate fold at the tabs; runs of white space too long for a
        // line go encoded (a fold inside them would leave a line of white space alone).
        SubjectCase{"tabs_between_words",
                    [] {
                      // The five blanks between words are split before the last one, so a folded
                      // line starts with a single tab and then "total", and the other four blanks
                      // end the line before.
                      std::string s;
                      for (int i = 0; i < 200; ++i)
                        s += "total\t\t\t \t";
                      return s + "end";
                    }(),
                    [] {
                      std::string s;
                      for (int i = 0; i < 200; ++i)
                        s += "total\t\t\t \t";
                      return s + "end";
                    }()},
        SubjectCase{"long_run_of_spaces", "a" + std::string(1200, ' ') + "b",
                    "a" + std::string(1200, ' ') + "b"},
        SubjectCase{"long_run_of_tabs_after_non_ascii",
                    "\xC3\xA9" + std::string(1200, '\t') + "b c" + std::string(80, ' ') + "d",
                    "\xC3\xA9" + std::string(1200, '\t') + "b c" + std::string(80, ' ') + "d"},
        SubjectCase{"only_white_space", std::string(1500, ' '), std::string(1500, ' ')},
        SubjectCase{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Plain words stay plain between encoded-words, so the spaces of the text are plain text too and
// read back once even by readers that keep the white space between adjacent encoded-words.
TEST(HeaderText, EncodesOnlyTheWordsThatNeedIt) {
  // The plain "aus" ends one run of encoded words and starts the next, so no two encoded-words are
  // neighbours here.
  EXPECT_EQ(unstructuredField("Subject",
                              "Gr\xC3\xBC\xC3\x9F"
                              "e aus M\xC3\xBCnchen"),
            "Subject: =?utf-8?B?R3LDvMOfZQ==?= aus =?utf-8?B?TcO8bmNoZW4=?=\r\n");
  // In a display name a word with a special character is encoded too, rather than quoted.
  EXPECT_EQ(addressField("From", {named("M\xC3\xBCller, Hans (HR)", "h@x.org")}),
            "From: =?utf-8?B?TcO8bGxlciw=?= Hans =?utf-8?B?KEhSKQ==?= <h@x.org>\r\n");
}

TEST(AddressField, EncodesDisplayNamesOnlyAndFolds) {
  std::vector<MailAddress> addresses;
  for (int i = 0; i < 12; ++i) {
    addresses.push_back(
        named("Ren\xC3\xA9 Nr " + std::to_string(i), "rene" + std::to_string(i) + "@example.org"));
  }
  // This name is ASCII, holds specials and has 19 characters, within the 60 allowed for quoting,
  // so it goes as a quoted string. readValue does not remove quoting, hence the backslashes
  // expected below.
  addresses.push_back(named("Lee, Ann \"the boss\"", "ann@example.org"));
  addresses.push_back(named("", "bare@example.org"));
  addresses.push_back(named("Plain Name", "plain@example.org"));
  std::string field = addressField("To", addresses);
  expectWellFormed(field);
  std::string read = readValue(field, "To");
  EXPECT_NE(read.find("Ren\xC3\xA9 Nr 0 <rene0@example.org>, "), std::string::npos) << read;
  EXPECT_NE(read.find("Ren\xC3\xA9 Nr 11 <rene11@example.org>, "), std::string::npos) << read;
  EXPECT_NE(read.find(", \"Lee, Ann \\\"the boss\\\"\" <ann@example.org>, bare@example.org, "
                      "Plain Name <plain@example.org>"),
            std::string::npos)
      << read;
}

// At 1000 characters the name is too long to quote. Each of its words ends in a comma or
// semicolon, so none stays plain and the whole name is one encoded run. Its last space is inside
// the encoding, which is why two spaces precede the address in the expected text.
TEST(AddressField, LongQuotedDisplayNameStaysWithinLimits) {
  std::string name;
  for (int i = 0; i < 100; ++i)
    name += "Lee, Ann; ";
  std::string field = addressField("To", {named(name, "ann@x.org")});
  expectWellFormed(field);
  EXPECT_EQ(readValue(field, "To"), name + " <ann@x.org>");
}

// Unquoted parentheses would make "(EMEA)" a comment in an address field, which readers may drop
// from the name.
TEST(AddressField, CommentsInDisplayNamesAreQuoted) {
  std::string field = addressField("To", {named("Support (EMEA)", "bob@example.org")});
  EXPECT_EQ(field, "To: \"Support (EMEA)\" <bob@example.org>\r\n");
}

// The address goes in the form asked for; the display name is an encoded-word either way.
TEST(AddressField, AsciiOrUtf8Addresses) {
  std::vector<MailAddress> addresses{
      {"J\xC3\xB6rg", "j\xC3\xB6rg@xn--bcher-kva.example", "j\xC3\xB6rg@b\u00fccher.example", true},
      {"", "info@xn--bcher-kva.example", "info@b\u00fccher.example", false}};
  EXPECT_EQ(
      addressField("To", addresses, AddressForm::utf8),
      "To: =?utf-8?B?SsO2cmc=?= <j\xC3\xB6rg@b\u00fccher.example>, info@b\u00fccher.example\r\n");
  EXPECT_EQ(addressField("To", {addresses[1]}), "To: info@xn--bcher-kva.example\r\n");
}

TEST(AddressField, DisplayNameCannotBreakTheLine) {
  std::string field = addressField("From", {named("Ann\r\nBcc: x@y.org", "ann@x.org")});
  expectWellFormed(field);
  // A CRLF let through would show up as a second line here, a lone CR or LF in expectWellFormed
  // above.
  EXPECT_EQ(lines(field).size(), 1u) << field;
}

// An atom display name of words that tabs separate, or with a long run of white space, is folded
// or encoded like a Subject.
TEST(AddressField, WhiteSpaceInDisplayNamesStaysWithinTheLines) {
  std::string tabbed;
  for (int i = 0; i < 100; ++i)
    tabbed += "Ops\tTeam\t";
  // The tabbed name needs no encoding and folds at its tabs. In the other, "Ops" stays plain with
  // one bare space, and 999 spaces are encoded with "Team".
  for (const std::string& display : {tabbed + "Night", "Ops" + std::string(1000, ' ') + "Team"}) {
    std::string field = addressField("From", {named(display, "ops@x.org")});
    expectWellFormed(field);
    EXPECT_EQ(readValue(field, "From"), display + " <ops@x.org>");
  }
}

struct ParameterCase {
  const char* name;
  std::string value;
  std::string expected;  // the field, unfolded, when short enough to state
};

class MimeParameterTest : public ::testing::TestWithParam<ParameterCase> {};

TEST_P(MimeParameterTest, Formats) {
  std::vector<std::string> segments{"attachment"};
  appendParameter(&segments, "filename", GetParam().value);
  std::string field = foldField("Content-Disposition", segments);
  expectWellFormed(field);
  std::string unfolded;
  for (const std::string& line : lines(field))
    unfolded += line;
  EXPECT_EQ(unfolded, GetParam().expected);
}

// In long_continued the first piece reaches exactly 60: 7 for "utf-8''", 30 for the a run, 6 for
// the encoded character and 17 of the b run. The remaining 23 go into the second piece.
INSTANTIATE_TEST_SUITE_P(
    Values, MimeParameterTest,
    ::testing::Values(
        ParameterCase{"ascii", "report 2024.pdf",
                      "Content-Disposition: attachment; filename=\"report 2024.pdf\""},
        ParameterCase{"quotes_escaped", "a\"b\\c.txt",
                      "Content-Disposition: attachment; filename=\"a\\\"b\\\\c.txt\""},
        ParameterCase{"non_ascii", "r\xC3\xA9sum\xC3\xA9 1.pdf",
                      "Content-Disposition: attachment; filename*=utf-8''r%C3%A9sum%C3%A9%201.pdf"},
        ParameterCase{"long_continued", std::string(30, 'a') + "\xC3\xA9" + std::string(40, 'b'),
                      "Content-Disposition: attachment; filename*0*=utf-8''" +
                          std::string(30, 'a') + "%C3%A9" + std::string(17, 'b') +
                          "; filename*1*=" + std::string(23, 'b')}),
    [](const auto& info) { return std::string(info.param.name); });

// Readers that decode each continuation on its own must never meet half a character.
TEST(MimeParameter, EachContinuationHoldsWholeCharacters) {
  for (const std::string& character :
       {std::string("\xC3\xA9"), std::string("\xE3\x82\xA4"), std::string("\xF0\x9F\x98\x80")}) {
    // The prefix shifts where the 60-character limit falls within a character. A four-byte
    // character takes 12 once encoded: with a prefix of 5 the first piece holds four of them and
    // is full (7 + 5 + 48), with 6 it holds three.
    for (std::size_t prefix = 0; prefix < 9; ++prefix) {
      std::string name(prefix, 'a');
      for (int i = 0; i < 40; ++i)
        name += character;
      std::vector<std::string> segments{"attachment"};
      appendParameter(&segments, "filename", name);
      std::string joined;
      for (std::size_t i = 1; i < segments.size(); ++i) {
        std::string piece = segments[i].substr(segments[i].find('=') + 1);
        // This semicolon was added when the next piece was appended. One from the value itself
        // would appear as %3B.
        if (piece.ends_with(';'))
          piece.pop_back();
        if (i == 1)
          piece = piece.substr(piece.find("''") + 2);
        std::string bytes;
        for (std::size_t j = 0; j < piece.size(); ++j) {
          if (piece[j] == '%') {
            bytes += static_cast<char>(std::stoi(piece.substr(j + 1, 2), nullptr, 16));
            j += 2;
          } else {
            bytes += piece[j];
          }
        }
        EXPECT_TRUE(isValidUtf8(bytes)) << segments[i];
        joined += bytes;
      }
      EXPECT_GT(segments.size(), 3u);
      EXPECT_EQ(joined, name);
    }
  }
}

// The 255 characters take 6 each once encoded, 8 in the first piece and up to 10 in the others, so
// there are 26 pieces and the numbers reach two digits. A full line is then 14 for "
// filename*24*=", 60 for the piece and 1 for the semicolon: 75, still under 78.
TEST(MimeParameter, VeryLongNameStaysUnderTheLineLimits) {
  std::string name;
  for (int i = 0; i < 255; ++i)
    name += "\xC3\xA9";
  std::vector<std::string> segments{"attachment"};
  appendParameter(&segments, "filename", name);
  expectWellFormed(foldField("Content-Disposition", segments));
}

}  // namespace
}  // namespace quillet
