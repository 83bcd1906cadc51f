// Which character set an 8-bit text is in, and its UTF-8 form. Texts reach the program as bytes
// (option values, body files, file names): whatever is valid UTF-8 is taken as UTF-8, and
// anything else as Windows-1252, the code page these texts were written in before UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// True when `text` is well-formed UTF-8: no stray continuation bytes, no truncated sequences, no
// overlong forms, no UTF-16 surrogates, nothing above U+10FFFF. Plain ASCII is valid UTF-8.
bool isValidUtf8(std::string_view text);

// What a text read piece by piece (a file) turns out to be, once all of it has been seen.
class TextKindScan {
 public:
  // Takes the next `piece` of the text; a character may be split between pieces.
  void add(std::string_view piece);
  // Whether what has been seen so far is already not UTF-8, whatever follows.
  bool invalid() const { return !valid_; }
  // After the last piece: whether the whole text is valid UTF-8, and whether it holds a byte
  // beyond ASCII.
  bool validUtf8() const { return valid_ && pending_.empty(); }
  bool beyondAscii() const { return beyondAscii_; }

 private:
  std::string pending_;  // the start of a character that the next piece completes
  bool valid_ = true;
  bool beyondAscii_ = false;
};

// The length in bytes of the UTF-8 sequence that begins with `lead` (1 to 4); 1 for ASCII and for
// a byte that begins no sequence.
std::size_t utf8SequenceLength(char lead);

// The UTF-8 form of `text` (untrusted bytes): `text` itself when it is valid UTF-8, otherwise
// every byte read as Windows-1252. The five bytes that code page leaves unassigned (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) become the C1 controls of the same value, as Windows itself converts them,
// so that no byte is ever lost or refused.
std::string toUtf8(std::string_view text);

}  // namespace quillet
