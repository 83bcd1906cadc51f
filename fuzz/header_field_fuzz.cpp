// The header encoder and folder: arbitrary bytes as a Subject, as the display name of an address
// field and as a MIME file name parameter. Beyond the shape of a field (see field_check.h), a
// reader who unfolds and decodes the Subject or the display name must get the text back exactly,
// except that line breaks have become spaces, and the plain words of a display name are atoms.
// The same bytes read piece by piece, as an attachment is, must be judged UTF-8 or not exactly as
// when read whole.
//
// Exists for: src/mime/header_field.cpp src/mime/encoded_word.cpp src/mime/text_charset.cpp
// Dictionary: header_field.dict
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "field_check.h"
#include "mime/encoded_word.h"
#include "mime/header_field.h"
#include "mime/text_charset.h"

using quillet::fuzz::check;

namespace {

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// `raw` read in pieces of `piece` bytes (all of it at once for 0), as a file is: whether it is
// UTF-8 and goes beyond ASCII is what the whole text says, and a text said to be no UTF-8 part
// way through is none.
void checkScan(std::string_view raw, std::size_t piece) {
  const bool valid = quillet::isValidUtf8(raw);
  bool beyondAscii = false;
  for (char c : raw)
    beyondAscii = beyondAscii || static_cast<unsigned char>(c) >= 0x80;
  quillet::TextKindScan scan;
  bool invalid = false;
  for (std::size_t at = 0; at < raw.size(); at += piece == 0 ? raw.size() : piece) {
    scan.add(raw.substr(at, piece == 0 ? raw.npos : piece));
    check(!scan.invalid() || !valid);
    check(scan.invalid() || !invalid);
    invalid = scan.invalid();
  }
  check(scan.validUtf8() == valid && scan.beyondAscii() == beyondAscii);
}

// A To field of two addresses, the first with `display` as its display name, in the form `form`.
void checkAddressField(const std::string& display, const std::string& expected,
                       quillet::AddressForm form) {
  quillet::MailAddress named;
  named.displayName = display;
  named.mailbox = "ann@xn--bcher-kva.example";
  named.utf8Mailbox =
      "ann@b\xc3\xbc"
      "cher.example";
  quillet::MailAddress bare;
  bare.mailbox = bare.utf8Mailbox = "bob@example.org";
  const std::string field = quillet::addressField("To", {named, bare}, form);
  quillet::fuzz::checkField(field, "To");
  const std::string value = quillet::fuzz::unfoldedValue(field, "To");
  const std::string& mailbox =
      form == quillet::AddressForm::utf8 ? named.utf8Mailbox : named.mailbox;
  if (display.empty()) {
    check(value == mailbox + ", bob@example.org");
    return;
  }
  const std::string tail = " <" + mailbox + ">, bob@example.org";
  check(endsWith(value, tail));
  const std::string phrase = value.substr(0, value.size() - tail.size());
  if (phrase.starts_with("\"")) {
    // A quoted string: every quote and backslash inside escaped.
    check(phrase.size() >= 2 && phrase.back() == '"');
    std::string unquoted;
    for (std::size_t i = 1; i + 1 < phrase.size(); ++i) {
      check(phrase[i] != '"');
      if (phrase[i] == '\\')
        ++i;
      check(i + 1 < phrase.size());
      unquoted += phrase[i];
    }
    check(unquoted == expected);
    return;
  }
  std::string decoded;
  check(quillet::fuzz::decodeEncodedWords(phrase, &decoded) ? decoded == expected
                                                            : phrase == expected);
  // Between encoded-words, only atoms: no specials a reader would parse.
  std::size_t start = 0;
  while (start < phrase.size()) {
    std::size_t end = phrase.find_first_of(" \t", start);
    if (end == std::string::npos)
      end = phrase.size();
    const std::string_view word = std::string_view(phrase).substr(start, end - start);
    check(word.starts_with("=?utf-8?B?") ||
          word.find_first_of("()<>[]:;@\\,.\"") == std::string_view::npos);
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  for (std::size_t piece : {0, 1, 2, 3, 5})
    checkScan(raw, piece);
  const std::string utf8 = quillet::toUtf8(raw);
  check(quillet::isValidUtf8(utf8));

  const std::string subject = quillet::unstructuredField("Subject", utf8);
  quillet::fuzz::checkField(subject, "Subject");
  std::string expected = utf8;
  for (char& c : expected) {
    if (c == '\r' || c == '\n')
      c = ' ';
  }
  const std::string value = quillet::fuzz::unfoldedValue(subject, "Subject");
  std::string decoded;
  if (quillet::needsEncodedWords(expected))
    check(quillet::fuzz::decodeEncodedWords(value, &decoded) ? decoded == expected
                                                             : expected.empty());
  else
    check(value == expected);

  std::string joined;
  for (const std::string& word : quillet::encodeWords(utf8)) {
    std::string part;
    check(quillet::fuzz::decodeEncodedWords(word, &part));
    joined += part;
  }
  check(joined == utf8);

  for (quillet::AddressForm form : {quillet::AddressForm::ascii, quillet::AddressForm::utf8})
    checkAddressField(utf8, expected, form);

  std::vector<std::string> segments{"application/octet-stream"};
  quillet::appendParameter(&segments, "name", utf8);
  quillet::fuzz::checkField(quillet::foldField("Content-Type", segments), "Content-Type");
  // A field of parameters alone: the first one starts the field's value.
  std::vector<std::string> parameters;
  quillet::appendParameter(&parameters, "filename", utf8);
  quillet::fuzz::checkField(quillet::foldField("Content-Disposition", parameters),
                            "Content-Disposition");
  return 0;
}
