// A whole run on an in-memory machine, driven by arbitrary arguments: the run mode, the command
// line applier (options files and body files included), the submission with its outbox, the
// composer (HTML bodies with their pictures, attachments), the preview, -encrypt, the -outbox
// mode, the -oauth-login argument reader and the report. Beyond not crashing, every run must keep
// the promises a script relies on, whichever mode the arguments select:
//  - a message handed to the server, or written by a preview, is one any server may take:
//    envelope addresses without line breaks or NULs, CRLF line ends only, no line over 998
//    bytes, and a header block in which every line is a field or the continuation of one;
//  - a send's report says it was sent exactly when the transport took its message, and when it
//    says it failed, one line on standard error says why; a preview to "-" puts the message alone
//    on standard output (its start only, when a file fails while it is read), and a preview file
//    is replaced only by a whole message; a run that ends before its report leaves no log record;
//  - with an outbox, a send that fails for a reason that may pass keeps its message as it was
//    handed over, and says so in its one line; a send that goes takes along only the waiting
//    messages of its own server and account, and one line says how many went; a message that
//    may have been delivered, or that waited too long, never goes by itself;
//  - the -outbox mode prints only printable lines, says why it cannot work in one line, and
//    ends with status 0 exactly when nothing is left waiting;
//  - the exit status: by default 0 only for a written -encrypt copy or preview, or an -outbox
//    run that left nothing waiting, 1 otherwise; with the detailed statuses 0 exactly when the
//    run did its job, else a status of sysexits.h;
//  - a -oauth-login run shows its usage alone, or fails with one line that never shows the
//    client secret.
//
// Input: the arguments separated by NUL bytes. The program's own name comes first; quillet never
// examines it, so it carries the harness's settings, each a word the name contains:
//  - "detailed": runs as with QUILLET_EXIT_STATUS=detailed;
//  - "outbox": the run has an outbox (QUILLET_OUTBOX), a private folder emptied before the run;
//    "outbox-kept": one that already keeps messages (one waiting for smtp.example.com as
//    a@example.com, one of that account that waited too long, one that may have been
//    delivered, one of another account, one damaged); "outbox-open": one others may enter;
//  - "fail-busy", "fail-refused", "fail-doubt" (the whole message went, no answer came),
//    "fail-partial" (only the first recipient took it), "fail-along" (the run's own message goes,
//    the ones after it fail as busy): how the server answers; "reply=" makes the rest of the name
//    its reply to a message it does not take;
//  - "via-api": the account sends through a mail API, which takes the envelopes that the SMTP
//    client refuses (an address with a control character);
//  - "bare": a build without the -oauth-login and -outbox modes.
//
// Exists for: src/app/run_mode.cpp src/app/driver.cpp src/options/command_line.cpp
//   src/options/option_table.cpp src/submission/submission.cpp
//   src/submission/submission_plan.cpp src/mime/message_composer.cpp
//   src/report/run_report.cpp src/oauth/login_arguments.cpp
// Dictionary: command_line.dict
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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
#include "mime/html_module_entry.h"
#include "mime/html_to_text.h"
#include "net/tcp_connection.h"
#include "oauth/oauth_login.h"
#include "oauth/token_store.h"
#include "outbox/outbox_command.h"
#include "outbox/outbox_delivery.h"
#include "outbox/outbox_entry.h"
#include "outbox/outbox_folder.h"
#include "report/report_time.h"
#include "submission/submission.h"
#include "submission/submission_plan.h"
#include "system/fixed_clock.h"
#include "system/loadable_module.h"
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

// Checks the message the way a strict server would read it; with `whole` false, the start of one
// that broke off, perhaps inside a line.
void checkMessage(std::string_view text, bool whole = true) {
  std::size_t start = 0;
  bool inHeader = true;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    if (!whole && lf == std::string::npos) {
      const std::string_view rest = text.substr(start);
      check(rest.find('\r') >= rest.size() - 1 && rest.size() <= 999);
      return;
    }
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
  check(!inHeader || !whole);
}

