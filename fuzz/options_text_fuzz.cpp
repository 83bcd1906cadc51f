// The options file, from its bytes to the option record: reading it plain and scrambled, the
// -encrypt copy, the splitter and the application of its entries (body files included, on an
// in-memory file system). Beyond not crashing, a scrambled copy must read back as exactly the
// options text of its plain file.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "options/option_text.h"
#include "options/option_warnings.h"
#include "options/options_file.h"
#include "system/memory_file_system.h"

namespace {

void check(bool condition) {
  if (!condition)
    __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string content(reinterpret_cast<const char*>(data), size);
  const std::string key = "^";

  quillet::MemoryFileSystem fileSystem;
  fileSystem.addFile("opts.txt", content);
  fileSystem.addFile("body.htm", "<p>hello</p>\r\n");
  fileSystem.addFile("empty.txt", "");
  fileSystem.addUnreadableFile("locked.txt", "secret");
  fileSystem.addDirectory("folder");
  std::ostringstream out;

  std::string plain;
  check(quillet::readOptionsFile("opts.txt", key, fileSystem, out, out, &plain));
  check(plain.size() <= content.size() && plain.find('\0') == std::string::npos);

  const quillet::EncryptOutcome outcome =
      quillet::encryptOptionsFile("opts.txt", key, fileSystem, out, out);
  if (outcome == quillet::EncryptOutcome::written) {
    std::string unscrambled;
    check(quillet::readOptionsFile("opts.txt.encrypt", key, fileSystem, out, out, &unscrambled));
    check(unscrambled == plain);
  }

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
