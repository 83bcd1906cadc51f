// Composes one message from its command line and prints the envelope and the message text, so
// that tests can check composition with a real MIME parser and without an SMTP server.
//
//   compose_message [--from A] [--to L] [--cc L] [--bcc L] [--reply L] [--subject S]
//                   [--body TEXT | --body-file PATH] [--as-body-file] [--attachment PATH]
//                   [--time T]
//
// --as-body-file sends the body as a body file's text goes: as HTML when it holds markup, as plain
// text shown as written otherwise.
//
// Output: "MAIL FROM:<a>", one "RCPT TO:<r>" per recipient, "SMTPUTF8 <address>" when the message
// needs it, "SIZE <n>" (what size() said), a blank line, then the message exactly as the source
// delivers it. --time fixes the clock (seconds since the epoch). Exit status 0 when the message
// was composed and streamed in full; 1 with the reason on standard error otherwise (the output
// then ends where the stream failed).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "mime/message_composer.h"
#include "system/clock.h"
#include "system/file_system.h"
#include "system/fixed_clock.h"

int main(int argc, char** argv) {
  quillet::MailMessage message;
  std::time_t when = quillet::systemClock().now();
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (option == "--as-body-file") {
      message.bodyFromFile = true;
      continue;
    }
    if (i + 1 >= argc) {
      std::cerr << "missing value after " << option << "\n";
      return 2;
    }
    std::string value = argv[++i];
    if (option == "--from") {
      message.from = value;
    } else if (option == "--to") {
      message.to = value;
    } else if (option == "--cc") {
      message.cc = value;
    } else if (option == "--bcc") {
      message.bcc = value;
    } else if (option == "--reply") {
      message.replyTo = value;
    } else if (option == "--subject") {
      message.subject = value;
    } else if (option == "--body") {
      message.body = value;
    } else if (option == "--body-file") {
      std::string error;
      if (!quillet::realFileSystem().readWholeFile(value, &message.body, &error)) {
        std::cerr << "cannot read " << value << ": " << error << "\n";
        return 2;
      }
    } else if (option == "--attachment") {
      message.attachmentPath = value;
    } else if (option == "--time") {
      when = static_cast<std::time_t>(std::strtoll(value.c_str(), nullptr, 10));
    } else {
      std::cerr << "unknown option " << option << "\n";
      return 2;
    }
  }

  quillet::FixedClock clock(when);
  quillet::ComposedMessage composed =
      quillet::composeMessage(message, quillet::realFileSystem(), clock);
  if (!composed.ok) {
    std::cerr << composed.error << "\n";
    return 1;
  }
  std::string envelope = "MAIL FROM:<" + composed.envelope.mailFrom + ">\n";
  for (const std::string& recipient : composed.envelope.recipients) {
    envelope += "RCPT TO:<" + recipient + ">\n";
  }
  if (composed.envelope.needsSmtpUtf8())
    envelope += "SMTPUTF8 " + composed.envelope.smtpUtf8Address + "\n";
  envelope += "SIZE " + std::to_string(composed.source->size()) + "\n\n";
  std::fwrite(envelope.data(), 1, envelope.size(), stdout);
  for (;;) {
    std::string_view chunk;
    std::string error;
    if (!composed.source->next(&chunk, &error)) {
      std::fflush(stdout);
      std::cerr << error << "\n";
      return 1;
    }
    if (chunk.empty())
      break;
    std::fwrite(chunk.data(), 1, chunk.size(), stdout);
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