bool cleanAddress(const std::string& address) {
  return !address.empty() && address.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The harness's settings, from the program's own name (see the top of the file).
struct Settings {
  explicit Settings(const std::string& name)
      : detailed(has(name, "detailed")),
        outbox(has(name, "outbox")),
        outboxKept(has(name, "outbox-kept")),
        outboxOpen(has(name, "outbox-open")),
        bare(has(name, "bare")),
        viaApi(has(name, "via-api")),
        failAlong(has(name, "fail-along")) {
    if (has(name, "fail-busy") || failAlong)
      failure = quillet::FailureKind::temporary;
    else if (has(name, "fail-refused"))
      failure = quillet::FailureKind::refused;
    inDoubt = has(name, "fail-doubt");
    partial = has(name, "fail-partial");
    if (inDoubt || partial)
      failure = quillet::FailureKind::temporary;
    const std::size_t reply = name.find("reply=");
    if (reply != std::string::npos)
      this->reply = name.substr(reply + 6);
  }
  static bool has(const std::string& name, const char* word) {
    return name.find(word) != std::string::npos;
  }

  bool detailed;
  bool outbox;
  bool outboxKept;
  bool outboxOpen;
  bool bare;
  bool viaApi;
  bool failAlong;
  bool inDoubt = false;
  bool partial = false;
  quillet::FailureKind failure = quillet::FailureKind::none;  // none: every message goes
  // Two lines, as a server's multiline reply may reach a reason.
  std::string reply = "451-4.3.0 the queue is full\r\n451 4.3.0 try again later";
};

struct Handed {
  quillet::ServerSettings settings;
  quillet::Envelope envelope;
  std::string text;
  quillet::SendResult result;
  bool accepted() const { return result.status == 0; }
};

bool hasControlCharacter(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return true;
  }
  return false;
}

bool hasControlCharacter(const quillet::Envelope& envelope) {
  bool found = hasControlCharacter(envelope.mailFrom);
  for (const std::string& recipient : envelope.recipients)
    found = found || hasControlCharacter(recipient);
  return found;
}

class CheckingTransport final : public quillet::MailTransport {
 public:
  explicit CheckingTransport(const Settings& settings) : settings_(settings) {}

  quillet::SendResult send(const quillet::ServerSettings& server, const quillet::Envelope& envelope,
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
    if (const quillet::SeparableAttachment* apart = message.separableAttachment()) {
      // What a mail API sends in place of the message, the attachment going in pieces of its own:
      // the message up to its attachment's part, closed there, and the file, whole.
      checkMessage(apart->messageWithout);
      const std::size_t closing = apart->messageWithout.rfind("\r\n--");
      check(closing != std::string::npos &&
            text.compare(0, closing, apart->messageWithout, 0, closing) == 0);
      std::unique_ptr<quillet::ReadableFile> file = message.openAttachment(&error);
      check(file != nullptr);
      std::uint64_t bytes = 0;
      char buffer[4096];
      for (std::ptrdiff_t got; (got = file->read(buffer, sizeof buffer, &error)) > 0;)
        bytes += static_cast<std::uint64_t>(got);
      check(bytes == apart->size);
    }
    Handed& handed = handedOver.emplace_back(Handed{server, envelope, std::move(text), {}});
    handed.result = answer(server, envelope);
    return handed.result;
  }

  std::vector<Handed> handedOver;  // every message handed over, in order

 private:
  quillet::SendResult answer(const quillet::ServerSettings& server,
                             const quillet::Envelope& envelope) const {
    // As the SMTP client, which refuses these before it connects anywhere.
    if (server.server.empty() || hasControlCharacter(server.server) ||
        quillet::parsePort(server.port) == 0 || server.sendUsing != 2)
      return {1, "no SMTP server given"};
    if (!settings_.viaApi && hasControlCharacter(envelope))
      return {1, "a recipient address is empty or contains a control character"};
    const bool fails = settings_.failure != quillet::FailureKind::none &&
                       !(settings_.failAlong && handedOver.size() == 1);
    if (!fails)
      return {0, {}};
    quillet::SendResult result(settings_.failure == quillet::FailureKind::refused ? 550 : 451,
                               settings_.reply);
    result.kind = settings_.failure;
    result.inDoubt = settings_.inDoubt;
    if (settings_.partial && envelope.recipients.size() > 1)
      result.deliveredTo = {envelope.recipients[0]};
    return result;
  }

