// The outbox's entry files from arbitrary bytes: the header and state readers, and the whole
// reader of an entry file on disk with the message streamed after it. Whatever is accepted must be
// fit for its use (envelope paths and the server on one line each, nothing empty that a command
// needs, a Bcc field that brings no field of its own, a reason of one line, exactly the message's
// bytes after the header, the failed run's log lines again in the record of its delivery) and
// read back the same once written again; whatever is refused must say why in one printable line.
//
// Exists for: src/outbox/outbox_entry.cpp
// Dictionary: outbox_entry.dict
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

#include "outbox/outbox_entry.h"
#include "outbox/outbox_folder.h"

namespace {

void check(bool condition) {
  if (!condition)
    __builtin_trap();
}

// No line break: the listing shows any other byte through printableText.
bool oneLine(const std::string& text) {
  for (char c : text) {
    if (c == '\r' || c == '\n')
      return false;
  }
  return true;
}

bool noControl(const std::string& text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
      return false;
  }
  return true;
}

// Empty, or one "Bcc:" field ending in CRLF whose other line breaks only fold it: the mail APIs
// get it in front of the message, where any other break would start a field of its own.
bool oneBccField(const std::string& field) {
  if (field.empty())
    return true;
  if (!field.starts_with("Bcc:") || !field.ends_with("\r\n"))
    return false;
  for (std::size_t at = 0; at + 2 < field.size(); ++at) {
    auto c = static_cast<unsigned char>(field[at]);
    if (c == '\r') {
      if (field[at + 1] != '\n' || (field[at + 2] != ' ' && field[at + 2] != '\t'))
        return false;
      ++at;
    } else if ((c < 0x20 && c != '\t') || c == 0x7f) {
      return false;
    }
  }
  return true;
}

bool sameLog(const quillet::LoggedSend& a, const quillet::LoggedSend& b) {
  return a.from == b.from && a.to == b.to && a.cc == b.cc && a.bcc == b.bcc &&
         a.replyTo == b.replyTo && a.subject == b.subject && a.server == b.server &&
         a.port == b.port && a.attachmentGiven == b.attachmentGiven &&
         a.attachmentFound == b.attachmentFound && a.attachment == b.attachment &&
         a.attachmentSize == b.attachmentSize;
}

void checkEntry(const quillet::OutboxEntry& entry) {
  check(!entry.envelope.mailFrom.empty() && noControl(entry.envelope.mailFrom));
  check(!entry.envelope.recipients.empty());
  for (const std::string& recipient : entry.envelope.recipients)
    check(!recipient.empty() && noControl(recipient));
  check(noControl(entry.envelope.smtpUtf8Address) && oneBccField(entry.envelope.bccField));
  check(!entry.settings.server.empty() && noControl(entry.settings.server));
  check(oneLine(entry.state.lastReason) && entry.state.attempts >= 0);
  // The record of a later delivery reads as the failed run's would have.
  quillet::RunState sent = quillet::sentRunState(entry.logged);
  check(sent.submissionResult == 0 && sameLog(quillet::loggedSendOf(sent), entry.logged));
  // What is read back is what would be written again.
  std::size_t size = 0;
  std::string problem;
  std::string written = quillet::serializedEntryHeader(entry);
  std::optional<quillet::OutboxEntry> again = quillet::parsedEntryHeader(written, &size, &problem);
  check(again && size == written.size() && quillet::serializedEntryHeader(*again) == written);
}

// A private folder of this process's own for the entry files. Its name is never destroyed: the
// clean-up at exit, registered while the name is made, would run after the name's destructor.
const std::string& folder() {
  static const std::string& path = *new std::string([] {
    std::string name = "/tmp/quillet-outbox-fuzz-XXXXXX";
    check(::mkdtemp(name.data()) != nullptr);
    std::atexit([] {
      ::unlink((folder() + "/20260305-140709-0412873f9a1c.entry").c_str());
      ::rmdir(folder().c_str());
    });
    return name;
  }());
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);

  std::size_t headerSize = 0;
  std::string problem;
  std::optional<quillet::OutboxEntry> entry =
      quillet::parsedEntryHeader(text, &headerSize, &problem);
  if (entry) {
    check(headerSize <= text.size());
    checkEntry(*entry);
  } else {
    check(!problem.empty() && noControl(problem));
  }

  std::optional<quillet::EntryState> state = quillet::parsedEntryState(text, &problem);
  if (state) {
    check(oneLine(state->lastReason));
    std::optional<quillet::EntryState> again =
        quillet::parsedEntryState(quillet::serializedEntryState(*state), &problem);
    check(again && quillet::serializedEntryState(*again) == quillet::serializedEntryState(*state));
  } else {
    check(!problem.empty() && noControl(problem));
  }

  // The same bytes as an entry file: read, then its message streamed as a transport would.
  quillet::OutboxFolder outbox(folder());
  const std::string id = "20260305-140709-0412873f9a1c";
  {
    std::ofstream file(outbox.entryPath(id), std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  ::chmod(outbox.entryPath(id).c_str(), 0600);
  quillet::OutboxEntry read;
  std::string reason;
  if (outbox.read(id, quillet::Shelf::waiting, &read, &headerSize, &reason) !=
      quillet::OutboxFolder::ReadStatus::found) {
    check(!reason.empty() && oneLine(reason));
    return 0;
  }
  checkEntry(read);
  check(headerSize + read.messageSize == text.size());
  std::string error;
  std::unique_ptr<quillet::MessageSource> message =
      outbox.openMessage(id, headerSize, read.messageSize, nullptr, &error);
  check(message != nullptr);
  std::string body;
  for (;;) {
    std::string_view chunk;
    check(message->next(&chunk, &error));
    if (chunk.empty())
      break;
    body += chunk;
  }
  check(body == text.substr(headerSize));
  return 0;
}
