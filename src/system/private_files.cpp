/*
 * Reads a private file whole by leaving the opening and the privacy check to openPrivateFile, then
 * draining the file it hands back in chunks.
 */
#include "system/private_files.h"

namespace quillet {
namespace {

// Far more than any token file; what is read whole must stay small.
constexpr std::size_t kMaxPrivateFileSize = 1 << 20;

}  // namespace

PrivateReadStatus readPrivateFile(const std::string& path, std::string* contents,
                                  std::string* detail) {
  std::unique_ptr<ReadableFile> file;
  PrivateReadStatus status = openPrivateFile(path, &file, detail);
  if (status != PrivateReadStatus::read)
    return status;
  contents->clear();
  char chunk[16384];
  for (;;) {
    std::ptrdiff_t got = file->read(chunk, sizeof chunk, detail);
    if (got < 0)
      return PrivateReadStatus::failed;
    if (got == 0)
      return PrivateReadStatus::read;
    contents->append(chunk, static_cast<std::size_t>(got));
    // Checked after each append, so memory use passes the limit by one chunk at most; a file of
    // exactly 1048576 bytes is still accepted.
    if (contents->size() > kMaxPrivateFileSize) {
      *detail = "larger than a token file can be";
      return PrivateReadStatus::failed;
    }
  }
}

}  // namespace quillet
