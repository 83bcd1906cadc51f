#include "options/options_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "options/mail_options_printer.h"
#include "options/option_text.h"
#include "options/options_key.h"
#include "system/memory_file_system.h"

namespace quillet {
namespace {

using namespace std::string_literals;

// Count first, then character: this makes a string of length one. A key must hold at least one
// character, since scrambleBytes takes the index modulo the key's length.
const std::string kKey(1, kDefaultOptionsKey);

// With the two-byte key 10 20 in hex, the bytes 01 02 03 04 05 meet 10 20 10 20 10 and give 11 22
// 13 24 15. The last expected value needs the s suffix, or the literal would end at its zero byte.
TEST(ScrambleBytesTest, CombinesEachByteWithTheRepeatedKey) {
  EXPECT_EQ(scrambleBytes("", "k"), "");
  EXPECT_EQ(scrambleBytes("\x01\x02\x03", "\x10"), "\x11\x12\x13");
  EXPECT_EQ(scrambleBytes("\x01\x02\x03\x04\x05", "\x10\x20"), "\x11\x22\x13\x24\x15");
  // A byte equal to the key byte becomes zero and is kept.
  EXPECT_EQ(scrambleBytes("a^b", "^"), "\x3f\0\x3c"s);
}

TEST(ScrambleBytesTest, IsItsOwnInverseForEveryByteValue) {
  std::string all;
  // The counter is an int because an 8-bit type could never reach 256 and the loop would not end.
  for (int b = 0; b < 256; ++b)
    all.push_back(static_cast<char>(b));
  // One key has a single character and the other twelve. As 256 is not a multiple of twelve, the
  // last repeat is cut short, which tests the wrap-around at the end too.
  for (const std::string& key : {"^"s, "a longer key"s}) {
    std::string once = scrambleBytes(all, key);
    EXPECT_EQ(once.size(), all.size());
    // Rules out a function that returns its input unchanged, which would pass the check for the
    // inverse.
    EXPECT_NE(once, all);
    EXPECT_EQ(scrambleBytes(once, key), all);
  }
}

// encrypt and optionsFrom work on the same files, so a copy written by one can be read by the
// other. The streams collect text for the whole test; a test that loops must clear them itself.
class EncryptOptionsFileTest : public testing::Test {
 protected:
  EncryptOutcome encrypt(const std::string& name, const std::string& key = kKey) {
    return encryptOptionsFile(name, key, files, out, err);
  }
  // What a send-mode run takes from the options file `name`.
  OptionValues optionsFrom(const std::string& name, const std::string& key = kKey) {
    std::string text;
    // Keeps the messages of reading back out of the streams that the tests compare.
    std::ostringstream ignored;
    // EXPECT instead of ASSERT, because a fatal check can stand only in a function that returns
    // void.
    EXPECT_TRUE(readOptionsFile(name, key, files, ignored, ignored, &text));
    MailOptions options;
    EXPECT_TRUE(applyEntries(splitOptionText(text), options, files, ignored, ignored));
    return changedFields(options);
  }

