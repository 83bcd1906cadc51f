// The MessageSource that the composer hands to the transport: pieces of text held in memory and,
// between them, the base64 lines of files (the attachment, inline pictures) streamed from disk.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mime/base64_stream.h"
#include "mime/outgoing_message.h"

namespace quillet {

class StreamedMessage final : public MessageSource {
 public:
  StreamedMessage() = default;
  // A message held in memory entirely.
  explicit StreamedMessage(std::string text) { appendText(text); }

  // Adds `text` (CRLF lines) after what is there.
  void appendText(std::string_view text);
  // Adds the base64 lines of `file` (owned from now on; `size` bytes, read when the message gets
  // there). `name` and `kind` ("attachment", "image") name it in the reasons of next() and
  // restart().
  void appendFile(std::unique_ptr<ReadableFile> file, std::uint64_t size, std::string name,
                  std::string kind);
  // Sets `text` to all that was added so far when it is text only; false when a file is among it.
  bool textSoFar(std::string* text, std::string* error) const;
  // Marks the message's attachment as one a transport may hand over apart: `parts` describes it,
  // `reopen` opens its file afresh (it must stay callable as long as the message).
  void setSeparableAttachment(SeparableAttachment parts,
                              std::function<std::unique_ptr<ReadableFile>(std::string*)> reopen);

  std::uint64_t size() const override { return size_; }
  bool next(std::string_view* chunk, std::string* error) override;
  bool restart(std::string* error) override;
  const SeparableAttachment* separableAttachment() const override {
    return reopen_ ? &parts_ : nullptr;
  }
  std::unique_ptr<ReadableFile> openAttachment(std::string* error) override;

 private:
  // Text, or the lines of a file when `file` is set.
  struct Piece {
    std::string text;
    std::optional<Base64Stream> file;
  };

  std::vector<Piece> pieces_;
  std::uint64_t size_ = 0;
  std::size_t current_ = 0;  // the piece next() is at
  SeparableAttachment parts_;
  std::function<std::unique_ptr<ReadableFile>(std::string*)> reopen_;
};

}  // namespace quillet
