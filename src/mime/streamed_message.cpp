/*
 * Keeps a message as an ordered list of pieces, each either text or a file stream, and adds up the
 * encoded size as they are appended. next() walks the list through current_, and restart() goes
 * back to its start. The separable attachment is held beside the pieces and changes neither the
 * size nor what next() gives.
 */
#include "mime/streamed_message.h"

namespace quillet {

void StreamedMessage::appendText(std::string_view text) {
  // Text joins the last piece unless that is a file, so the order of text and files is kept.
  if (pieces_.empty() || pieces_.back().file)
    pieces_.emplace_back();
  pieces_.back().text.append(text);
  size_ += text.size();
}

void StreamedMessage::appendFile(std::unique_ptr<ReadableFile> file, std::uint64_t size,
                                 std::string name, std::string kind) {
  Piece& piece = pieces_.emplace_back();
  piece.file.emplace(std::move(file), size, std::move(name), std::move(kind));
  size_ += base64LinesSize(size);
}

bool StreamedMessage::textSoFar(std::string* text, std::string* error) const {
  text->clear();
  for (const Piece& piece : pieces_) {
    if (piece.file) {
      *error = "the message streams a file";
      return false;
    }
    *text += piece.text;
  }
  return true;
}

void StreamedMessage::setSeparableAttachment(
    SeparableAttachment parts, std::function<std::unique_ptr<ReadableFile>(std::string*)> reopen) {
  parts_ = std::move(parts);
  reopen_ = std::move(reopen);
}

std::unique_ptr<ReadableFile> StreamedMessage::openAttachment(std::string* error) {
  if (!reopen_)
    return MessageSource::openAttachment(error);
  return reopen_(error);
}

// current_ is reset only once every file has restarted; a failure leaves it where it was.
bool StreamedMessage::restart(std::string* error) {
  for (Piece& piece : pieces_) {
    if (piece.file && !piece.file->restart(error))
      return false;
  }
  current_ = 0;
  return true;
}

bool StreamedMessage::next(std::string_view* chunk, std::string* error) {
  *chunk = {};
  // Empty text and finished files are skipped here, so an empty chunk with a true result means the
  // end of the message. A text chunk is a view into its piece and holds only while the pieces stay
  // unchanged.
  while (chunk->empty() && current_ < pieces_.size()) {
    Piece& piece = pieces_[current_];
    if (!piece.file) {
      *chunk = piece.text;
      ++current_;
      continue;
    }
    if (!piece.file->next(chunk, error))
      return false;
    if (chunk->empty())
      ++current_;
  }
  return true;
}

}  // namespace quillet