  MemoryFileSystem files;
  std::ostringstream out;
  std::ostringstream err;
};

TEST_F(EncryptOptionsFileTest, WritesTheScrambledCopyBesideThePlainFile) {
  files.addFile("dir/moptions.txt", "-server \"s\" -pass \"p\"");
  EXPECT_EQ(encrypt("dir/moptions.txt"), EncryptOutcome::written);
  EXPECT_EQ(out.str(), "Encrypt file dir/moptions.txt to dir/moptions.txt.encrypt successfully\n");
  const std::string* copy = files.contents("dir/moptions.txt.encrypt");
  // Stops the test here when there is no copy, before the pointer is followed.
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(*copy, scrambleBytes("-server \"s\" -pass \"p\"", kKey));
}

TEST_F(EncryptOptionsFileTest, CopyReadsBackToTheOptionsOfThePlainFile) {
  // Characters equal to the key become zero bytes in the copy. Reading back must therefore
  // unscramble first and look for the end of the text afterwards; the other way round, the text
  // would be cut inside the password.
  std::string keyCharacters = kKey + "a" + kKey + kKey;
  std::string longText = "-server \"smtp.example.org\"\r\n-pass \"" + keyCharacters + "\"\r\n";
  for (int i = 0; i < 60; ++i)
    longText += "-to \"recipient" + std::to_string(i) + "@example.org\"\r\n";
  longText += "-subject \"last " + kKey + "\"\r\n";
  // Keeps the long text from shrinking unnoticed if the lines above are edited.
  ASSERT_GT(longText.size(), 1023u);
  files.addFile("long.txt", longText);
  files.addFile("short.txt", "-pass \"x" + kKey + "y\" -port \"25\"");

  for (const std::string& name : {"long.txt"s, "short.txt"s}) {
    ASSERT_EQ(encrypt(name), EncryptOutcome::written) << name;
    // Equal sizes show that the copy has no header and that zero bytes inside it did not cut it
    // short.
    EXPECT_EQ(files.contents(name + ".encrypt")->size(), files.contents(name)->size());
    EXPECT_EQ(optionsFrom(name + ".encrypt"), optionsFrom(name)) << name;
  }
  // Two results that had lost the same text would still be equal above, so the values that hold
  // key characters are checked directly.
  EXPECT_EQ(optionsFrom("long.txt.encrypt").at("password"), keyCharacters);
  EXPECT_EQ(optionsFrom("long.txt.encrypt").at("subject"), "last " + kKey);
}

TEST_F(EncryptOptionsFileTest, ACopyReadsBackOnlyWithItsOwnKey) {
  files.addFile("o.txt", "-server \"s\"");
  ASSERT_EQ(encrypt("o.txt", "site key"), EncryptOutcome::written);
  EXPECT_EQ(optionsFrom("o.txt.encrypt", "site key"), (OptionValues{{"server", "s"}}));
  // Reading still succeeds with the wrong key, since a copy does not record which key made it. The
  // text is merely unreadable and yields no option.
  EXPECT_EQ(optionsFrom("o.txt.encrypt", kKey), OptionValues{});
}

TEST_F(EncryptOptionsFileTest, TextEndsAtTheFirstZeroByte) {
  // The s suffix keeps the part behind the zero byte; as a plain literal the text would end there
  // and the test would prove nothing.
  files.addFile("z.txt", "-server \"s\"\0-pass \"p\""s);
  ASSERT_EQ(encrypt("z.txt"), EncryptOutcome::written);
  EXPECT_EQ(*files.contents("z.txt.encrypt"), scrambleBytes("-server \"s\"", kKey));
}

TEST_F(EncryptOptionsFileTest, ReplacesAnEarlierCopyEntirely) {
  files.addFile("o.txt", "-pass \"p\"");
  // Far longer than the nine bytes of the new copy, so any rest of the old one would show.
  files.addFile("o.txt.encrypt", std::string(5000, 'x'));
  ASSERT_EQ(encrypt("o.txt"), EncryptOutcome::written);
  EXPECT_EQ(*files.contents("o.txt.encrypt"), scrambleBytes("-pass \"p\"", kKey));
}

struct ContentCheckCase {
  std::string title;
  std::string text;
  // Whether the text gets a scrambled copy.
  bool accepted;

