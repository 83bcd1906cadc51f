// Files that hold secrets (the sign-in tokens): readable and writable by their owner alone. The
// rules are the platform's (POSIX modes here; an access list for the owner alone elsewhere), so
// they sit behind these few calls.
#pragma once

#include <string>
#include <string_view>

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

// Replaces `path` with exactly `data`, readable and writable by its owner alone, atomically: a
// temporary file beside it is written, flushed to disk, renamed over `path`, and the folder is
// flushed, so that a reader (or a crash) sees the old file or the new one, never a mixture. Returns
// false with the reason in `error` and `path` untouched when any step fails.
bool writePrivateFile(const std::string& path, std::string_view data, std::string* error);

// Makes sure the folder `path` exists, creating it and any missing parents for the owner alone.
// An existing folder is left as it is. Returns false with the reason in `error`.
bool makePrivateDirectory(const std::string& path, std::string* error);

}  // namespace quillet
