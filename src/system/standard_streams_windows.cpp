#include "system/standard_streams.h"

#include <windows.h>

#include <streambuf>
#include <string>

#include "system/wide_text.h"

namespace quillet {
namespace {

// Writes to a standard handle directly, below the C runtime: line feeds become CR LF here, and a
// console gets UTF-16 so that no code page stands between the text and the screen.
class StandardHandleBuffer final : public std::streambuf {
 public:
  explicit StandardHandleBuffer(DWORD which) : handle_(GetStdHandle(which)) {
    DWORD mode = 0;
    console_ = handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE &&
               GetConsoleMode(handle_, &mode) != 0;
  }
  ~StandardHandleBuffer() override { sync(); }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof()))
      return sync() == 0 ? traits_type::not_eof(c) : traits_type::eof();
    pending_ += traits_type::to_char_type(c);
    if (pending_.size() >= kChunk && !writePending(false))
      return traits_type::eof();
    return c;
  }

  std::streamsize xsputn(const char* text, std::streamsize count) override {
    pending_.append(text, static_cast<std::size_t>(count));
    if (pending_.size() >= kChunk && !writePending(false))
      return 0;
    return count;
  }

  int sync() override { return writePending(true) ? 0 : -1; }

 private:
  static constexpr std::size_t kChunk = 16384;

  // Writes what is pending. Unless `all`, the start of a UTF-8 sequence cut at the end waits for
  // the rest, so that a console never shows half a character.
  bool writePending(bool all) {
    std::size_t keep = all ? 0 : incompleteTail(pending_);
    std::string text = withCrLf(std::string_view(pending_).substr(0, pending_.size() - keep));
    pending_.erase(0, pending_.size() - keep);
    if (text.empty())
      return true;
    if (handle_ == nullptr || handle_ == INVALID_HANDLE_VALUE)
      return false;
    return console_ ? writeConsole(text) : writeFile(text);
  }

  std::string withCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
      if (c == '\n' && !afterCr_)
        out += '\r';
      out += c;
      afterCr_ = c == '\r';
    }
    return out;
  }

  static std::size_t incompleteTail(const std::string& text) {
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
      auto c = static_cast<unsigned char>(text[text.size() - back]);
      if ((c & 0xC0) == 0x80)
        continue;  // a continuation byte: look further back for the lead
      std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return length > back ? back : 0;
    }
    return 0;
  }

  bool writeConsole(const std::string& text) {
    std::wstring wide = widenedText(text);
    const wchar_t* at = wide.data();
    std::size_t left = wide.size();
    while (left > 0) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 8192));
      if (!WriteConsoleW(handle_, at, chunk, &written, nullptr) || written == 0)
        return false;
      at += written;
      left -= written;
    }
    return true;
  }

  bool writeFile(const std::string& text) {
    const char* at = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 1 << 20));
      if (!WriteFile(handle_, at, chunk, &written, nullptr) || written == 0)
        return false;
      at += written;
      left -= written;
    }
    return true;
  }

  HANDLE handle_;
  bool console_ = false;
  bool afterCr_ = false;
  std::string pending_;
};

}  // namespace

std::ostream& standardOutput() {
  static StandardHandleBuffer buffer(STD_OUTPUT_HANDLE);
  static std::ostream stream(&buffer);
  return stream;
}

std::ostream& standardError() {
  static StandardHandleBuffer buffer(STD_ERROR_HANDLE);
  static std::ostream stream(&buffer);
  stream.setf(std::ios::unitbuf);  // as std::cerr: out at once, never held back
  return stream;
}

}  // namespace quillet
