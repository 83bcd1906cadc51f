/*
 * Turns the server's byte stream into replies, and replies into text for a report. next() scans
 * from the first unreturned byte on each call and moves consumed_ past a reply only when that
 * reply is complete, so a reply may arrive in pieces of any size. describe() and enhancedStatus()
 * then work on the finished SmtpReply alone.
 */
#include "smtp/smtp_reply.h"

namespace quillet {

namespace {

constexpr std::size_t kMaxDescriptionLength = 400;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Appends `text` with every byte outside printable ASCII shown as '?'.
void appendPrintable(std::string* out, std::string_view text) {
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    *out += (byte >= 0x20 && byte < 0x7f) ? c : '?';
  }
}

}  // namespace

std::string printableServerText(std::string_view text) {
  std::string printable;
  appendPrintable(&printable, text.substr(0, kMaxDescriptionLength));
  // The dots come on top of the limit here: 401 bytes give 403, while describe() makes room for
  // them and stays within 400.
  if (text.size() > kMaxDescriptionLength) {
    printable += "...";
  }
  return printable;
}

std::string SmtpReply::describe() const {
  std::string text = std::to_string(code);
  for (const std::string& line : lines) {
    if (line.empty()) {
      continue;
    }
    text += ' ';
    appendPrintable(&text, line);
    if (text.size() > kMaxDescriptionLength) {
      text.resize(kMaxDescriptionLength - 3);
      text += "...";
      break;
    }
  }
  return text;
}

std::string SmtpReply::enhancedStatus() const {
  if (lines.empty())
    return {};
  std::string_view line = lines.front();
  // class "." subject "." detail: one digit, then one to three digits, twice.
  std::size_t end = 0;
  for (int part = 0; part < 3; ++part) {
    std::size_t start = end;
    // A digit beyond the limit stays unread and fails a check below: in "5.7.1234" the 4 is
    // neither the end of the line nor a space.
    while (end < line.size() && isDigit(line[end]) && end - start < (part == 0 ? 1u : 3u))
      ++end;
    if (end == start || (part < 2 && (end >= line.size() || line[end] != '.')))
      return {};
    if (part < 2)
      ++end;
  }
  if (end < line.size() && line[end] != ' ')
    return {};
  // A 535 reply with "4.7.0" compares 4 with 5, so the code is dropped.
  if (line[0] - '0' != code / 100)
    return {};
  return std::string(line.substr(0, end));
}

SmtpReplyParser::Status SmtpReplyParser::next(SmtpReply* reply, std::string* error) {
  SmtpReply result;
  std::size_t position = consumed_;
  for (;;) {
    std::size_t end = buffer_.find('\n', position);
    if (end == std::string::npos) {
      // Checked before a line feed arrives, since a line without one would otherwise grow the
      // buffer without end.
      if (buffer_.size() - position > kMaxLineLength) {
        *error = "the server sent a reply line that is too long";
        return Status::malformed;
      }
      if (buffer_.size() - consumed_ > kMaxReplyLength) {
        *error = "the server sent a reply that is too long";
        return Status::malformed;
      }
      // Keep only the unread bytes, so a long conversation does not grow the buffer.
      if (consumed_ > 0) {
        buffer_.erase(0, consumed_);
        consumed_ = 0;
      }
      return Status::needMore;
    }
    std::string_view line(buffer_.data() + position, end - position);
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    // The 2 counts CR and LF, even after a bare LF, so code and text together may hold 4094 bytes.
    if (line.size() + 2 > kMaxLineLength) {
      *error = "the server sent a reply line that is too long";
      return Status::malformed;
    }
    if (end + 1 - consumed_ > kMaxReplyLength) {
      *error = "the server sent a reply that is too long";
      return Status::malformed;
    }
    bool wellFormed = line.size() >= 3 && line[0] >= '2' && line[0] <= '5' && line[1] >= '0' &&
                      line[1] <= '5' && isDigit(line[2]) &&
                      (line.size() == 3 || line[3] == ' ' || line[3] == '-');
    if (!wellFormed) {
      *error = "the server sent something that is not an SMTP reply";
      return Status::malformed;
    }
    int code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    // An empty list marks the first line: every accepted line adds an entry, even one with no
    // text.
    if (result.lines.empty()) {
      result.code = code;
    } else if (code != result.code) {
      *error = "the server sent a reply whose lines carry different codes";
      return Status::malformed;
    }
    // A line of just three digits must not reach substr(4), which throws when the start is past
    // the end.
    result.lines.emplace_back(line.size() > 4 ? line.substr(4) : std::string_view());
    position = end + 1;
    if (line.size() == 3 || line[3] == ' ') {
      consumed_ = position;
      // Otherwise the tail stays for the next call and is what buffered() counts.
      if (consumed_ == buffer_.size()) {
        buffer_.clear();
        consumed_ = 0;
      }
      *reply = std::move(result);
      return Status::reply;
    }
  }
}

}  // namespace quillet
