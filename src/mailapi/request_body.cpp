/*
 * Produces request bodies on demand: the client reads the outermost body, which pulls from the
 * bodies it borrows, down to a message or a file. JoinedBody strings parts together, Base64Body
 * encodes what lies inside it, and MessageBody and FileRangeBody deliver the raw bytes. A read
 * that succeeds with zero bytes marks the end, and the wrapping bodies rely on that. Rewinding
 * makes a body start over, for a request sent again. Bodies over the same message or file cursor
 * share its position, so they must be read one after another, not in turns.
 */
#include "mailapi/request_body.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace quillet {
namespace {

// Raw bytes encoded per block: a multiple of 3, so that only the last block is padded.
constexpr std::size_t kBase64Block = 48 * 1024;

}  // namespace

bool TextBody::read(char* buffer, std::size_t capacity, std::size_t* produced, std::string*) {
  *produced = std::min(capacity, text_.size() - offset_);
  std::memcpy(buffer, text_.data() + offset_, *produced);
  offset_ += *produced;
  return true;
}

MessageBody::MessageBody(MessageSource& message, std::string prefix)
    : message_(message), prefix_(std::move(prefix)) {}

// Fills the buffer across the seam between prefix and message and comes back short only at the
// end. With a prefix of 22 bytes and a buffer of 16, the first call gives 16 bytes of prefix, the
// second the other 6 and 10 of the message.
bool MessageBody::read(char* buffer, std::size_t capacity, std::size_t* produced,
                       std::string* error) {
  *produced = 0;
  while (*produced < capacity) {
    // position_ counts prefix and message together, so it serves as the offset into the prefix
    // until that is used up.
    if (position_ < prefix_.size()) {
      std::size_t take = std::min<std::uint64_t>(capacity - *produced, prefix_.size() - position_);
      std::memcpy(buffer + *produced, prefix_.data() + position_, take);
      *produced += take;
      position_ += take;
      continue;
    }
    // chunk_ is only a view of the piece, so the next piece is asked for once this one has been
    // copied out completely.
    if (chunk_.empty()) {
      if (!message_.next(&chunk_, error))
        return false;
      started_ = true;
      if (chunk_.empty())
        break;  // the end of the message
    }
    std::size_t take = std::min(capacity - *produced, chunk_.size());
    std::memcpy(buffer + *produced, chunk_.data(), take);
    chunk_.remove_prefix(take);
    *produced += take;
    position_ += take;
  }
  return true;
}

bool MessageBody::rewind(std::string* error) {
  // A message not yet read from is not asked to restart, so a first skipTo or rewind works even
  // for one that cannot be read twice.
  if (started_ && !message_.restart(error))
    return false;
  started_ = false;
  chunk_ = {};
  position_ = 0;
  return true;
}

bool MessageBody::skipTo(std::uint64_t offset, std::string* error) {
  if (!rewind(error))
    return false;
  char scratch[16384];
  // read advances position_, and the smaller last step keeps it from passing the offset: 40000 is
  // reached by 16384, 16384 and 7232 bytes.
  while (position_ < offset) {
    std::size_t produced = 0;
    if (!read(scratch, std::min<std::uint64_t>(sizeof scratch, offset - position_), &produced,
              error))
      return false;
    // At least one byte was asked for, so zero bytes can only mean the end; without this check the
    // loop would not finish.
    if (produced == 0) {
      *error = "the message ended before byte " + std::to_string(offset);
      return false;
    }
  }
  return true;
}

bool RestOfMessageBody::read(char* buffer, std::size_t capacity, std::size_t* produced,
                             std::string* error) {
  // Positioning waits for the first read, so a failure to get there is reported through that
  // read's error.
  if (!positioned_) {
    *produced = 0;
    if (!body_.skipTo(from_, error))
      return false;
    positioned_ = true;
  }
  return body_.read(buffer, capacity, produced, error);
}

// Going from 10000 back to 4000 rewinds the file and discards 4000 bytes; going forward discards
// just the gap.
bool FileCursor::seek(std::uint64_t offset, std::string* error) {
  if (offset < position_) {
    std::string why;
    if (!file_.rewind(&why)) {
      *error = "cannot read the attachment [" + name_ + "] again: " + why;
      return false;
    }
    position_ = 0;
  }
  char scratch[65536];
  // No check for zero bytes is needed here, since read itself fails when the file ends before the
  // offset.
  while (position_ < offset) {
    std::size_t produced = 0;
    if (!read(scratch, std::min<std::uint64_t>(sizeof scratch, offset - position_), &produced,
              error))
      return false;
  }
  return true;
}

