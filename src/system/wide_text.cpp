/*
 * Converts between UTF-8 and UTF-16 one code point at a time, with no system calls and no state
 * kept between calls. Widening decodes strictly; at the first bad sequence it drops what it has
 * built and maps each byte of the text through Windows-1252, so a result never mixes the two
 * readings. Narrowing joins surrogate pairs before it encodes them. Neither direction can report a
 * failure to its caller.
 */
#include "system/wide_text.h"

#include <cstdint>

namespace quillet {
namespace {

// Windows-1252 at 0x80 to 0x9F; the five bytes it leaves undefined keep their C1 code points.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Decodes one UTF-8 sequence at `text[*at]`, advancing *at; false for anything that is not the
// shortest form of a scalar value.
bool decodeUtf8(std::string_view text, std::size_t* at, char32_t* scalar) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(*at);
  std::size_t length;
  char32_t value;
  if (lead < 0x80) {
    *scalar = lead;
    ++*at;
    return true;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
  } else {
    // Continuation bytes, 0xC0 and 0xC1 (which could only start overlong forms) and 0xF5 upwards
    // can't begin a sequence.
    return false;
  }
  // Must come before the loop, which would otherwise read past the end of a text cut short. The
  // caller guarantees that *at is inside the text.
  if (text.size() - *at < length)
    return false;
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = byte(*at + i);
    if ((next & 0xC0) != 0x80)
      return false;
    value = (value << 6) | (next & 0x3F);
  }
  // Indexed by length: the smallest value that needs that many bytes. E0 80 AF decodes to 0x2F,
  // below 0x800, and is refused.
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kShortest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
    return false;
  *scalar = value;
  *at += length;
  return true;
}

void appendUtf16(char32_t scalar, std::wstring* out) {
  if (scalar < 0x10000) {
    out->push_back(static_cast<wchar_t>(scalar));
    return;
  }
  // U+1F4CE leaves 0xF4CE: its upper bits, 0x3D, give 0xD83D and its low ten, 0xCE, give 0xDCCE.
  scalar -= 0x10000;
  out->push_back(static_cast<wchar_t>(0xD800 + (scalar >> 10)));
  out->push_back(static_cast<wchar_t>(0xDC00 + (scalar & 0x3FF)));
}

void appendUtf8(char32_t scalar, std::string* out) {
  if (scalar < 0x80) {
    out->push_back(static_cast<char>(scalar));
  } else if (scalar < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (scalar >> 6)));
    out->push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else if (scalar < 0x10000) {
    // U+20AC splits into 0x2, 0x02 and 0x2C, giving E2 82 AC.
    out->push_back(static_cast<char>(0xE0 | (scalar >> 12)));
    out->push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (scalar >> 18)));
    out->push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
  }
}

}  // namespace

std::wstring widenedText(std::string_view text) {
  std::wstring wide;
  // Enough for either reading, since no byte yields more than one unit.
  wide.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    char32_t scalar;
    if (!decodeUtf8(text, &at, &scalar)) {
      // Not UTF-8 after all: the whole text is Windows-1252.
      wide.clear();
      for (char c : text) {
        auto b = static_cast<unsigned char>(c);
        wide.push_back(
            static_cast<wchar_t>(b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : b));
      }
      return wide;
    }
    appendUtf16(scalar, &wide);
  }
  return wide;
}

std::string narrowedText(std::wstring_view text) {
  std::string narrow;
  narrow.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // wchar_t is wider than 16 bits on some platforms, so only the low 16 count.
    auto unit = static_cast<std::uint32_t>(text[i]) & 0xFFFF;
    char32_t scalar = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      auto low = static_cast<std::uint32_t>(text[i + 1]) & 0xFFFF;
      if (low >= 0xDC00 && low <= 0xDFFF) {
        scalar = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // A joined pair is above 0xFFFF by now, so only an unpaired surrogate is caught here.
    if (scalar >= 0xD800 && scalar <= 0xDFFF)
      scalar = 0xFFFD;
    appendUtf8(scalar, &narrow);
  }
  return narrow;
}

}  // namespace quillet
