// Finding the file that -attachment names, and the absolute path it is attached from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "system/file_system.h"

namespace quillet {

// Names longer than this count as not found: the same limit as always, so that a script that
// worked before does not start attaching files it never attached.
inline constexpr std::size_t maxAttachmentNameLength = 259;

// What the lookup of one attachment name found.
struct AttachmentLookup {
  bool found = false;                 // a readable file (not a directory) of that name exists
  std::string path;                   // when found: the absolute path the file is attached from
  std::optional<std::uint64_t> size;  // when found and measurable: its size in bytes
  std::string problem;                // when not found: why, for a person ("Permission denied")
};

// Looks `name` up as given (a relative name from the working directory). It counts as found only
// when it names a file that exists, is not a directory and can be opened for reading; a name
// longer than maxAttachmentNameLength counts as not found. A found relative name is completed to
// the working directory, a separator and the name (pathInDirectory), so that the report shows where
// the attached file lies; an absolute name (isAbsolutePath) is kept unchanged. Errors: none;
// anything that goes wrong makes the name not found, and `problem` says what it was. `name` must
// not be empty (an empty name means no attachment at all).
AttachmentLookup lookUpAttachment(const std::string& name, FileSystem& fileSystem);

}  // namespace quillet
