// Reading the server's replies (RFC 5321 section 4.2). Everything here comes from the server and is
// untrusted: any byte sequence must end in a reply, a request for more bytes, or a protocol error.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

struct SmtpReply {
  int code = 0;                    // 200 to 599
  std::vector<std::string> lines;  // the text of each line after the code and its separator

  bool positive() const { return code >= 200 && code < 400; }
  // The reply as one printable line for a person: "550 5.1.1 no such user", the lines of a
  // multi-line reply joined by spaces. Bytes outside printable ASCII become '?', and the text is
  // cut to a length that fits a report line.
  std::string describe() const;
  // The enhanced status code (RFC 3463) that opens the first line, as "5.7.139", when it is there
  // and agrees with the reply code's class; empty otherwise.
  std::string enhancedStatus() const;
};

// `text` from the server made fit for a report line: bytes outside printable ASCII become '?' and
// a long text is cut short.
std::string printableServerText(std::string_view text);

// Splits the bytes the server sends into replies. Lines end in CRLF; a bare LF is taken as a line
// end too. Limits keep a hostile server from making us buffer without bound: a line may hold at
// most kMaxLineLength bytes and a whole reply kMaxReplyLength.
class SmtpReplyParser {
 public:
  static constexpr std::size_t kMaxLineLength = 4096;
  static constexpr std::size_t kMaxReplyLength = 65536;

  enum class Status { reply, needMore, malformed };

  // Appends bytes received from the server.
  void feed(std::string_view bytes) { buffer_.append(bytes); }

  // Takes the next complete reply out of the buffer. `needMore`: no complete reply yet (feed more
  // and call again). `malformed`: `error` says what is wrong; the parser must not be used again.
  Status next(SmtpReply* reply, std::string* error);

  // Bytes received and not yet taken as part of a reply.
  std::size_t buffered() const { return buffer_.size() - consumed_; }

 private:
  std::string buffer_;
  std::size_t consumed_ = 0;  // bytes of buffer_ that belong to replies already returned
};

}  // namespace quillet
