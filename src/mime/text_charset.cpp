/*
 * Decides whether bytes are UTF-8 and converts them when they are not. isValidUtf8 is the one
 * judge: toUtf8 asks it about the whole text, and TextKindScan asks it about the complete
 * characters of each piece. The scan carries a cut-off character over in pending_, so its answer
 * does not depend on where the pieces are cut.
 */
#include "mime/text_charset.h"

#include <algorithm>
#include <cstdint>

namespace quillet {

namespace {

// Windows-1252 0x80..0x9F. The rest of the code page is Latin-1, i.e. the byte's own value.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80-87
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88-8F
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90-97
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98-9F
};

// Writes at most three bytes, enough for values up to 0xFFFF; the callers pass table entries or
// single bytes. For example, 0x20AC becomes E2 82 AC.
void appendCodePoint(std::string& out, std::uint32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

std::size_t utf8SequenceLength(char lead) {
  auto b = static_cast<unsigned char>(lead);
  if (b >= 0xF0)
    return 4;
  if (b >= 0xE0)
    return 3;
  if (b >= 0xC0)
    return 2;
  return 1;
}

bool isValidUtf8(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    int length;
    std::uint32_t min;
    std::uint32_t c;
    if ((b & 0xE0) == 0xC0) {
      length = 2, min = 0x80, c = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      length = 3, min = 0x800, c = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, c = b & 0x07;
    } else {
      return false;
    }
    // Must come before the loop, which reads p[i] without looking at the end.
    if (end - p < length)
      return false;
    for (int i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80)
        return false;
      c = (c << 6) | (p[i] & 0x3F);
    }
    // The minimum for each length catches overlong forms: C0 AF decodes to 0x2F, below 0x80. ED A0
    // 80 decodes to 0xD800 and fails as a surrogate.
    if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
      return false;
    p += length;
  }
  return true;
}

void TextKindScan::add(std::string_view piece) {
  // Nothing is lost by stopping: only a byte beyond ASCII can make a text invalid, so beyondAscii_
  // is already true by then.
  if (!valid_)
    return;
  for (char c : piece)
    beyondAscii_ = beyondAscii_ || static_cast<unsigned char>(c) >= 0x80;
  if (!pending_.empty()) {
    std::size_t wanted = utf8SequenceLength(pending_[0]) - pending_.size();
    std::size_t taken = std::min(wanted, piece.size());
    pending_.append(piece.substr(0, taken));
    piece.remove_prefix(taken);
    // The piece was too short to complete the character, so it keeps waiting; an empty piece also
    // ends here.
    if (taken < wanted)
      return;
    valid_ = isValidUtf8(pending_);
    pending_.clear();
    if (!valid_)
      return;
  }
  // A sequence cut off at the end waits for the next piece; it starts at most 3 bytes back.
  std::size_t whole = piece.size();
  // Looks back for the last lead byte. With E2 82 at the end, 82 is passed over and E2 needs three
  // bytes but has two, so both are held back. A complete character stays in the part checked now.
  for (std::size_t back = 1; back <= 3 && back <= piece.size(); ++back) {
    auto b = static_cast<unsigned char>(piece[piece.size() - back]);
    if ((b & 0xC0) == 0x80)
      continue;
    if (b >= 0xC0 && utf8SequenceLength(static_cast<char>(b)) > back)
      whole = piece.size() - back;
    break;
  }
  valid_ = isValidUtf8(piece.substr(0, whole));
  pending_.assign(piece.substr(whole));
}

std::string toUtf8(std::string_view text) {
  if (isValidUtf8(text))
    return std::string(text);
  std::string out;
  out.reserve(text.size() * 2);
  for (char ch : text) {
    auto b = static_cast<unsigned char>(ch);
    // Only this block needs the table. Elsewhere the byte is its own code point, so 0xE9 becomes
    // C3 A9.
    if (b >= 0x80 && b < 0xA0) {
      appendCodePoint(out, kWindows1252High[b - 0x80]);
    } else {
      appendCodePoint(out, b);
    }
  }
  return out;
}

}  // namespace quillet
