/*
 * Keeps each account's token record in a JSON file of its own, named after the account, and goes
 * through the private-file helpers for reading and writing. accountKey brings the names into one
 * form and pathFor turns them into a path; write does both from the record itself, while read and
 * lock take a key, which must come from accountKey to reach the same file. Neither read nor write
 * takes the lock, so a run that renews a token has to hold it itself from its read to its write.
 */
#include "oauth/token_store.h"

#include <cstdlib>

#include "system/environment.h"
#include "system/file_system.h"
#include "system/private_files.h"
#include "system/user_directories.h"

namespace quillet {
namespace {

// Changes A to Z alone, whatever the locale, so the bytes of a UTF-8 name stay as they are and a
// key does not vary between environments.
std::string asciiLowerCase(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// '_' is escaped because pathFor uses it as the separator, and '%' because it starts an escape: a
// name that contains "%5F" itself becomes "%255F" and cannot pass for an escaped '_'.
std::string escapedForFileName(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    // Unsigned, so that the shift below gives an index from 0 to 15 for bytes above 0x7f too. '/'
    // is 0x2F and becomes "%2F".
    auto byte = static_cast<unsigned char>(c);
    bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '@' || c == '+' || c == '-';
    if (kept) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

}  // namespace

std::string tokenStoreDirectoryFromEnvironment() {
  if (std::optional<std::string> chosen = environmentValue("QUILLET_TOKEN_DIR");
      chosen && !chosen->empty())
    return *chosen;
  std::string config = userConfigDirectory();
  return config.empty() ? std::string() : pathInDirectory(config, "quillet");
}

AccountKey accountKey(const std::string& server, const std::string& userName) {
  AccountKey key{asciiLowerCase(server), asciiLowerCase(userName)};
  // One trailing dot is dropped, so "smtp.example.com." and "smtp.example.com" share a file. The
  // size check keeps a lone "." from becoming an empty name.
  if (key.server.size() > 1 && key.server.back() == '.')
    key.server.pop_back();
  return key;
}

std::string TokenStore::pathFor(const AccountKey& account) const {
  return pathInDirectory(directory_, escapedForFileName(account.server) + "_" +
                                         escapedForFileName(account.userName) + ".json");
}

// `record` is assigned when the status is found and `reason` when it is refused; otherwise both
// are left as they were.
TokenStore::ReadStatus TokenStore::read(const AccountKey& account, TokenRecord* record,
                                        std::string* reason) const {
  // Having no folder is not an error for a reader: nothing can be stored, so the account simply
  // has no token. write does report it.
  if (directory_.empty())
    return ReadStatus::missing;
  std::string path = pathFor(account);
  std::string text;
  std::string detail;
  switch (readPrivateFile(path, &text, &detail)) {
    case PrivateReadStatus::missing:
      return ReadStatus::missing;
    case PrivateReadStatus::notPrivate:
      *reason = "the token file " + path + " may be read by others (" + detail +
                "), so it is not used - make it private to its owner (chmod 600 " + path +
                ") if no one else has read it, otherwise sign in again with quillet -oauth-login";
      return ReadStatus::refused;
    case PrivateReadStatus::failed:
      *reason = "cannot read the token file " + path + ": " + detail;
      return ReadStatus::refused;
    case PrivateReadStatus::read:
      break;
  }
  std::string problem;
  std::optional<TokenRecord> parsed = parsedTokenRecord(text, &problem);
  if (!parsed) {
    *reason = "the token file " + path + " cannot be used: " + problem +
              " - sign in again with quillet -oauth-login";
    return ReadStatus::refused;
  }
  *record = std::move(*parsed);
  return ReadStatus::found;
}

bool TokenStore::write(const TokenRecord& record, std::string* error) const {
  if (directory_.empty()) {
    *error = "there is no folder for the token store: set QUILLET_TOKEN_DIR";
    return false;
  }
  if (!makePrivateDirectory(directory_, error))
    return false;
  // The key is derived from the record, so a record cannot be filed under another account.
  std::string path = pathFor(accountKey(record.server, record.userName));
  std::string why;
  if (!writePrivateFile(path, serializedTokenRecord(record), &why)) {
    *error = "cannot write the token file " + path + ": " + why;
    return false;
  }
  return true;
}

FileLock TokenStore::lock(const AccountKey& account, std::chrono::milliseconds timeout,
                          std::string* error) const {
  // The lock may be wanted before the first write, when the folder does not exist yet, and the
  // lock file needs it.
  if (!makePrivateDirectory(directory_, error))
    return {};
  // A separate file, since a write replaces the token file and a lock on that would stay with the
  // replaced one.
  return FileLock::acquire(pathFor(account) + ".lock", timeout, error);
}

}  // namespace quillet