  const Settings& settings_;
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

// The -outbox mode as the mail layer runs it, on this run's machine and transport.
class FolderOutbox final : public quillet::OutboxCommand {
 public:
  explicit FolderOutbox(quillet::OutboxContext context) : context_(std::move(context)) {}
  quillet::OutboxStatus run(std::span<const std::string> args, std::ostream& out,
                            std::ostream& err) override {
    quillet::OutboxContext context{
        context_.settings, context_.transport, context_.fileSystem, context_.clock, out, err};
    return quillet::runOutbox(args, context);
  }

 private:
  quillet::OutboxContext context_;
};

// The HTML renderer linked in, as a build without modules has it.
void renderHtml(const char* html, std::size_t size, std::string* text) {
  *text = quillet::htmlToText(std::string_view(html, size));
}

// A private folder of this process's own, whose "outbox" is a run's outbox. Its name is never
// destroyed: the clean-up at exit, registered while the name is made, would run after the name's
// destructor.
const std::string& scratchFolder() {
  static const std::string& path = *new std::string([] {
    // In memory where there is such a file system: the outbox flushes every file it writes.
    std::string name = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm/quillet-command-line-XXXXXX"
                                                       : "/tmp/quillet-command-line-XXXXXX";
    check(::mkdtemp(name.data()) != nullptr);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(scratchFolder(), ignored);
    });
    return name;
  }());
  return path;
}

// The entries an "outbox-kept" run starts with, under IDs of their own.
constexpr const char* kWaitingId = "20240305-130709-00000000000a";
constexpr const char* kExpiredId = "20240228-130709-00000000000b";
constexpr const char* kInDoubtId = "20240305-130709-00000000000c";
constexpr const char* kOtherAccountId = "20240305-130709-00000000000d";
constexpr const char* kDamagedId = "20240305-130709-00000000000e";
// Recipients that only the kept entries have.
constexpr std::string_view kExpiredRecipient = "expired-7c1@example.net";
constexpr std::string_view kInDoubtRecipient = "in-doubt-7c1@example.net";
constexpr std::string_view kOtherAccountRecipient = "other-account-7c1@example.net";

void writeEntry(const quillet::OutboxFolder& folder, const std::string& id,
                const std::string& header, const std::string& message) {
  const std::string path = folder.entryPath(id);
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << header << message;
  }
  check(::chmod(path.c_str(), 0600) == 0);
}

void keepEntries(const quillet::OutboxFolder& folder, quillet::FileSystem& fileSystem,
                 std::time_t now) {
  check(::mkdir(folder.directory().c_str(), 0700) == 0);
  // The settings a send to smtp.example.com from a@example.com has.
  quillet::RunState state;
  state.options.server = "smtp.example.com";
  state.options.from = "a@example.com";
  state.options.to = "c@example.com";
  const quillet::ServerSettings account = quillet::planSubmission(state, fileSystem).settings;
  auto entry = [&](std::string_view recipient, std::int64_t age, quillet::EntryMark mark) {
    quillet::OutboxEntry entry;
    entry.created = now - age;
    entry.settings = account;
    entry.envelope.mailFrom = "a@example.com";
    entry.envelope.recipients = {std::string(recipient)};
    entry.logged = quillet::loggedSendOf(state);
    entry.state = {1, now - age, "451 4.3.0 try again later", mark};
    const std::string message = "From: a@example.com\r\nTo: " + std::string(recipient) +
                                "\r\nSubject: kept\r\n\r\nkept for later\r\n";
    entry.messageSize = message.size();
    return std::pair{entry, message};
  };
  const std::int64_t hour = 3600;
  for (auto [id, recipient, age, mark] :
       {std::tuple{kWaitingId, std::string_view("c@example.com"), hour,
                   quillet::EntryMark::waiting},
        {kExpiredId, kExpiredRecipient, 6 * 24 * hour, quillet::EntryMark::waiting},
        {kInDoubtId, kInDoubtRecipient, hour, quillet::EntryMark::inDoubt},
        {kOtherAccountId, kOtherAccountRecipient, hour, quillet::EntryMark::waiting}}) {
    auto [kept, message] = entry(recipient, age, mark);
    if (id == kOtherAccountId)
      kept.settings.server = "smtp.other.example";
    writeEntry(folder, id, quillet::serializedEntryHeader(kept), message);
  }
  writeEntry(folder, kDamagedId, "quillet-outbox-entry 9\n", "");
}

