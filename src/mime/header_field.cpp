#include "mime/header_field.h"

#include <algorithm>

#include "mime/encoded_word.h"
#include "mime/text_charset.h"

namespace quillet {

namespace {

constexpr std::size_t kPreferredLine = 78;
// The longest parameter piece before it is split into continuations.
constexpr std::size_t kParameterPiece = 60;

std::string withoutLineBreaks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n')
      c = ' ';
  }
  return out;
}

// Splits free text before each space that is followed by something other than white space, so
// that no folded line is left holding nothing but white space.
std::vector<std::string> splitAtSpaces(std::string_view text) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] == ' ' && text[i + 1] != ' ' && text[i + 1] != '\t') {
      segments.emplace_back(text.substr(start, i - start));
      start = i;
    }
  }
  segments.emplace_back(text.substr(start));
  return segments;
}

void appendWords(std::vector<std::string>* segments, std::string_view text, bool leadingSpace) {
  std::vector<std::string> pieces;
  if (needsEncodedWords(text)) {
    pieces = encodeWords(text);
    for (std::size_t i = 1; i < pieces.size(); ++i)
      pieces[i].insert(0, " ");
  } else {
    pieces = splitAtSpaces(text);
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i == 0 && leadingSpace)
      pieces[i].insert(0, " ");
    segments->push_back(std::move(pieces[i]));
  }
}

bool isAtomText(std::string_view text) {
  static constexpr std::string_view kSpecials = "()<>[]:;@\\,.\"";
  for (char c : text) {
    if (kSpecials.find(c) != std::string_view::npos)
      return false;
  }
  return true;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool isAttributeChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return true;
  return std::string_view("!#$&+-.^_`|~").find(c) != std::string_view::npos;
}

}  // namespace

std::string foldField(std::string_view name, const std::vector<std::string>& segments) {
  std::string out(name);
  out += ':';
  std::size_t lineLength = out.size();
  bool first = true;
  for (const std::string& segment : segments) {
    if (first) {
      if (!segment.empty()) {
        out += ' ';
        out += segment;
        lineLength += 1 + segment.size();
      }
      first = false;
      continue;
    }
    if (lineLength + segment.size() > kPreferredLine && lineLength > name.size() + 1) {
      out += "\r\n";
      lineLength = 0;
    }
    out += segment;
    lineLength += segment.size();
  }
  out += "\r\n";
  return out;
}

std::string unstructuredField(std::string_view name, std::string_view text) {
  std::vector<std::string> segments;
  appendWords(&segments, withoutLineBreaks(text), false);
  return foldField(name, segments);
}

std::string addressField(std::string_view name, const std::vector<MailAddress>& addresses,
                         AddressForm form) {
  std::vector<std::string> segments;
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    const MailAddress& address = addresses[i];
    const std::string& mailbox = form == AddressForm::utf8 ? address.utf8Mailbox : address.mailbox;
    std::string display = withoutLineBreaks(address.displayName);
    bool leadingSpace = i > 0;
    if (i > 0)
      segments.back() += ',';  // the comma ends the previous address
    if (display.empty()) {
      segments.push_back((leadingSpace ? " " : "") + mailbox);
      continue;
    }
    // A quoted string cannot be folded safely everywhere, so a long one goes as encoded-words.
    bool longQuoted = !isAtomText(display) && display.size() > kParameterPiece;
    if (needsEncodedWords(display) || isAtomText(display) || longQuoted) {
      appendWords(&segments, display, leadingSpace);
    } else {
      segments.push_back((leadingSpace ? " " : "") + quoted(display));
    }
    segments.push_back(" <" + mailbox + ">");
  }
  return foldField(name, segments);
}

void appendParameter(std::vector<std::string>* segments, std::string_view name,
                     std::string_view utf8Value) {
  bool plain = utf8Value.size() <= kParameterPiece;
  for (char c : utf8Value) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b >= 0x7F)
      plain = false;
  }
  if (segments->empty())
    segments->emplace_back();
  if (plain) {
    segments->back() += ';';
    segments->push_back(" " + std::string(name) + "=" + quoted(utf8Value));
    return;
  }

  // Percent-encode character by character, then cut into pieces between characters.
  std::vector<std::string> pieces(1, "utf-8''");
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < utf8Value.size();) {
    std::size_t length = std::min(utf8SequenceLength(utf8Value[i]), utf8Value.size() - i);
    std::string encoded;
    for (char c : utf8Value.substr(i, length)) {
      if (isAttributeChar(c)) {
        encoded += c;
      } else {
        auto b = static_cast<unsigned char>(c);
        encoded += {'%', kHex[b >> 4], kHex[b & 0x0F]};
      }
    }
    if (pieces.back().size() + encoded.size() > kParameterPiece)
      pieces.emplace_back();
    pieces.back() += encoded;
    i += length;
  }
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    segments->back() += ';';
    std::string number = pieces.size() == 1 ? "" : "*" + std::to_string(i);
    segments->push_back(" " + std::string(name) + number + "*=" + pieces[i]);
  }
}

}  // namespace quillet
