#include "mime/html_image_sources.h"

#include <cstdint>

namespace quillet {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char lowered(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string loweredText(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = lowered(c);
  return out;
}

void appendUtf8(std::string& out, std::uint32_t c) {
  if (c == 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes the reference at the start of `text` (which starts with "&"); returns the bytes it took,
// 0 when it is none that this decoder knows (it then stays as written).
std::size_t decodeReference(std::string_view text, std::string& out) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto& [name, value] : kNamed) {
    if (text.starts_with(name)) {
      out += value;
      return name.size();
    }
  }
  if (text.size() < 3 || text[1] != '#')
    return 0;
  bool hex = text[2] == 'x' || text[2] == 'X';
  std::size_t i = hex ? 3 : 2;
  std::uint32_t code = 0;
  std::size_t digits = 0;
  for (; i < text.size(); ++i, ++digits) {
    char c = text[i];
    int digit = c >= '0' && c <= '9'                            ? c - '0'
                : hex && lowered(c) >= 'a' && lowered(c) <= 'f' ? lowered(c) - 'a' + 10
                                                                : -1;
    if (digit < 0)
      break;
    code = code > 0x10FFFF ? code : code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
  }
  if (digits == 0)
    return 0;
  appendUtf8(out, code);
  return i < text.size() && text[i] == ';' ? i + 1 : i;  // as a reader, also without the ";"
}

std::string decodedValue(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t taken = raw[i] == '&' ? decodeReference(raw.substr(i), out) : 0;
    if (taken == 0)
      out += raw[i++];
    else
      i += taken;
  }
  return out;
}

// Elements whose content is text up to their end tag, whatever it looks like.
bool holdsRawText(std::string_view name) {
  for (std::string_view raw : {"script", "style", "textarea", "title", "xmp", "iframe", "noembed",
                               "noframes", "noscript"}) {
    if (name == raw)
      return true;
  }
  return false;
}

// The tokenizer's walk over the document, reduced to what finding img tags needs.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view html) : html_(html) {}

  std::vector<ImageSource> run() {
    while (at_ < html_.size()) {
      std::size_t open = html_.find('<', at_);
      if (open == std::string_view::npos)
        break;
      at_ = open + 1;
      char next = at_ < html_.size() ? html_[at_] : '\0';
      if (next == '!') {
        markupDeclaration();
      } else if (next == '/') {
        ++at_;
        if (at_ < html_.size() && isAsciiLetter(html_[at_]))
          tag(false);
        else if (at_ < html_.size() && html_[at_] == '>')
          ++at_;  // "</>" is dropped
        else
          skipPast('>');  // a bogus comment
      } else if (next == '?') {
        skipPast('>');
      } else if (isAsciiLetter(next)) {
        tag(true);
      }
    }
    return std::move(found_);
  }

 private:
  void skipPast(char c) {
    std::size_t end = html_.find(c, at_);
    at_ = end == std::string_view::npos ? html_.size() : end + 1;
  }

  void markupDeclaration() {
    ++at_;  // the "!"
    if (html_.substr(at_).starts_with("--")) {
      at_ += 2;
      // "<!-->" and "<!--->" are whole (empty) comments.
      if (html_.substr(at_).starts_with(">")) {
        ++at_;
        return;
      }
      if (html_.substr(at_).starts_with("->")) {
        at_ += 2;
        return;
      }
      for (std::size_t end = html_.find("--", at_); end != std::string_view::npos;
           end = html_.find("--", end + 1)) {
        std::string_view after = html_.substr(end + 2);
        if (after.starts_with(">") || after.starts_with("!>")) {
          at_ = end + 2 + (after[0] == '!' ? 2 : 1);
          return;
        }
      }
      at_ = html_.size();
      return;
    }
    skipPast('>');  // <!DOCTYPE ...>, <![CDATA[...]> and other declarations
  }

  // A start tag (or an end tag) whose name starts at at_; on return at_ is past its ">".
  void tag(bool start) {
    std::size_t nameStart = at_;
    while (at_ < html_.size() && !isSpace(html_[at_]) && html_[at_] != '/' && html_[at_] != '>')
      ++at_;
    std::string name = loweredText(html_.substr(nameStart, at_ - nameStart));
    const bool image = start && name == "img";
    bool sawSource = false;
    ImageSource source;
    // The attributes, as the tokenizer's attribute states take them.
    for (;;) {
      while (at_ < html_.size() && (isSpace(html_[at_]) || html_[at_] == '/'))
        ++at_;
      if (at_ >= html_.size())
        return;  // a tag cut off by the end of the document is no tag
      if (html_[at_] == '>')
        break;
      std::size_t attributeStart = at_++;  // the first character may be "="
      while (at_ < html_.size() && !isSpace(html_[at_]) && html_[at_] != '/' && html_[at_] != '>' &&
             html_[at_] != '=') {
        ++at_;
      }
      std::string attribute = loweredText(html_.substr(attributeStart, at_ - attributeStart));
      while (at_ < html_.size() && isSpace(html_[at_]))
        ++at_;
      if (at_ >= html_.size() || html_[at_] != '=')
        continue;  // no value
      ++at_;
      while (at_ < html_.size() && isSpace(html_[at_]))
        ++at_;
      if (at_ >= html_.size())
        return;
      std::size_t valueStart;
      std::size_t valueEnd;
      char quote = html_[at_];
      if (quote == '"' || quote == '\'') {
        valueStart = at_ + 1;
        valueEnd = html_.find(quote, valueStart);
        if (valueEnd == std::string_view::npos)
          return;
        at_ = valueEnd + 1;
      } else if (quote == '>') {
        break;  // "src=>": an empty value, and the end of the tag
      } else {
        valueStart = at_;
        while (at_ < html_.size() && !isSpace(html_[at_]) && html_[at_] != '>')
          ++at_;
        valueEnd = at_;
      }
      if (image && attribute == "src" && !sawSource) {
        sawSource = true;
        source.begin = valueStart;
        source.end = valueEnd;
        source.value = decodedValue(html_.substr(valueStart, valueEnd - valueStart));
      }
    }
    ++at_;  // the ">"
    if (image && sawSource)
      found_.push_back(std::move(source));
    if (!start)
      return;
    if (name == "plaintext") {
      at_ = html_.size();
    } else if (holdsRawText(name)) {
      skipRawText(name);
    }
  }

  // Moves past the text of a raw-text element, to its end tag ("</name" then a space, "/" or ">").
  void skipRawText(const std::string& name) {
    for (std::size_t close = html_.find("</", at_); close != std::string_view::npos;
         close = html_.find("</", close + 2)) {
      std::size_t after = close + 2 + name.size();
      if (after < html_.size() && loweredText(html_.substr(close + 2, name.size())) == name &&
          (isSpace(html_[after]) || html_[after] == '/' || html_[after] == '>')) {
        at_ = close;
        return;
      }
    }
    at_ = html_.size();
  }

  std::string_view html_;
  std::size_t at_ = 0;
  std::vector<ImageSource> found_;
};

}  // namespace

std::vector<ImageSource> findImageSources(std::string_view html) {
  return Tokenizer(html).run();
}

std::string replaceImageSources(std::string_view html, const std::vector<ImageSource>& sources,
                                const std::vector<std::string>& values) {
  std::string out;
  out.reserve(html.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < sources.size() && i < values.size(); ++i) {
    out.append(html.substr(copied, sources[i].begin - copied));
    out.append(values[i]);
    copied = sources[i].end;
  }
  out.append(html.substr(copied));
  return out;
}

}  // namespace quillet
