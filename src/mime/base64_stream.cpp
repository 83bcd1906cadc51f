/*
 * Encodes a file as base64 lines ending in CRLF, one block per call of next(), and checks that the
 * file holds exactly the number of bytes announced at construction. A true result with an empty
 * chunk marks the end. restart() rewinds for another pass. The first failure is final: it is
 * stored, the file is released, and later calls of next() and restart() report it again.
 */
#include "mime/base64_stream.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace quillet {

namespace {

// Must stay a multiple of 3, so that a full line encodes without padding: 57 / 3 * 4 = 76.
constexpr std::size_t kLineBytes = 57;   // 76 base64 characters
constexpr std::size_t kLineLength = 78;  // with CRLF
// Lines per block: large reads and writes keep the system calls few; 57 * 8192 bytes in and
// 78 * 8192 out is about 1.1 MB of buffers in all.
constexpr std::size_t kLinesPerBlock = 8192;

}  // namespace

// Matches the total that next() produces for a file of this size. The last line is rounded up to
// whole groups of 3 bytes: 58 bytes give 78 for the full line plus 4 + 2 for the odd byte, 84 in
// all. Zero gives zero.
std::uint64_t base64LinesSize(std::uint64_t dataSize) {
  std::uint64_t fullLines = dataSize / kLineBytes;
  std::uint64_t rest = dataSize % kLineBytes;
  std::uint64_t size = fullLines * kLineLength;
  if (rest > 0)
    size += (rest + 2) / 3 * 4 + 2;
  return size;
}

Base64Stream::Base64Stream(std::unique_ptr<ReadableFile> file, std::uint64_t expectedSize,
                           std::string name, std::string kind)
    : file_(std::move(file)),
      remaining_(expectedSize),
      expectedSize_(expectedSize),
      name_("the " + kind + " [" + name + "]") {}

// Releases the file, so next() and restart() must test `failure_` before they touch `file_`.
bool Base64Stream::fail(std::string reason, std::string* error) {
  failure_ = std::move(reason);
  *error = failure_;
  file_.reset();
  return false;
}

bool Base64Stream::restart(std::string* error) {
  if (!failure_.empty()) {
    *error = failure_;
    return false;
  }
  std::string why;
  if (!file_->rewind(&why))
    return fail("cannot read " + name_ + " again: " + why, error);
  remaining_ = expectedSize_;
  finished_ = false;
  return true;
}

// The chunk points into `output_`, so it holds only until the following call, which overwrites or
// frees that buffer.
bool Base64Stream::next(std::string_view* chunk, std::string* error) {
  *chunk = {};
  if (!failure_.empty()) {
    *error = failure_;
    return false;
  }
  if (finished_)
    return true;
  // An empty file comes here on the first call, before any buffer is allocated.
  if (remaining_ == 0) {
    // The file must end where its size said it would; a longer file would be cut silently.
    char probe;
    std::string why;
    std::ptrdiff_t n = file_->read(&probe, 1, &why);
    if (n < 0)
      return fail("cannot read " + name_ + ": " + why, error);
    if (n > 0) {
      return fail(name_ + " grew while it was being sent (it had " + std::to_string(expectedSize_) +
                      " bytes)",
                  error);
    }
    finished_ = true;
    // next() allocates the buffers again if restart() begins another pass.
    input_.reset();
    output_.reset();
    return true;
  }
  if (!input_) {
    // Rounded up, so a small file gets small buffers: 58 bytes need 2 lines, 114 bytes in and 157
    // out.
    std::uint64_t lines = (expectedSize_ + kLineBytes - 1) / kLineBytes;
    std::size_t blockLines =
        static_cast<std::size_t>(std::min<std::uint64_t>(lines, kLinesPerBlock));
    inputCapacity_ = blockLines * kLineBytes;
    input_ = std::make_unique<unsigned char[]>(inputCapacity_);
    // EVP_EncodeBlock writes a NUL after the 76 characters; the CRLF then overwrites it.
    output_ = std::make_unique<char[]>(blockLines * kLineLength + 1);
  }
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(inputCapacity_, remaining_));
  std::size_t got = 0;
  // A read may return fewer bytes than asked. Filling the block keeps it a multiple of 57 until
  // the file's last one, so a short, padded line can occur only at the very end.
  while (got < want) {
    std::string why;
    std::ptrdiff_t n = file_->read(reinterpret_cast<char*>(input_.get()) + got, want - got, &why);
    if (n < 0)
      return fail("cannot read " + name_ + ": " + why, error);
    if (n == 0) {
      // The count adds the bytes of earlier blocks to those of this one, as `remaining_` is
      // lowered only once a block is complete.
      return fail(name_ + " got shorter while it was being sent (" +
                      std::to_string(expectedSize_ - remaining_ + got) + " of " +
                      std::to_string(expectedSize_) + " bytes)",
                  error);
    }
    got += static_cast<std::size_t>(n);
  }
  remaining_ -= got;

  char* out = output_.get();
  const unsigned char* in = input_.get();
  std::size_t left = got;
  while (left > 0) {
    std::size_t lineBytes = std::min(left, kLineBytes);
    int written =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out), in, static_cast<int>(lineBytes));
    out += written;
    *out++ = '\r';
    *out++ = '\n';
    in += lineBytes;
    left -= lineBytes;
  }
  *chunk = std::string_view(output_.get(), static_cast<std::size_t>(out - output_.get()));
  return true;
}

}  // namespace quillet
