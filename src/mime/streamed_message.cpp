#include "mime/streamed_message.h"

namespace quillet {

StreamedMessage::StreamedMessage(std::string text) : head_(std::move(text)), size_(head_.size()) {}

StreamedMessage::StreamedMessage(std::string head, std::unique_ptr<ReadableFile> attachment,
                                 std::uint64_t attachmentSize, std::string attachmentName,
                                 std::string tail)
    : head_(std::move(head)),
      attachment_(std::in_place, std::move(attachment), attachmentSize, std::move(attachmentName)),
      tail_(std::move(tail)),
      size_(head_.size() + base64LinesSize(attachmentSize) + tail_.size()) {}

bool StreamedMessage::restart(std::string* error) {
  if (attachment_ && !attachment_->restart(error))
    return false;
  stage_ = Stage::head;
  return true;
}

bool StreamedMessage::next(std::string_view* chunk, std::string* error) {
  *chunk = {};
  while (chunk->empty() && stage_ != Stage::done) {
    switch (stage_) {
      case Stage::head:
        *chunk = head_;
        stage_ = attachment_ ? Stage::attachment : Stage::tail;
        break;
      case Stage::attachment:
        if (!attachment_->next(chunk, error))
          return false;
        if (chunk->empty())
          stage_ = Stage::tail;
        break;
      case Stage::tail:
        *chunk = tail_;
        stage_ = Stage::done;
        break;
      case Stage::done:
        break;
    }
  }
  return true;
}

}  // namespace quillet
