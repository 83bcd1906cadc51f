// The token store: one file per account (SMTP server and user name) in a folder of the user's
// own, ${XDG_CONFIG_HOME:-$HOME/.config}/quillet/ or $QUILLET_TOKEN_DIR. The folder is created for
// the owner alone, each file is written for the owner alone, and a file that anyone else may read
// is refused unread. Writes replace a file atomically, and runs that renew a token take turns
// under a lock per account, so that parallel runs neither corrupt a file nor lose the newest
// refresh token.
#pragma once

#include <chrono>
#include <string>

#include "oauth/token_record.h"
#include "system/file_lock.h"

namespace quillet {

// The folder of this process's store: $QUILLET_TOKEN_DIR when set and not empty, otherwise
// "quillet" in the user's configuration folder. Empty when there is none (no home folder).
std::string tokenStoreDirectoryFromEnvironment();

// An account as the store keys it: the server and the user name, both in ASCII lower case (host
// names and, at the providers, mailbox names are not case-sensitive), a trailing dot dropped from
// the server.
struct AccountKey {
  std::string server;
  std::string userName;
};
AccountKey accountKey(const std::string& server, const std::string& userName);

class TokenStore {
 public:
  explicit TokenStore(std::string directory) : directory_(std::move(directory)) {}

  const std::string& directory() const { return directory_; }

  // The file of `account`: "<server>_<user>.json" in the folder, with every byte but letters,
  // digits, ".", "@", "+" and "-" written as %XX, so that no name can leave the folder or
  // collide with another account's.
  std::string pathFor(const AccountKey& account) const;

  enum class ReadStatus {
    found,    // `record` holds the account's record
    missing,  // no token is stored for the account
    refused,  // a file is there but must not or cannot be used: `reason` says why and what to do
  };
  // Reads the record of `account`. Never takes the lock: a reader sees the old file or the new.
  ReadStatus read(const AccountKey& account, TokenRecord* record, std::string* reason) const;

  // Stores `record` under its own account, creating the folder when missing. False with the
  // reason in `error`; the file that was there stays as it was.
  bool write(const TokenRecord& record, std::string* error) const;

  // Takes the account's lock (a ".lock" file beside its token file), waiting at most `timeout`.
  FileLock lock(const AccountKey& account, std::chrono::milliseconds timeout,
                std::string* error) const;

 private:
  std::string directory_;
};

}  // namespace quillet
