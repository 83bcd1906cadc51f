// The MessageSource that the composer hands to the transport: the text before the attachment,
// the attachment's base64 lines streamed from its file, and the text after it.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "mime/base64_stream.h"
#include "mime/outgoing_message.h"

namespace quillet {

class StreamedMessage final : public MessageSource {
 public:
  // A message held in memory entirely.
  explicit StreamedMessage(std::string text);
  // `head`, then the base64 lines of `attachment` (owned; `attachmentSize` bytes), then `tail`.
  StreamedMessage(std::string head, std::unique_ptr<ReadableFile> attachment,
                  std::uint64_t attachmentSize, std::string attachmentName, std::string tail);

  std::uint64_t size() const override { return size_; }
  bool next(std::string_view* chunk, std::string* error) override;
  bool restart(std::string* error) override;

 private:
  enum class Stage { head, attachment, tail, done };

  std::string head_;
  std::optional<Base64Stream> attachment_;
  std::string tail_;
  std::uint64_t size_;
  Stage stage_ = Stage::head;
};

}  // namespace quillet
