// The SMTP client with a password login against a scripted peer in memory that answers with the
// fuzz input (see scripted_smtp_peer.h for the input and the checks), so that every stage
// (greeting, EHLO, STARTTLS, AUTH and its challenges, MAIL/RCPT/DATA, the reply to the data) meets
// arbitrary bytes, in every way a send can go: several messages on one connection, many recipients
// and a server's limit on them, replies while a long flight or upload is still going out, message
// text of any form in pieces of any size, and the certificate a TLS 1.2 server sends in the clear.
//
// Exists for: src/smtp/smtp_reply.cpp src/smtp/ehlo_capabilities.cpp src/smtp/smtp_session.cpp
//   src/smtp/mail_delivery.cpp src/smtp/recipient_limit.cpp src/smtp/dot_stuffer.cpp
//   src/smtp/smtp_client.cpp src/smtp/sasl.cpp src/smtp/credential_mask.cpp
//   src/net/byte_channel.cpp
// Dictionary: smtp.dict
#include "scripted_smtp_peer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scripted_peer::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  scripted_peer::converse(data, size, {});
  return 0;
}
