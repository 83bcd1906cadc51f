// The options file, from its bytes to the option record: reading it plain and scrambled, the
// -encrypt copy, the splitter and the application of its entries (body files included, on an
// in-memory file system). Beyond not crashing: the options text is the file's content up to its
// first zero byte, and a file named as scrambled gives its content unscrambled up to the first
// zero byte; -encrypt writes a copy exactly when that text holds "-server" or "-pass" (of a
// scrambled copy given to it, when its scrambled bytes do), and a copy that cannot be written
// leaves the earlier one as it was; the copy reads back as exactly the options text of its plain
// file; the warning about a password others may read comes exactly for a plain file whose text
// holds "-pass"; and the same bytes in a file that cannot be opened give the failure messages.
//
// Exists for: src/options/options_file.cpp src/options/option_text.cpp
// Dictionary: options_text.dict
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "field_check.h"
#include "options/option_text.h"
#include "options/option_warnings.h"
#include "options/options_file.h"
#include "system/memory_file_system.h"

using quillet::fuzz::check;

namespace {

const std::string kKey = "^";

std::string upToZero(const std::string& text) {
  return text.substr(0, text.find('\0'));
}

bool holdsScrambleWord(const std::string& text) {
  return text.find("-server") != std::string::npos || text.find("-pass") != std::string::npos;
}

bool isOneLine(const std::string& text) {
  return !text.empty() && text.find('\n') == text.size() - 1 && text.find('\r') == text.npos;
}

// -encrypt on `name`, whose text (up to its first zero byte, as read, never unscrambled) is
// `text`: a copy exactly when the text holds one of the two words, else the two-line refusal on
// standard output and why on standard error, in one line.
void checkEncrypt(const std::string& name, const std::string& text,
                  quillet::MemoryFileSystem& fileSystem) {
  std::ostringstream out;
  std::ostringstream err;
  const quillet::EncryptOutcome outcome =
      quillet::encryptOptionsFile(name, kKey, fileSystem, out, err);
  const std::string copy = name + ".encrypt";
  if (holdsScrambleWord(text)) {
    check(outcome == quillet::EncryptOutcome::written && err.str().empty());
    check(out.str() == "Encrypt file " + name + " to " + copy + " successfully\n");
    const std::string* written = fileSystem.contents(copy);
    check(written != nullptr && *written == quillet::scrambleBytes(text, kKey));
  } else {
    check(outcome == quillet::EncryptOutcome::nothingToScramble);
    check(out.str() == "Failed to encrypt input file " + name +
                           "\nPlease check your file.You can enter quillet to check what can be "
                           "put into .txt file\n");
    check(err.str().starts_with("nothing to scramble: [" + name + "]") && isOneLine(err.str()));
    check(fileSystem.contents(copy) == nullptr);
  }
}

// The bytes as a scrambled file, made elsewhere or damaged: unscrambled whole, then cut at the
// first zero byte; -encrypt takes them as they are.
void checkScrambledFile(const std::string& content) {
  quillet::MemoryFileSystem fileSystem;
  fileSystem.addFile("saved.encrypt.txt", content);
  std::ostringstream out;
  std::ostringstream err;
  std::string text;
  check(quillet::readOptionsFile("saved.encrypt.txt", kKey, fileSystem, out, err, &text));
  check(text == upToZero(quillet::scrambleBytes(content, kKey)));
  check(out.str().empty() && err.str().empty());
  checkEncrypt("saved.encrypt.txt", upToZero(content), fileSystem);
}

// The content in places it cannot be read from: a locked file, a directory, a missing file and
// no name at all. The options file and -encrypt each say so in one line on standard output and
// give the reason in one line on standard error; nothing is written.
void checkUnreadable(const std::string& content) {
  quillet::MemoryFileSystem fileSystem;
  fileSystem.addUnreadableFile("locked.txt", content);
  fileSystem.addDirectory("folder");
  for (const std::string name : {"locked.txt", "folder", "missing.txt", ""}) {
    std::ostringstream out;
    std::ostringstream err;
    std::string text = "left from before";
    check(!quillet::readOptionsFile(name, kKey, fileSystem, out, err, &text));
    check(out.str() == "Input file [" + name + "] open failure\n");
    check(err.str().starts_with("cannot open the options file [" + name + "]: ") &&
          isOneLine(err.str()));
    std::ostringstream encryptOut;
    std::ostringstream encryptErr;
    check(quillet::encryptOptionsFile(name, kKey, fileSystem, encryptOut, encryptErr) ==
          quillet::EncryptOutcome::inputUnreadable);
    check(encryptOut.str() == "Failed to open input file [" + name + "]\n");
    check(encryptErr.str().starts_with("cannot open [" + name + "]: ") &&
          isOneLine(encryptErr.str()));
    check(fileSystem.contents(name + ".encrypt") == nullptr);
  }
}

// -encrypt where the copy cannot be written: an earlier copy stays as it was.
void checkUnwritableCopy(const std::string& content, const std::string& plain) {
  quillet::MemoryFileSystem fileSystem;
  fileSystem.addFile("opts.txt", content);
  fileSystem.addFile("opts.txt.encrypt", "earlier copy");
  fileSystem.failWritesTo("opts.txt.encrypt");
  std::ostringstream out;
  std::ostringstream err;
  const quillet::EncryptOutcome outcome =
      quillet::encryptOptionsFile("opts.txt", kKey, fileSystem, out, err);
  check(outcome == (holdsScrambleWord(plain) ? quillet::EncryptOutcome::copyUnwritable
                                             : quillet::EncryptOutcome::nothingToScramble));
  check(*fileSystem.contents("opts.txt.encrypt") == "earlier copy");
  if (outcome == quillet::EncryptOutcome::copyUnwritable)
    check(out.str().starts_with("Failed to write encrypted file [opts.txt.encrypt]: ") &&
          isOneLine(out.str()));
}

// The password warning: only for a plain file whose text holds -pass and that others may read.
void checkPasswordWarning(const std::string& content, const std::string& plain) {
  quillet::MemoryFileSystem fileSystem;
  fileSystem.addFile("private.txt", content);
  fileSystem.addFile("shared.txt", content);
  fileSystem.shareWithOthers("shared.txt");
  fileSystem.addFile("shared.encrypt", content);
  fileSystem.shareWithOthers("shared.encrypt");
  for (const std::string name : {"private.txt", "shared.txt", "shared.encrypt"}) {
    std::ostringstream err;
    quillet::warnIfPasswordExposed(name, plain, fileSystem, err);
    const bool exposed = name == "shared.txt" && plain.find("-pass") != std::string::npos;
    check(exposed ? err.str().starts_with("Warning: options file [shared.txt] holds -pass") &&
                        isOneLine(err.str())
                  : err.str().empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const std::string& key = kKey;

  quillet::MemoryFileSystem fileSystem;
  fileSystem.addFile("opts.txt", content);
  fileSystem.addFile("body.htm", "<p>hello</p>\r\n");
  fileSystem.addFile("empty.txt", "");
  fileSystem.addUnreadableFile("locked.txt", "secret");
  fileSystem.addDirectory("folder");
  std::ostringstream out;

  std::string plain;
  check(quillet::readOptionsFile("opts.txt", key, fileSystem, out, out, &plain));
  check(plain == content.substr(0, content.find('\0')));

  const quillet::EncryptOutcome outcome =
      quillet::encryptOptionsFile("opts.txt", key, fileSystem, out, out);
  const bool worthScrambling =
      plain.find("-server") != std::string::npos || plain.find("-pass") != std::string::npos;
  check(outcome == (worthScrambling ? quillet::EncryptOutcome::written
                                    : quillet::EncryptOutcome::nothingToScramble));
  if (outcome == quillet::EncryptOutcome::written) {
    std::string unscrambled;
    check(quillet::readOptionsFile("opts.txt.encrypt", key, fileSystem, out, out, &unscrambled));
    check(unscrambled == plain);
    // The copy given to -encrypt is tested in its scrambled form.
    checkEncrypt("opts.txt.encrypt", upToZero(*fileSystem.contents("opts.txt.encrypt")),
                 fileSystem);
  }

  checkScrambledFile(content);
  checkUnreadable(content);
  checkUnwritableCopy(content, plain);
  checkPasswordWarning(content, plain);

  const std::vector<quillet::OptionEntry> entries = quillet::splitOptionText(plain);
  check(!entries.empty());
  for (const quillet::OptionEntry& entry : entries)
    check(entry.nameSegment.size() <= plain.size() && entry.value.size() <= plain.size());

  quillet::MailOptions options;
  options.inputFileGiven = true;
  options.inputFile = "opts.txt";
  (void)quillet::applyEntries(entries, options, fileSystem, out, out);
  // The warnings read the same untrusted text: each is one line.
  const std::string args[] = {"quillet", "-inputfile", "opts.txt"};
  for (const std::string& warning : quillet::optionWarnings(args, entries, options))
    check(warning.find('\n') == std::string::npos && warning.find('\r') == std::string::npos);
  return 0;
}
