// The body-file reader on an in-memory file system, against the rule it implements: each CR LF
// pair becomes LF, a lone CR stays, the first 0x1A ends the text, and the text ends at its first
// zero byte. The file is read whole, however long.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "field_check.h"
#include "options/body_file.h"
#include "system/memory_file_system.h"

using quillet::fuzz::check;

namespace {

std::string expectedText(const std::string& raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size() && raw[i] != '\x1a'; ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
      continue;
    text += raw[i];
  }
  return text.substr(0, text.find('\0'));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  quillet::MemoryFileSystem fileSystem;
  fileSystem.addFile("body.htm", raw);
  quillet::MailOptions options;
  options.bodyFile = "body.htm";
  options.bodyFromFile = true;
  std::ostringstream out;
  check(quillet::loadBodyFile(options, quillet::OptionSource::commandLine, fileSystem, out, out));
  check(options.bodyFileText == expectedText(raw));
  // A message only when nothing could be read.
  const bool nothingRead = raw.empty() || raw[0] == '\x1a';
  check(out.str().empty() != nothingRead);
  return 0;
}
