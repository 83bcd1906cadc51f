// A whole run on an in-memory machine, driven by arbitrary arguments: the run mode, the command
// line applier (options files and body files included), the submission, the composer and the
// report. The transport takes the message as a server would and checks what any server may
// rely on: envelope addresses without line breaks or NULs, CRLF line ends only, no line over 998
// bytes, and a header block in which every line is a field or the continuation of one.
//
// Input: the arguments separated by NUL bytes (the program's own name comes first, as given).
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "submission/submission.h"
#include "system/fixed_clock.h"
#include "system/memory_file_system.h"

namespace {

void check(bool condition) {
  if (!condition)
    __builtin_trap();
}

bool isFieldName(std::string_view line) {
  std::size_t colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos)
    return false;
  for (char c : line.substr(0, colon)) {
    if (c <= ' ' || c > '~')
      return false;
  }
  return true;
}

// Checks the message the way a strict server would read it.
void checkMessage(const std::string& text) {
  std::size_t start = 0;
  bool inHeader = true;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    check(lf != std::string::npos && lf > start && text[lf - 1] == '\r');
    std::string_view line(text.data() + start, lf - 1 - start);
    check(line.find('\r') == std::string_view::npos);
    check(line.size() <= 998);
    if (inHeader) {
      if (line.empty())
        inHeader = false;
      else
        check(isFieldName(line) || (start > 0 && (line[0] == ' ' || line[0] == '\t')));
    }
    start = lf + 1;
  }
  check(!inHeader);
}

class CheckingTransport final : public quillet::MailTransport {
 public:
  quillet::SendResult send(const quillet::ServerSettings&, const quillet::Envelope& envelope,
                           quillet::MessageSource& message) override {
    auto clean = [](const std::string& address) {
      return !address.empty() &&
             address.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
    };
    check(clean(envelope.mailFrom));
    check(!envelope.recipients.empty());
    for (const std::string& recipient : envelope.recipients)
      check(clean(recipient));
    std::string text;
    std::string_view chunk;
    std::string error;
    const std::uint64_t announced = message.size();
    for (;;) {
      if (!message.next(&chunk, &error))
        return {1, "message unreadable: " + error};
      if (chunk.empty())
        break;
      text.append(chunk);
    }
    check(text.size() == announced);
    checkMessage(text);
    return {0, {}};
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (;;) {
    std::size_t cut = rest.find('\0');
    args.emplace_back(rest.substr(0, cut));
    if (cut == std::string_view::npos)
      break;
    rest.remove_prefix(cut + 1);
  }
  if (args.size() > 200)
    return 0;

  quillet::MemoryFileSystem fileSystem;
  fileSystem.setCurrentDirectory("/work");
  fileSystem.addFile("opts.txt", "-server \"smtp.example.com\"\n-to \"b@example.com\"\n");
  fileSystem.addFile("body.htm", "<html><body><p>Hello &amp; <b>bye</b></p></body></html>");
  fileSystem.addFile("body.txt", "line one\r\nline two\x1a tail");
  fileSystem.addFile("report.csv", "a,b\r\n1,2\r\n");
  fileSystem.addFile("/work/report.csv", "a,b\r\n1,2\r\n");
  fileSystem.addUnreadableFile("locked.txt", "x");
  fileSystem.addDirectory("folder");
  quillet::FixedClock clock;
  CheckingTransport transport;
  std::ostringstream out;
  std::ostringstream err;
  quillet::TransportSubmitter submitter(transport);
  quillet::RunContext context{fileSystem, clock, submitter, "^", out, err};
  const int status = quillet::runQuillet(args, context);
  check(status == 0 || status == 1);
  // At most one line says why a send failed.
  const std::string reason = err.str();
  check(reason.empty() || (reason.back() == '\n' && reason.find('\n') == reason.size() - 1));
  return 0;
}
