// A whole run on an in-memory machine, driven by arbitrary arguments: the run mode, the command
// line applier (options files and body files included), the submission, the composer, the
// preview, -encrypt, the -oauth-login argument reader and the report. Beyond not crashing, every
// run must keep the promises a script relies on, whichever mode the arguments select:
//  - a message handed to the server, or written by a preview, is one any server may take:
//    envelope addresses without line breaks or NULs, CRLF line ends only, no line over 998
//    bytes, and a header block in which every line is a field or the continuation of one;
//  - a send's report says it was sent exactly when the transport took the message, and when it
//    says it failed, one line on standard error says why; a preview to "-" puts the message alone
//    on standard output; a run that ends before its report leaves no log record;
//  - the exit status: by default 0 only for a written -encrypt copy or preview, 1 otherwise; with
//    the detailed statuses 0 exactly when the run did its job, else a status of sysexits.h;
//  - a -oauth-login run shows its usage alone, or fails with one line that never shows the
//    client secret.
//
// Input: the arguments separated by NUL bytes. The program's own name comes first; quillet never
// examines it, so it carries the harness's one setting: a name that contains "detailed" runs as
// with QUILLET_EXIT_STATUS=detailed.
//
// Exists for: src/app/run_mode.cpp src/app/driver.cpp src/options/command_line.cpp
//   src/options/option_table.cpp src/submission/submission.cpp
//   src/submission/submission_plan.cpp src/mime/message_composer.cpp
//   src/report/run_report.cpp src/oauth/login_arguments.cpp
// Dictionary: command_line.dict
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "app/driver.h"
#include "app/exit_status.h"
#include "app/run_mode.h"
#include "field_check.h"
#include "http/scripted_http_client.h"
#include "oauth/oauth_login.h"
#include "report/report_time.h"
#include "submission/submission.h"
#include "system/fixed_clock.h"
#include "system/memory_file_system.h"

using quillet::fuzz::check;

