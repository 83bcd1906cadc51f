// Files that hold secrets (the sign-in tokens, the messages and passwords of the outbox): readable
// and writable by their owner alone, in folders that only their owner may enter. The rules are the
// platform's (POSIX modes here; an access list for the owner alone elsewhere), so they sit behind
// these few calls.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "system/file_system.h"

namespace quillet {

enum class PrivateReadStatus {
  read,        // `contents` holds the whole file
  missing,     // nothing of that name
  notPrivate,  // others may read or write it: refused unread; `detail` says how it is open
  failed,      // not a regular file, or it cannot be opened or read; `detail` says why
};

// Reads `path` whole, but only when it is a regular file that no one but its owner may read or
// write (checked on the opened file, so a rename in between cannot slip another file in).
// `detail` receives, for notPrivate, the access it has ("mode 0640"), for failed the system's
// reason. `contents` is unspecified unless the status is `read`.
PrivateReadStatus readPrivateFile(const std::string& path, std::string* contents,
                                  std::string* detail);

// Opens `path` for reading piece by piece, checked as readPrivateFile checks it, but of any size.
// `file` receives the open file (owned by the caller) when the status is `read`.
PrivateReadStatus openPrivateFile(const std::string& path, std::unique_ptr<ReadableFile>* file,
                                  std::string* detail);

// Replaces `path` with exactly `data`, readable and writable by its owner alone, atomically: a
// temporary file beside it is written, flushed to disk, renamed over `path`, and the folder is
// flushed, so that a reader (or a crash) sees the old file or the new one, never a mixture. Returns
// false with the reason in `error` and `path` untouched when any step fails.
bool writePrivateFile(const std::string& path, std::string_view data, std::string* error);

// Makes sure the folder `path` exists, creating it and any missing parents for the owner alone.
// An existing folder is left as it is. Returns false with the reason in `error`.
bool makePrivateDirectory(const std::string& path, std::string* error);

// Whether the existing folder `path` is closed to everyone but this user: owned by this user, with
// no access for group or others (an access list that lets no one else in, on Windows). False with
// `detail` saying how it is open ("mode 0755", "owned by another user", "BUILTIN\Users may read
// it") or why it cannot be used (missing, not a folder).
bool isPrivateDirectory(const std::string& path, std::string* detail);

// The names in the folder `path`, "." and ".." left out, in no particular order. False with the
// system's reason in `error` when the folder cannot be read.
bool listDirectory(const std::string& path, std::vector<std::string>* names, std::string* error);

// Removes the file `path`; a file that is not there counts as removed. The removal is durable
// only after syncDirectory of its folder. False with the reason in `error`.
bool removeFile(const std::string& path, std::string* error);

// Makes the renames and removals done so far in the folder `path` durable (POSIX: flushes the
// folder; elsewhere the moves are written through already). Errors are ignored: the files
// themselves are on disk either way.
void syncDirectory(const std::string& path);

}  // namespace quillet
