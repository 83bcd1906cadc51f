// What is kept for one account after its sign-in: everything a later run needs to get an access
// token alone, unattended. Holds secrets (tokens, client secret): it lives only in the token store
// and never appears in output, logs or reasons.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet {

struct TokenRecord {
  std::string server;    // the SMTP server, as the account key has it (lower case)
  std::string userName;  // the account, as the account key has it (lower case)
  std::string provider;  // "microsoft", "google" or "other": for messages
  std::string flow;      // "device", "browser" or "app"; "app" renews with the client secret
  std::string tokenEndpoint;
  std::string clientId;
  std::string clientSecret;  // empty for a public client
  std::string scope;
  std::string refreshToken;  // empty when the flow gives none ("app")
  std::string accessToken;
  std::int64_t expiresAt = 0;  // seconds since the epoch
  // How the account's sends go: "smtp" (a token login to the server), "graph" (Microsoft Graph)
  // or "gmail" (the Gmail API). A record of an API keeps its base address (https, without a
  // trailing slash) and, for Graph, whether Mail.ReadWrite was asked for, which messages too
  // large for one request need.
  std::string way = "smtp";
  std::string apiUrl;
  bool largeMail = false;

  // Whether the access token may still be used at `now`: at least a minute left, so that it does
  // not run out between here and the server's check.
  bool accessTokenUsableAt(std::int64_t now) const;
};

// The record as the store keeps it (a JSON object): format 1 for a record of the SMTP way, as
// earlier versions wrote and read it, format 2 for the API ways, which earlier versions refuse
// rather than sign in to SMTP with a token made for an API.
std::string serializedTokenRecord(const TokenRecord& record);

// Reads a stored record. nullopt with `problem` set when the text is not a record this program
// wrote (the file is trusted no more than any other input).
std::optional<TokenRecord> parsedTokenRecord(std::string_view text, std::string* problem);

}  // namespace quillet
