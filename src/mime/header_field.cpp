#include "mime/header_field.h"

#include <algorithm>

#include "mime/encoded_word.h"
#include "mime/text_charset.h"

namespace quillet {

namespace {

constexpr std::size_t kPreferredLine = 78;
// The longest parameter piece before it is split into continuations.
constexpr std::size_t kParameterPiece = 60;
// The longest word that stays plain: it fits a continuation line whole.
constexpr std::size_t kLongestPlainWord = 70;

std::string withoutLineBreaks(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == '\r' || c == '\n')
      c = ' ';
  }
  return out;
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

// Splits free text before each space or tab that is followed by something other than white
// space, so that no folded line is left holding nothing but white space. Words separated by tabs
// alone fold as well as words separated by spaces.
std::vector<std::string> splitAtSpaces(std::string_view text) {
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (std::size_t i = 1; i + 1 < text.size(); ++i) {
    if (isBlank(text[i]) && !isBlank(text[i + 1])) {
      segments.emplace_back(text.substr(start, i - start));
      start = i;
    }
  }
  segments.emplace_back(text.substr(start));
  return segments;
}

// Characters that may not stand in a word of a display name (RFC 5322 specials and the quote).
constexpr std::string_view kPhraseSpecials = "()<>[]:;@\\,.\"";

bool isAtomText(std::string_view text) {
  return text.find_first_of(kPhraseSpecials) == std::string_view::npos;
}

// Where free text goes: an unstructured field (Subject), or a display name, whose plain words
// must be atoms.
enum class WordContext { text, phrase };

// Whether `word` (no white space in it) may stand as it is between encoded-words.
bool isPlainWord(std::string_view word, WordContext context) {
  if (word.empty() || word.size() > kLongestPlainWord)
    return false;
  if (word.find("=?") != std::string_view::npos || word.find("?=") != std::string_view::npos)
    return false;
  for (char c : word) {
    auto b = static_cast<unsigned char>(c);
    if (b <= 0x20 || b >= 0x7F)
      return false;
  }
  return context == WordContext::text || isAtomText(word);
}

// Adds `text` as segments for foldField. Text that needs no encoding is split at its spaces.
// Otherwise only the words that need it are encoded, each run of such words (with the spaces
// between them) as one sequence of encoded-words, and the plain words between runs stay as
// they are. Readers keep the white space between an encoded-word and plain text, so the spaces
// of the text come out once whatever the reader; only inside a run too long for one
// encoded-word do two encoded-words meet, cut after a space of the text (encodeWords). White
// space at either end of the text is encoded too: a reader would drop it bare.
void appendWords(std::vector<std::string>* segments, std::string_view text, bool leadingSpace,
                 WordContext context) {
  std::string lead = leadingSpace ? " " : "";
  bool encode = needsEncodedWords(text, kLongestPlainWord) ||
                (context == WordContext::phrase && !isAtomText(text));
  if (!encode) {
    for (std::string& piece : splitAtSpaces(text)) {
      segments->push_back(lead + piece);
      lead.clear();
    }
    return;
  }

  // Each word with the white space before it; a last entry may hold white space only.
  struct Word {
    std::size_t spaceStart;
    std::size_t start;
    std::size_t end;
    bool plain;
  };
  std::vector<Word> words;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t spaceStart = i;
    while (i < text.size() && isBlank(text[i]))
      ++i;
    std::size_t start = i;
    while (i < text.size() && !isBlank(text[i]))
      ++i;
    words.push_back({spaceStart, start, i,
                     start - spaceStart <= kLongestPlainWord &&
                         isPlainWord(text.substr(start, i - start), context)});
  }
  // White space at either end goes inside an encoded-word with the word beside it.
  if (!words.empty() && words.front().start > 0)
    words.front().plain = false;
  if (words.size() >= 2 && words.back().start == words.back().end)
    words[words.size() - 2].plain = false;

  for (std::size_t i = 0; i < words.size();) {
    const Word& first = words[i];
    // The white space before a word stays bare, except at the start or the end of the text. Of a
    // run too long for a line only the first character does, as the white space that must stand
    // between an encoded-word and the text before it; the rest is encoded with the word.
    std::size_t bareEnd = first.spaceStart;
    if (i > 0 && first.start < first.end)
      bareEnd =
          first.start - first.spaceStart > kLongestPlainWord ? first.spaceStart + 1 : first.start;
    std::string space(text.substr(first.spaceStart, bareEnd - first.spaceStart));
    if (first.plain) {
      segments->push_back(lead + space +
                          std::string(text.substr(first.start, first.end - first.start)));
      lead.clear();
      ++i;
      continue;
    }
    std::size_t last = i;
    while (last + 1 < words.size() && !words[last + 1].plain)
      ++last;
    std::vector<std::string> encoded = encodeWords(text.substr(bareEnd, words[last].end - bareEnd));
    for (std::size_t k = 0; k < encoded.size(); ++k) {
      segments->push_back(lead + (k == 0 ? space : " ") + encoded[k]);
      lead.clear();
    }
    i = last + 1;
  }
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
  appendWords(&segments, withoutLineBreaks(text), false, WordContext::text);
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
      appendWords(&segments, display, leadingSpace, WordContext::phrase);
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
