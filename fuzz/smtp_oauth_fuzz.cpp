// The SMTP client's token login (XOAUTH2, OAUTHBEARER) against a scripted peer in memory that
// answers with the fuzz input (see scripted_smtp_peer.h for the input and the checks): EHLO lines
// that offer either mechanism or neither, 334 challenges with arbitrary base64 or none, refusals
// with or without enhanced codes, a refused token renewed (on the same connection or a new one).
// With a token the login is always the token's: the password is never sent, and neither token
// shows in a reason. The user name holds the characters OAUTHBEARER must escape.
//
// Exists for: src/smtp/sasl.cpp src/smtp/credential_mask.cpp src/smtp/smtp_session.cpp
//   src/smtp/smtp_client.cpp
// Dictionary: smtp.dict
#include "scripted_smtp_peer.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  scripted_peer::initialize();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  scripted_peer::Credentials credentials;
  credentials.userName = "fuzz=user,1@example.com";
  credentials.accessToken = "ya29.fuzz-access-token-0123456789";
  credentials.alwaysLogIn = true;
  scripted_peer::converse(data, size, credentials);
  return 0;
}