  // Shown in test listings in place of the raw bytes.
  friend void PrintTo(const ContentCheckCase& c, std::ostream* os) { *os << c.title; }
};

// Adds a parameter to the existing fixture, so that encrypt and the shared streams can be used
// here too.
class EncryptContentCheckTest : public EncryptOptionsFileTest,
                                public testing::WithParamInterface<ContentCheckCase> {};

TEST_P(EncryptContentCheckTest, NeedsServerOrPassSomewhere) {
  files.addFile("o.txt", GetParam().text);
  EncryptOutcome outcome = encrypt("o.txt");
  if (GetParam().accepted) {
    EXPECT_EQ(outcome, EncryptOutcome::written);
    EXPECT_NE(files.contents("o.txt.encrypt"), nullptr);
  } else {
    // Rejected rows come in two kinds, told apart by a leading hyphen. BehindZeroByte starts with
    // the zero byte, so nothing is left of its text and the message calls the file empty, as for
    // Empty. Calling rfind with position 0 tests only the start of the line; a new rejected row
    // must fit one of the two kinds.
    EXPECT_EQ(outcome, EncryptOutcome::nothingToScramble);
    EXPECT_EQ(out.str(),
              "Failed to encrypt input file o.txt\nPlease check your file.You can enter quillet "
              "to check what can be put into .txt file\n");
    EXPECT_EQ(files.contents("o.txt.encrypt"), nullptr);
    // Standard error says why, and what an options file holds.
    EXPECT_EQ(err.str().rfind(GetParam().text.find('-') == 0
                                  ? "nothing to scramble: [o.txt] holds neither -server nor -pass, "
                                  : "nothing to scramble: [o.txt] is empty\n",
                              0),
              0u)
        << err.str();
  }
}

// The check is a plain, case-sensitive search. So "my-server" inside a subject is enough, and
// -password passes because it begins with -pass, while -SERVER does not count.
INSTANTIATE_TEST_SUITE_P(
    ContentCheck, EncryptContentCheckTest,
    testing::Values(ContentCheckCase{"Empty", "", false},
                    ContentCheckCase{"OtherOptionsOnly", "-to \"a\" -subject \"b\"", false},
                    ContentCheckCase{"Capitals", "-SERVER \"a\" -PASS \"b\"", false},
                    ContentCheckCase{"BehindZeroByte", "\0-server \"a\""s, false},
                    ContentCheckCase{"PassOnly", "-pass \"p\"", true},
                    ContentCheckCase{"ServerOnly", "-server \"s\"", true},
                    ContentCheckCase{"InsideValue", "-to \"a\" -subject \"my-server\"", true},
                    ContentCheckCase{"InsideLongerWord", "-password \"p\"", true}),
    [](const testing::TestParamInfo<ContentCheckCase>& info) { return info.param.title; });

TEST_F(EncryptOptionsFileTest, ScrambledInputIsCheckedAsItStands) {
  // The scrambled bytes hold neither option name, so the copy is refused and not scrambled a
  // second time. An empty text is reported before the name is looked at, so this message also
  // needs a first byte that does not scramble to zero.
  files.addFile("o.txt.encrypt", scrambleBytes("-server \"s\"", kKey));
  EXPECT_EQ(encrypt("o.txt.encrypt"), EncryptOutcome::nothingToScramble);
  EXPECT_EQ(files.contents("o.txt.encrypt.encrypt"), nullptr);
  EXPECT_EQ(err.str(),
            "nothing to scramble: [o.txt.encrypt] looks scrambled already (its name holds "
            ".encrypt): give -encrypt the plain options file\n");
}

TEST_F(EncryptOptionsFileTest, InputThatCannotBeOpened) {
  files.addUnreadableFile("locked.txt", "-server \"s\"");
  files.addDirectory("folder");
  for (const auto& [name, why] :
       {std::pair{"missing.txt"s, "No such file or directory (looked for in /work)"s},
        std::pair{"locked.txt"s, "Permission denied"s}, std::pair{"folder"s, "Is a directory"s},
        std::pair{""s, "the file name is empty"s}}) {
    // The streams keep what the previous name printed, and the comparisons below expect one
    // message alone.
    out.str("");
    err.str("");
    EXPECT_EQ(encrypt(name), EncryptOutcome::inputUnreadable);
    EXPECT_EQ(out.str(), "Failed to open input file [" + name + "]\n");
    EXPECT_EQ(err.str(), "cannot open [" + name + "]: " + why + "\n");
    // For the empty name this looks for a file called just ".encrypt", which must not appear
    // either.
    EXPECT_EQ(files.contents(name + ".encrypt"), nullptr);
  }
}

TEST_F(EncryptOptionsFileTest, CopyThatCannotBeWrittenIsAFailureWithoutSuccessLine) {
  files.addFile("o.txt", "-server \"s\"");
  files.addFile("o.txt.encrypt", "earlier copy");
  files.failWritesTo("o.txt.encrypt");
  EXPECT_EQ(encrypt("o.txt"), EncryptOutcome::copyUnwritable);
  // Here the reason stands on the same line as the failure, on standard output.
  EXPECT_EQ(out.str(), "Failed to write encrypted file [o.txt.encrypt]: Permission denied\n");
  // A failed replacement must leave the earlier copy whole, not emptied or half written.
  EXPECT_EQ(*files.contents("o.txt.encrypt"), "earlier copy");
}

class ReadOptionsFileTest : public testing::Test {
 protected:
  MemoryFileSystem files;
  std::ostringstream out;
  std::ostringstream err;
  std::string text;
};

TEST_F(ReadOptionsFileTest, UnscramblesExactlyTheNamesHoldingTheMark) {
  const std::string plain = "-server \"s\"";
  struct Case {
    std::string name;
    bool scrambled;
  };
  // The mark counts anywhere in the path, in a directory's name too, and within a longer ending
  // such as .encrypted. Capitals do not match.
  for (const Case& c :
       {Case{"o.txt.encrypt", true}, Case{"opts.encrypted", true}, Case{"saved.encrypt.txt", true},
        Case{"dir.encrypt/o.txt", true}, Case{"OPTS.TXT.ENCRYPT", false}, Case{"o.txt", false}}) {
    // Stores each file in the form its name calls for. A wrong decision in either direction would
    // then give garbled text and fail the comparison.
    files.addFile(c.name, c.scrambled ? scrambleBytes(plain, kKey) : plain);
    ASSERT_TRUE(readOptionsFile(c.name, kKey, files, out, err, &text)) << c.name;
    EXPECT_EQ(text, plain) << c.name;
  }
  EXPECT_EQ(out.str(), "");
}

TEST_F(ReadOptionsFileTest, PlainTextUnderAScrambledNameIsUnscrambledAllTheSame) {
  files.addFile("x.encrypt", "-server \"s\"");
  ASSERT_TRUE(readOptionsFile("x.encrypt", kKey, files, out, err, &text));
  // Unscrambling plain text scrambles it, and nothing reports that. The comparison holds as long
  // as the key's character is not in the text, where it would become a zero byte and end it.
  EXPECT_EQ(text, scrambleBytes("-server \"s\"", kKey));
}

TEST_F(ReadOptionsFileTest, TextEndsAtTheFirstZeroByteAfterUnscrambling) {
  files.addFile("p.txt", "-to \"a\"\0-cc \"b\""s);
  ASSERT_TRUE(readOptionsFile("p.txt", kKey, files, out, err, &text));
  EXPECT_EQ(text, "-to \"a\"");

  // The zero byte is stored as the key byte and turns back into zero when unscrambled, so the text
  // must be cut after that step.
  files.addFile("s.encrypt", scrambleBytes("-to \"a\"\0-cc \"b\""s, kKey));
  ASSERT_TRUE(readOptionsFile("s.encrypt", kKey, files, out, err, &text));
  EXPECT_EQ(text, "-to \"a\"");
}

TEST_F(ReadOptionsFileTest, EmptyFileGivesEmptyText) {
  files.addFile("empty.txt", "");
  // Shows that an empty file replaces what the caller's string held before.
  text = "stale";
  ASSERT_TRUE(readOptionsFile("empty.txt", kKey, files, out, err, &text));
  EXPECT_EQ(text, "");
}

TEST_F(ReadOptionsFileTest, FileThatCannotBeOpenedIsReportedWithItsNameAndTheSystemsReason) {
  files.addUnreadableFile("locked.txt");
  files.addDirectory("folder");
  struct Case {
    std::string name;
    std::string why;  // on standard error
  };
  // A relative name is reported with the directory it was looked for in, an absolute one without.
  // The empty name gets a text of its own, which readOptionsFile chooses before it asks the file
  // system for a reason.
  for (const Case& c : {
           // Where a relative name was looked for: a scheduled job runs elsewhere than its author.
           Case{"missing.txt", "No such file or directory (looked for in /work)"},
           Case{"/etc/missing.txt", "No such file or directory"},
           Case{"locked.txt", "Permission denied"},
           Case{"folder", "Is a directory"},
           Case{"", "-inputfile names no file (it needs a file name after it)"},
       }) {
    out.str("");
    err.str("");
    EXPECT_FALSE(readOptionsFile(c.name, kKey, files, out, err, &text));
    EXPECT_EQ(out.str(), "Input file [" + c.name + "] open failure\n");
    EXPECT_EQ(err.str(), "cannot open the options file [" + c.name + "]: " + c.why + "\n");
  }
}

// Standard output keeps the names as given; standard error's lines stay one line each whatever
// they quote: the name, and the folder a relative name was looked for in.
TEST(OptionsFileReasonTest, NamesWithLineBreaksStayOneLineOnStandardError) {
  MemoryFileSystem files;
  files.setCurrentDirectory("/srv/jobs\nnightly");
  files.addFile("empty\r\n.txt", "");
  files.addFile("shared\n.txt", "-pass \"x\"");
  files.shareWithOthers("shared\n.txt");
  struct Case {
    const char* what;
    std::function<void(std::ostream& out, std::ostream& err)> run;
    std::string out;
    std::string err;
  };
  const Case cases[] = {
      {"options file that is missing",
       [&](std::ostream& out, std::ostream& err) {
         std::string text;
         EXPECT_FALSE(readOptionsFile("opts\r\n.txt", kKey, files, out, err, &text));
       },
       "Input file [opts\r\n.txt] open failure\n",
       "cannot open the options file [opts  .txt]: No such file or directory (looked for in "
       "/srv/jobs nightly)\n"},
      {"-encrypt of a missing file",
       [&](std::ostream& out, std::ostream& err) {
         EXPECT_EQ(encryptOptionsFile("opts\n.txt", kKey, files, out, err),
                   EncryptOutcome::inputUnreadable);
       },
       "Failed to open input file [opts\n.txt]\n",
       "cannot open [opts .txt]: No such file or directory (looked for in /srv/jobs nightly)\n"},
      {"-encrypt of an empty file",
       [&](std::ostream& out, std::ostream& err) {
         EXPECT_EQ(encryptOptionsFile("empty\r\n.txt", kKey, files, out, err),
                   EncryptOutcome::nothingToScramble);
       },
       "Failed to encrypt input file empty\r\n.txt\nPlease check your file.You can enter quillet "
       "to check what can be put into .txt file\n",
       "nothing to scramble: [empty  .txt] is empty\n"},
      {"password others may read",
       [&](std::ostream&, std::ostream& err) {
         warnIfPasswordExposed("shared\n.txt", "-pass \"x\"", files, err);
       },
       "",
       "Warning: options file [shared .txt] holds -pass and can be read by group or others; "
       "protect it with chmod 600 or keep it scrambled with quillet -encrypt\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    c.run(out, err);
    EXPECT_EQ(out.str(), c.out) << c.what;
    EXPECT_EQ(err.str(), c.err) << c.what;
  }
}

struct ExposureCase {
  // Only a label for listings. No name generator is given for this table, so spaces are allowed.
  const char* what;
  std::string name;
  std::string text;
  bool sharedWithOthers;
  bool warned;
};

void PrintTo(const ExposureCase& c, std::ostream* os) {
  *os << c.what;
}

class PasswordExposureTest : public testing::TestWithParam<ExposureCase> {};

TEST_P(PasswordExposureTest, WarnsOnlyForAPlainFileWithAPasswordThatOthersMayRead) {
  const ExposureCase& c = GetParam();
  MemoryFileSystem files;
  files.addFile(c.name, c.text);
  if (c.sharedWithOthers)
    files.shareWithOthers(c.name);
  std::ostringstream err;
  // The text is passed in and not read from the file, which is asked only for its permissions. The
  // scrambled row thus gives its text in plain form, as readOptionsFile would return it, and the
  // name alone keeps the warning away.
  warnIfPasswordExposed(c.name, c.text, files, err);
  EXPECT_EQ(err.str(), c.warned ? "Warning: options file [" + c.name +
                                      "] holds -pass and can be read by group or others; protect "
                                      "it with chmod 600 or keep it scrambled with quillet "
                                      "-encrypt\n"
                                : "");
}

// The first row meets all the conditions: a plain name, -pass in the text, and a file that others
// can read. The rows that expect silence each take away one of them.
INSTANTIATE_TEST_SUITE_P(
    Cases, PasswordExposureTest,
    testing::Values(
        ExposureCase{"shared plain file", "opts.txt", "-server \"s\" -pass \"x\"", true, true},
        ExposureCase{"private plain file", "opts.txt", "-server \"s\" -pass \"x\"", false, false},
        ExposureCase{"no password", "opts.txt", "-server \"s\" -to \"a\"", true, false},
        // The grammar takes -pass wherever it stands, in a longer word too.
        ExposureCase{"inside a word", "opts.txt", "-to \"a\" x-passy \"y\"", true, true},
        ExposureCase{"other case", "opts.txt", "-PASS \"x\"", true, false},
        ExposureCase{"scrambled copy", "opts.txt.encrypt", "-pass \"x\"", true, false}));

}  // namespace
}  // namespace quillet
