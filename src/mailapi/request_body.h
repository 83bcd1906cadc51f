// The bodies of the mail APIs' requests, produced piece by piece: a message of tens of megabytes
// goes out as it is read, never held whole (a few hundred kilobytes of buffers whatever its size).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/http_client.h"
#include "mime/outgoing_message.h"
#include "system/file_system.h"

namespace quillet {

// A text held in memory.
class TextBody final : public HttpBody {
 public:
  explicit TextBody(std::string text) : text_(std::move(text)) {}
  std::uint64_t size() const override { return text_.size(); }
  bool read(char* buffer, std::size_t capacity, std::size_t* produced, std::string*) override;
  bool rewind(std::string*) override {
    offset_ = 0;
    return true;
  }

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

// `prefix` (the Bcc field, for the APIs), then the text of `message` (borrowed) as it is.
class MessageBody final : public HttpBody {
 public:
  MessageBody(MessageSource& message, std::string prefix);
  std::uint64_t size() const override { return prefix_.size() + message_.size(); }
  bool read(char* buffer, std::size_t capacity, std::size_t* produced, std::string* error) override;
  bool rewind(std::string* error) override;
  // Goes to byte `offset` of the body, for an upload that resumes there. False with `error` when
  // the message cannot be read again.
  bool skipTo(std::uint64_t offset, std::string* error);

 private:
  MessageSource& message_;
  std::string prefix_;
  std::uint64_t position_ = 0;
  std::string_view chunk_;  // the rest of the message's current piece
  bool started_ = false;    // the message has been read from since the last restart
};

// What follows byte `from` of `body` (borrowed): the rest of an upload that resumes there.
class RestOfMessageBody final : public HttpBody {
 public:
  RestOfMessageBody(MessageBody& body, std::uint64_t from) : body_(body), from_(from) {}
  std::uint64_t size() const override { return body_.size() - from_; }
  bool read(char* buffer, std::size_t capacity, std::size_t* produced, std::string* error) override;
  bool rewind(std::string*) override {
    positioned_ = false;
    return true;
  }

 private:
  MessageBody& body_;
  std::uint64_t from_;
  bool positioned_ = false;
};

// A file read from front to back, with the position it is at: ranges of it are sent in turn, and
// going back (a retried range) reads it again from the start.
class FileCursor {
 public:
  // `file` is borrowed and must be at its start; `name` names it in reasons.
  FileCursor(ReadableFile& file, std::string name) : file_(file), name_(std::move(name)) {}
  std::uint64_t position() const { return position_; }
  // Moves to `offset`. False with `error` when the file cannot be read to there.
  bool seek(std::uint64_t offset, std::string* error);
  // Reads up to `capacity` bytes; false with `error` on a read error or a file that ended early.
  bool read(char* buffer, std::size_t capacity, std::size_t* produced, std::string* error);

 private:
  ReadableFile& file_;
  std::string name_;
  std::uint64_t position_ = 0;
};

// Bytes [start, start + length) of the file behind `cursor` (borrowed).
class FileRangeBody final : public HttpBody {
 public:
  FileRangeBody(FileCursor& cursor, std::uint64_t start, std::uint64_t length)
      : cursor_(cursor), start_(start), length_(length) {}
  std::uint64_t size() const override { return length_; }
  bool read(char* buffer, std::size_t capacity, std::size_t* produced, std::string* error) override;
  bool rewind(std::string* error) override;

 private:
  FileCursor& cursor_;
  std::uint64_t start_;
  std::uint64_t length_;
  std::uint64_t sent_ = 0;
  bool positioned_ = false;
};

// The base64 form of `inner` (borrowed), without line breaks: what Graph takes for a message in
// MIME form and for an attachment's bytes.
class Base64Body final : public HttpBody {
 public:
  explicit Base64Body(HttpBody& inner) : inner_(inner) {}
  std::uint64_t size() const override { return (inner_.size() + 2) / 3 * 4; }
  bool read(char* buffer, std::size_t capacity, std::size_t* produced, std::string* error) override;
  bool rewind(std::string* error) override;

 private:
  // Encodes the next block of `inner` into encoded_; false with `error` when it cannot be read.
  bool refill(std::string* error);

  HttpBody& inner_;
  std::string raw_;      // bytes read from `inner` and not yet encoded (fewer than 3 between calls)
  std::string encoded_;  // encoded bytes not yet handed out, from encodedAt_
  std::size_t encodedAt_ = 0;
  bool innerDone_ = false;
};

// Bodies one after another (a JSON document around an attachment's base64), all borrowed.
class JoinedBody final : public HttpBody {
 public:
  explicit JoinedBody(std::vector<HttpBody*> parts) : parts_(std::move(parts)) {}
  std::uint64_t size() const override;
  bool read(char* buffer, std::size_t capacity, std::size_t* produced, std::string* error) override;
  bool rewind(std::string* error) override;

 private:
  std::vector<HttpBody*> parts_;
  std::size_t current_ = 0;
};

}  // namespace quillet
