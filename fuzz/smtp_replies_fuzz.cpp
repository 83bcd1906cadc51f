// The SMTP client against a scripted peer on loopback that answers with the fuzz input (see
// scripted_smtp_peer.h), so that every stage (greeting, EHLO, STARTTLS, AUTH and its challenges,
// MAIL/RCPT/DATA, the reply to the data) meets arbitrary bytes.
#include "scripted_smtp_peer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scripted_peer::listen();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  scripted_peer::converse(data, size, [](std::uint8_t, quillet::ServerSettings&) {});
  return 0;
}