bool FileCursor::read(char* buffer, std::size_t capacity, std::size_t* produced,
                      std::string* error) {
  std::string why;
  std::ptrdiff_t count = file_.read(buffer, capacity, &why);
  if (count < 0) {
    *error = "cannot read the attachment [" + name_ + "]: " + why;
    return false;
  }
  // Callers ask for bytes they know should exist, so an end of file is an error here. A request
  // for zero bytes may rightly return none.
  if (count == 0 && capacity > 0) {
    *error = "the attachment [" + name_ + "] became shorter while it was being sent";
    return false;
  }
  *produced = static_cast<std::size_t>(count);
  position_ += *produced;
  return true;
}

bool FileRangeBody::read(char* buffer, std::size_t capacity, std::size_t* produced,
                         std::string* error) {
  *produced = 0;
  if (!positioned_) {
    // The seek happens once per pass, so nothing else may move the cursor until this range is
    // finished or rewound.
    if (!cursor_.seek(start_, error))
      return false;
    positioned_ = true;
  }
  std::uint64_t left = length_ - sent_;
  if (left == 0)
    return true;
  if (!cursor_.read(buffer, std::min<std::uint64_t>(capacity, left), produced, error))
    return false;
  sent_ += *produced;
  return true;
}

bool FileRangeBody::rewind(std::string*) {
  sent_ = 0;
  positioned_ = false;  // the cursor goes back to the start of the range at the next read
  return true;
}

bool Base64Body::refill(std::string* error) {
  encoded_.clear();
  encodedAt_ = 0;
  // The inner body may give less than asked, so reading goes on until the block is full or the end
  // shows as zero bytes. Encoding a short block that is not a multiple of 3 would put padding in
  // the middle.
  while (!innerDone_ && raw_.size() < kBase64Block) {
    std::size_t old = raw_.size();
    raw_.resize(kBase64Block);
    std::size_t produced = 0;
    if (!inner_.read(raw_.data() + old, kBase64Block - old, &produced, error)) {
      raw_.resize(old);
      return false;
    }
    raw_.resize(old + produced);
    innerDone_ = produced == 0;
  }
  // Whole groups of three now; what is left over waits for more, unless nothing more comes.
  std::size_t take = innerDone_ ? raw_.size() : raw_.size() / 3 * 3;
  // The extra byte is for the NUL that EVP_EncodeBlock writes but does not count; the resize below
  // cuts it off. For 49153 bytes, the first block gives 65536 characters and the last byte 4, two
  // of them "=".
  encoded_.resize((take + 2) / 3 * 4 + 1);
  int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded_.data()),
                      reinterpret_cast<const unsigned char*>(raw_.data()), static_cast<int>(take));
  encoded_.resize(static_cast<std::size_t>(written));
  raw_.erase(0, take);
  return true;
}

bool Base64Body::read(char* buffer, std::size_t capacity, std::size_t* produced,
                      std::string* error) {
  *produced = 0;
  while (*produced < capacity) {
    if (encodedAt_ == encoded_.size()) {
      if (innerDone_ && raw_.empty())
        break;
      if (!refill(error))
        return false;
      // An input of exactly 49152 bytes fills one block without showing its end; the next refill
      // then finds nothing to encode, and the body is over.
      if (encoded_.empty())
        break;
    }
    std::size_t take = std::min(capacity - *produced, encoded_.size() - encodedAt_);
    std::memcpy(buffer + *produced, encoded_.data() + encodedAt_, take);
    encodedAt_ += take;
    *produced += take;
  }
  return true;
}

bool Base64Body::rewind(std::string* error) {
  raw_.clear();
  encoded_.clear();
  encodedAt_ = 0;
  innerDone_ = false;
  return inner_.rewind(error);
}

std::uint64_t JoinedBody::size() const {
  std::uint64_t total = 0;
  for (const HttpBody* part : parts_)
    total += part->size();
  return total;
}

bool JoinedBody::read(char* buffer, std::size_t capacity, std::size_t* produced,
                      std::string* error) {
  *produced = 0;
  // Returns after the first part that gives bytes, so a buffer may come back partly filled. The
  // loop passes over finished and empty parts, because zero bytes would tell the caller that the
  // whole body has ended.
  while (*produced == 0 && current_ < parts_.size()) {
    if (!parts_[current_]->read(buffer, capacity, produced, error))
      return false;
    if (*produced == 0)
      ++current_;
  }
  return true;
}

bool JoinedBody::rewind(std::string* error) {
  current_ = 0;
  // Parts not reached yet are rewound as well, so the order of the parts does not matter here.
  for (HttpBody* part : parts_) {
    if (!part->rewind(error))
      return false;
  }
  return true;
}

}  // namespace quillet
