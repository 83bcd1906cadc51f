// A file (an attachment, an inline picture) as base64 lines, produced block by block so that memory
// use does not grow with the file: a few hundred kilobytes of buffers whatever its size, given
// back once the last line is out, so that a message of many files holds one file's buffers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "system/file_system.h"

namespace quillet {

// How many bytes base64 lines of 76 characters, each ending in CRLF, take for `dataSize` bytes
// of data (the last line may be shorter; no data, no line).
std::uint64_t base64LinesSize(std::uint64_t dataSize);

class Base64Stream {
 public:
  // Encodes `file` (owned from now on), which must hold exactly `expectedSize` bytes; `name` and
  // `kind` ("attachment", "image") are only used in error messages.
  Base64Stream(std::unique_ptr<ReadableFile> file, std::uint64_t expectedSize, std::string name,
               std::string kind = "attachment");

  // Sets `chunk` to the next lines, valid until the next call; an empty chunk at the end, after
  // exactly base64LinesSize(expectedSize) bytes in all. Returns false with a reason in `error`
  // when the file cannot be read, or when it turns out shorter or longer than `expectedSize`
  // (it changed while it was being sent): a message is then never completed with what was read.
  // After a failure every further call fails the same way.
  bool next(std::string_view* chunk, std::string* error);

  // Starts the lines again from the start of the file, for sending them once more. Returns false
  // with a reason in `error` when the file cannot be read again (or an earlier read failed).
  bool restart(std::string* error);

 private:
  bool fail(std::string reason, std::string* error);

  std::unique_ptr<ReadableFile> file_;
  std::uint64_t remaining_;
  std::uint64_t expectedSize_;
  std::string name_;  // "the attachment [NAME]", for error messages
  std::unique_ptr<unsigned char[]> input_;
  std::unique_ptr<char[]> output_;
  std::size_t inputCapacity_ = 0;
  bool finished_ = false;
  std::string failure_;
};

}  // namespace quillet