namespace {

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
void checkMessage(std::string_view text) {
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

bool cleanAddress(const std::string& address) {
  return !address.empty() && address.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

class CheckingTransport final : public quillet::MailTransport {
 public:
  quillet::SendResult send(const quillet::ServerSettings&, const quillet::Envelope& envelope,
                           quillet::MessageSource& message) override {
    check(cleanAddress(envelope.mailFrom));
    check(!envelope.recipients.empty());
    for (const std::string& recipient : envelope.recipients)
      check(cleanAddress(recipient));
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
    ++sent;
    return {0, {}};
  }
  int sent = 0;
};

// What the client secret is replaced with: any place it shows up in what the run printed is a
// leak, unless the arguments hold it elsewhere too.
constexpr std::string_view kClientSecret = "fuzz-client-secret-7a61c9";

// The -oauth-login mode as the program runs it, with no token store: the usage, the argument
// reader and the planning all run, and the sign-in fails before it would reach a provider.
class StorelessLogin final : public quillet::OauthLogin {
 public:
  class NoHttp final : public quillet::HttpClientSource {
   public:
    quillet::HttpClient* client(std::string*) override { return &client_; }

   private:
    quillet::ScriptedHttpClient client_;
  };
  int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) override {
    NoHttp http;
    quillet::FixedClock clock;
    quillet::LoginContext context{http,
                                  clock,
                                  "",
                                  out,
                                  err,
                                  [](std::chrono::seconds) {},
                                  [](const std::string&) { return false; }};
    return quillet::runOauthLogin(args, context);
  }
};

std::size_t lineCount(std::string_view text) {
  std::size_t lines = 0;
  for (char c : text)
    lines += c == '\n';
  return lines;
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// Standard error without its warnings: lines of their own, starting "Warning: ", that a run may
// give in any mode (options it ignores, an options file that others may read, ...).
std::string withoutWarnings(std::string_view reasons) {
  std::string kept;
  while (!reasons.empty()) {
    const std::size_t end = reasons.find('\n');
    const std::string_view line = reasons.substr(0, end == std::string_view::npos ? end : end + 1);
    if (!line.starts_with("Warning: "))
      kept += line;
    reasons.remove_prefix(line.size());
  }
  return kept;
}

const std::set<int> kDetailedStatuses{quillet::kExitOk,
                                      quillet::kExitUsage,
                                      quillet::kExitDataError,
                                      quillet::kExitNoInput,
                                      quillet::kExitNoHost,
                                      quillet::kExitUnavailable,
                                      quillet::kExitSoftware,
                                      quillet::kExitCantCreate,
                                      quillet::kExitTempFail,
                                      quillet::kExitProtocol,
                                      quillet::kExitNoPermission,
                                      quillet::kExitConfig,
                                      1};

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
  const bool detailed = args[0].find("detailed") != std::string::npos;
  const quillet::RunMode mode = quillet::chooseRunMode(args);
  bool secretGiven = false;
  if (mode == quillet::RunMode::oauthLoginMode) {
    for (std::size_t i = 2; i + 1 < args.size(); ++i) {
      if (args[i] == "-secret") {
        args[i + 1] = kClientSecret;
        secretGiven = true;
      }
    }
  }

  quillet::MemoryFileSystem fileSystem;
  fileSystem.setCurrentDirectory("/work");
  fileSystem.addFile("opts.txt", "-server \"smtp.example.com\"\n-to \"b@example.com\"\n");
  fileSystem.addFile("shared.txt", "-pass \"secret\" -from \"a@example.com\"\n");
  fileSystem.shareWithOthers("shared.txt");
  fileSystem.addFile("body.htm", "<html><body><p>Hello &amp; <b>bye</b></p></body></html>");
  fileSystem.addFile("body.txt", "line one\r\nline two\x1a tail");
  fileSystem.addFile("report.csv", "a,b\r\n1,2\r\n");
  fileSystem.addFile("/work/report.csv", "a,b\r\n1,2\r\n");
  fileSystem.addUnreadableFile("locked.txt", "x");
  fileSystem.addDirectory("folder");
  fileSystem.failWritesTo("readonly.eml");
  quillet::FixedClock clock;
  const std::string logFile = quillet::makeReportTime(clock.now()).logFileName;
  CheckingTransport transport;
  StorelessLogin login;
  std::ostringstream out;
  std::ostringstream err;
  quillet::TransportSubmitter submitter(transport);
  quillet::RunContext context{fileSystem, clock,  submitter, "^",     out,
                              err,        &login, nullptr,   detailed};
  std::optional<std::string> before;
  if (mode == quillet::RunMode::previewMode && fileSystem.contents(args[2]) != nullptr)
    before = *fileSystem.contents(args[2]);
  const int status = quillet::runQuillet(args, context);
  const std::string printed = out.str();
  const std::string reasons = err.str();
  const std::string reasonsWithoutWarnings = withoutWarnings(reasons);

  if (detailed)
    check(kDetailedStatuses.count(status) == 1);
  else
    check(status == 0 || status == 1);
  // Whatever goes to standard error comes in whole lines.
  check(reasons.empty() || reasons.back() == '\n');
  const std::string* log = fileSystem.contents(logFile);

  switch (mode) {
    case quillet::RunMode::usageMode:
      check(reasonsWithoutWarnings.empty() && status == (detailed ? quillet::kExitUsage : 1) &&
            log == nullptr);
      break;
    case quillet::RunMode::encryptMode: {
      const bool written = fileSystem.contents(args[2] + ".encrypt") != nullptr;
      // Only a copy that could not be written is explained (quoting the file's name as given).
      check(log == nullptr && (status == 0) == written);
      check(!written || reasonsWithoutWarnings.empty());
      break;
    }
    case quillet::RunMode::oauthLoginMode:
      // Nothing is ever stored here, so every sign-in fails, with one line, except the usage.
      check(status == 1 && log == nullptr);
      check(args.size() == 2 ? reasonsWithoutWarnings.empty()
                             : lineCount(reasonsWithoutWarnings) == 1 &&
                                   reasonsWithoutWarnings.starts_with("sign-in failed: "));
      if (secretGiven) {
        std::size_t elsewhere = 0;
        for (const std::string& arg : args)
          elsewhere += arg.find(kClientSecret) != std::string::npos;
        // When "-secret" was itself taken as another option's value, the word after it is read
        // as an option and may be named as an unknown one: then it is no secret.
        const bool readAsOption =
            reasons.find("unknown option " + std::string(kClientSecret)) != std::string::npos;
        check(elsewhere > 1 || readAsOption ||
              (printed.find(kClientSecret) == std::string::npos &&
               reasons.find(kClientSecret) == std::string::npos));
      }
      break;
    case quillet::RunMode::outboxMode:
      // Not built here: the run says so in one line and ends before any report.
      check(lineCount(reasonsWithoutWarnings) == 1 && log == nullptr && transport.sent == 0);
      break;
    case quillet::RunMode::sendMode: {
      // Beside the warnings, the reason: exactly when the report says the send failed.
      const std::string_view reason = reasonsWithoutWarnings;
      if (log == nullptr) {
        // An options file or a body file that cannot be read ends the run before its report,
        // saying why in one line.
        check(transport.sent == 0 && lineCount(reason) == 1);
        check(status == (detailed ? quillet::kExitNoInput : 1));
        break;
      }
      check(endsWith(*log, " quillet finished --------------------\n\n"));
      const bool sent = endsWith(printed, "\nMail sent successfully with return code 0\n");
      check(sent == (transport.sent == 1) && transport.sent <= 1);
      check(sent || endsWith(printed, "\nMail sent failure\n"));
      check(sent ? reason.empty() : lineCount(reason) == 1);
      check(detailed ? (status == 0) == sent : status == 1);
      break;
    }
    case quillet::RunMode::previewMode: {
      check(transport.sent == 0);
      const std::string& destination = args[2];
      if (destination != "-" && (destination.empty() || destination[0] == '-')) {
        check(reasonsWithoutWarnings.empty() && log == nullptr &&
              status == (detailed ? quillet::kExitUsage : 1));
        break;
      }
      const bool toStandardOutput = destination == "-";
      // With "-" the message goes alone to standard output and everything else to standard
      // error.
      const std::string& report = toStandardOutput ? reasons : printed;
      if (log == nullptr) {
        check(status == (detailed ? quillet::kExitNoInput : 1));
        check(!toStandardOutput || printed.empty());
        break;
      }
      const bool written = endsWith(
          report, toStandardOutput ? "\nMail not sent: preview written to standard output\n"
                                   : "\nMail not sent: preview written to [" + destination + "]\n");
      check(written || endsWith(report, "\nMail not sent: preview failure\n"));
      check((status == 0) == written);
      if (toStandardOutput) {
        if (written)
          checkMessage(printed);
        else
          check(printed.empty());
      } else {
        const std::string* file = fileSystem.contents(destination);
        // The log file itself may have been named as the output: then the record follows the
        // message.
        if (written && destination != logFile)
          checkMessage(*file);
        // A file of that name is replaced only by a complete message.
        if (!written && destination != logFile)
          check(file == nullptr ? !before : before && *file == *before);
        check(written ? reasonsWithoutWarnings.empty() : lineCount(reasonsWithoutWarnings) == 1);
      }
      break;
    }
  }
  return 0;
}