std::size_t lineCount(std::string_view text) {
  std::size_t lines = 0;
  for (char c : text)
    lines += c == '\n';
  return lines;
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

bool printableLines(std::string_view text) {
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\n') || b == 0x7f)
      return false;
  }
  return true;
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

// The message kept in `folder` by the run (not one it started with), read back; false when there
// is none.
bool keptByTheRun(const quillet::OutboxFolder& folder, quillet::OutboxEntry* entry,
                  std::string* message) {
  std::vector<std::string> ids;
  std::string error;
  if (!folder.ids(quillet::Shelf::waiting, &ids, &error))
    return false;
  for (const std::string& id : ids) {
    if (id == kWaitingId || id == kExpiredId || id == kInDoubtId || id == kOtherAccountId ||
        id == kDamagedId)
      continue;
    std::size_t headerSize = 0;
    std::string reason;
    check(folder.read(id, quillet::Shelf::waiting, entry, &headerSize, &reason) ==
          quillet::OutboxFolder::ReadStatus::found);
    std::unique_ptr<quillet::MessageSource> source =
        folder.openMessage(id, headerSize, entry->messageSize, nullptr, &error);
    check(source != nullptr);
    message->clear();
    for (;;) {
      std::string_view chunk;
      check(source->next(&chunk, &error));
      if (chunk.empty())
        return true;
      message->append(chunk);
    }
  }
  return false;
}

bool anyArgumentHolds(const std::vector<std::string>& args, std::string_view text) {
  for (const std::string& arg : args) {
    if (arg.find(text) != std::string::npos)
      return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quillet::provideLinkedInSymbol(quillet::kHtmlModuleEntry, reinterpret_cast<void*>(&renderHtml));
  return 0;
}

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
  const Settings settings(args[0]);
  const bool detailed = settings.detailed;
  const quillet::RunMode mode = quillet::chooseRunMode(args);
  // Only a send can have been meant as another run mode.
  check(mode == quillet::RunMode::sendMode || !quillet::unknownRunModeWarning(args));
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
  // Names a system allows: a script may be handed one.
  fileSystem.addFile("shared\r\n.txt", "-pass \"secret\" -from \"a@example.com\"\n");
  fileSystem.shareWithOthers("shared\r\n.txt");
  fileSystem.addUnreadableFile("locked\r\n.txt", "x");
  fileSystem.addFile("locked_body.txt", "-server \"smtp.example.com\" -textbody \"locked.txt\"\n");
  fileSystem.addFile("copy_fails.txt", "-server \"smtp.example.com\"\n");
  fileSystem.failWritesTo("copy_fails.txt.encrypt");
  fileSystem.addFile("body.htm", "<html><body><p>Hello &amp; <b>bye</b></p></body></html>");
  fileSystem.addFile("body.txt", "line one\r\nline two\x1a tail");
  // Pictures beside the body file, below it, missing, out of its folder, and inside it.
  fileSystem.addFile("pictures.htm",
                     "<p>Totals</p><img src=\"logo.png\"><img src='img/chart.gif'>"
                     "<img src=\"missing.png\"><img src=\"../up.png\"><img src=\"logo.png\">"
                     "<img src=\"data:image/gif;base64,R0lGODlhAQABAAAAACw=\">"
                     "<img src=\"notes.txt\"><img src=\"https://example.com/x.png\">");
  fileSystem.addFile("logo.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  fileSystem.addDirectory("img");
  fileSystem.addFile("img/chart.gif", "GIF89a\x01\x00\x01\x00");
  // Attachments are read from the working directory's full path.
  for (const std::string folder : {"", "/work/"}) {
    fileSystem.addFile(folder + "notes.txt",
                       "Gr\xc3\xbc\xc3\x9f"
                       "e\r\n");
    fileSystem.addFile(folder + "latin1.txt",
                       "Gr\xfc\xdf"
                       "e\r\n");
  }
  // Files whose reads fail half-way, as on a failing disk: an attachment and a picture.
  for (const std::string folder : {"", "/work/"})
    fileSystem.addFileThatBreaksOff(folder + "breaks.txt", std::string(300, 'x'));
  fileSystem.addFileThatBreaksOff(
      "broken.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(300, 'p'));
  fileSystem.addFile("broken_picture.htm", "<p>Chart</p><img src=\"broken.png\">");
  fileSystem.addFile(
      "nested.txt", "-server \"smtp.example.com\" -inputfile \"opts.txt\" -to \"b@example.com\"\n");
  fileSystem.addFile("report.csv", "a,b\r\n1,2\r\n");
  fileSystem.addFile("/work/report.csv", "a,b\r\n1,2\r\n");
  fileSystem.addUnreadableFile("locked.txt", "x");
  fileSystem.addDirectory("folder");
  fileSystem.failWritesTo("readonly.eml");
  quillet::FixedClock clock;
  const std::string logFile = quillet::makeReportTime(clock.now()).logFileName;

  quillet::OutboxSettings outboxSettings;
  if (settings.outbox) {
    outboxSettings.directory = scratchFolder() + "/outbox";
    std::filesystem::remove_all(outboxSettings.directory);
  }
  const quillet::OutboxFolder outboxFolder(outboxSettings.directory);
  if (settings.outboxKept)
    keepEntries(outboxFolder, fileSystem, clock.now());
  if (settings.outboxOpen) {
    check(settings.outboxKept || ::mkdir(outboxSettings.directory.c_str(), 0700) == 0);
    check(::chmod(outboxSettings.directory.c_str(), 0777) == 0);
  }
  const bool outboxUsable = settings.outbox && !settings.outboxOpen;

  CheckingTransport transport(settings);
  StorelessLogin login;
  std::ostringstream out;
  std::ostringstream err;
  quillet::TransportSubmitter submitter(transport, settings.outbox ? &outboxSettings : nullptr);
  FolderOutbox outbox({outboxSettings, transport, fileSystem, clock, out, err});
  quillet::RunContext context{fileSystem,
                              clock,
                              submitter,
                              "^",
                              out,
                              err,
                              settings.bare ? nullptr : &login,
                              settings.bare ? nullptr : &outbox,
                              detailed};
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
  std::size_t accepted = 0;
  for (const Handed& handed : transport.handedOver)
    accepted += handed.accepted();
  // Outside a send, only an -outbox send hands messages over.
  check(transport.handedOver.empty() || mode == quillet::RunMode::sendMode ||
        (mode == quillet::RunMode::outboxMode && args.size() > 2 && args[2] == "send"));

  switch (mode) {
    case quillet::RunMode::usageMode:
      check(reasonsWithoutWarnings.empty() && status == (detailed ? quillet::kExitUsage : 1) &&
            log == nullptr);
      break;
    case quillet::RunMode::encryptMode: {
      const bool written = fileSystem.contents(args[2] + ".encrypt") != nullptr;
      check(log == nullptr && (status == 0) == written);
      // An input that cannot be read, or holds nothing to scramble, is explained in one line; a
      // copy that cannot be written is told on standard output alone.
      check(written ? reasonsWithoutWarnings.empty() : lineCount(reasonsWithoutWarnings) <= 1);
      if (detailed && !written)
        check(lineCount(reasonsWithoutWarnings) ==
              (status == quillet::kExitNoInput || status == quillet::kExitDataError ? 1u : 0u));
      break;
    }
    case quillet::RunMode::oauthLoginMode:
      // Nothing is ever stored here, so every sign-in fails, with one line, except the usage.
      check(status == 1 && log == nullptr);
      check(args.size() == 2 && !settings.bare
                ? reasonsWithoutWarnings.empty()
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
    case quillet::RunMode::outboxMode: {
      // Every message that went has its log record, and nothing else writes one.
      check((log != nullptr) == (accepted > 0));
      check(printableLines(printed));
      const std::string_view reason = reasonsWithoutWarnings;
      if (settings.bare || !outboxUsable) {
        // Not built, or no outbox that may be used: one line says so (or the usage, for
        // arguments the mode does not know).
        check(printed.empty() && transport.handedOver.empty());
        check(reason.starts_with("Usage: quillet -outbox")
                  ? status == (detailed ? quillet::kExitUsage : 1)
                  : lineCount(reason) == 1 &&
                        status == (detailed && !settings.bare ? quillet::kExitConfig : 1));
        break;
      }
      const bool listing = args.size() == 2;
      const bool known = listing || args[2] == "send" || (args[2] == "drop" && args.size() > 3);
      if (!known) {
        check(printed.empty() && reason.starts_with("Usage: quillet -outbox") &&
              status == (detailed ? quillet::kExitUsage : 1));
        break;
      }
      check(reason.empty());
      if (listing) {
        check(status == 0);
        break;
      }
      // The last line sums up; nothing left waiting is the only success.
      check(printed.size() > 1);
      const std::size_t last = printed.rfind('\n', printed.size() - 2);
      const std::string_view summary =
          std::string_view(printed).substr(last == std::string::npos ? 0 : last + 1);
      check(summary.starts_with("Outbox "));
      check((status == 0) == (summary.find(" 0 left waiting, ") != std::string_view::npos));
      for (const Handed& handed : transport.handedOver) {
        // What waited too long is never sent, nor what may have gone unless it was named.
        check(handed.envelope.recipients[0] != kExpiredRecipient);
        check(handed.envelope.recipients[0] != kInDoubtRecipient ||
              anyArgumentHolds(args, kInDoubtId));
      }
      break;
    }
    case quillet::RunMode::sendMode: {
      // Beside the warnings, the reason: exactly when the report says the send failed.
      const std::string_view reason = reasonsWithoutWarnings;
      if (log == nullptr) {
        // An options file or a body file that cannot be read ends the run before its report,
        // saying why in one line.
        check(transport.handedOver.empty() && lineCount(reason) == 1);
        check(status == (detailed ? quillet::kExitNoInput : 1));
        break;
      }
      check(endsWith(*log, " quillet finished --------------------\n\n"));
      const bool sent = endsWith(printed, "\nMail sent successfully with return code 0\n");
      const bool ownAccepted = !transport.handedOver.empty() && transport.handedOver[0].accepted();
      check(sent == ownAccepted);
      // Without an outbox, one message at most; the outbox's go only after one that went.
      check(transport.handedOver.size() <= 1 || (settings.outbox && ownAccepted));
      check(sent || endsWith(printed, "\nMail sent failure\n"));
      check(detailed ? (status == 0) == sent : status == 1);
      if (!sent) {
        check(lineCount(reason) == 1);
      } else {
        // A line on what the outbox's messages that went along became, when any did.
        check(reason.empty() ||
              (lineCount(reason) == 1 && reason.find(" waiting in the outbox ") != reason.npos));
      }
      for (std::size_t i = 1; i < transport.handedOver.size(); ++i) {
        // Only messages of this server and account go along, and only those still waiting.
        const quillet::ServerSettings& server = transport.handedOver[i].settings;
        const quillet::AccountKey account = quillet::accountKey(server.server, server.userName);
        const std::string& recipient = transport.handedOver[i].envelope.recipients[0];
        check(account.userName == "a@example.com");
        check(recipient == "c@example.com"
                  ? account.server == "smtp.example.com"
                  : recipient == kOtherAccountRecipient && account.server == "smtp.other.example");
      }
      if (!transport.handedOver.empty() && outboxUsable &&
          quillet::worthKeeping(transport.handedOver[0].result)) {
        // A failure that may pass keeps the message as it was handed over, and says so; one
        // that no later send could take (the outbox's reader refuses its envelope) is not kept.
        quillet::OutboxEntry kept;
        std::string message;
        const Handed& own = transport.handedOver[0];
        if (hasControlCharacter(own.envelope)) {
          check(reason.find(" - not kept in the outbox: its envelope is not usable") !=
                    std::string_view::npos &&
                !keptByTheRun(outboxFolder, &kept, &message));
          break;
        }
        check(reason.find(" - kept in the outbox ") != std::string_view::npos);
        check(keptByTheRun(outboxFolder, &kept, &message));
        check(message == own.text && kept.envelope.mailFrom == own.envelope.mailFrom);
        std::vector<std::string> left = own.envelope.recipients;
        if (settings.partial && left.size() > 1)
          left.erase(left.begin());
        check(kept.envelope.recipients == left);
        check(kept.state.mark ==
              (settings.inDoubt ? quillet::EntryMark::inDoubt : quillet::EntryMark::waiting));
      }
      break;
    }
    case quillet::RunMode::previewMode: {
      check(transport.handedOver.empty());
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
        // A message that breaks off while it is written out (a file that fails to read) leaves
        // what had gone out already: the start of the message, and nothing else. One that cannot
        // be composed leaves nothing.
        checkMessage(printed, written);
        check(written || printed.empty() || anyArgumentHolds(args, "breaks.txt") ||
              anyArgumentHolds(args, "broken_picture.htm"));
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
