#include "mime/html_markup.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace quillet {

namespace {

// The elements that mark up a mail body, whose opening tags count: formatting, structure,
// tables, lists, links and images. Lower case, sorted.
constexpr std::string_view kMarkupElements[] = {
    "a",        "abbr",  "acronym",    "address",  "b",    "basefont", "bdi",    "bdo",
    "big",      "blink", "blockquote", "body",     "br",   "caption",  "center", "cite",
    "colgroup", "dd",    "del",        "dfn",      "div",  "dl",       "dt",     "em",
    "font",     "h1",    "h2",         "h3",       "h4",   "h5",       "h6",     "head",
    "hr",       "html",  "i",          "iframe",   "img",  "ins",      "kbd",    "li",
    "marquee",  "meta",  "nobr",       "noscript", "ol",   "p",        "pre",    "q",
    "s",        "samp",  "script",     "small",    "span", "strike",   "strong", "style",
    "sub",      "sup",   "table",      "tbody",    "td",   "tfoot",    "th",     "thead",
    "tr",       "tt",    "u",          "ul",       "wbr"};

// Every other element of HTML, current and obsolete. Their names are words that plain text puts
// in angle brackets as placeholders ("<source>", "<input>", "<time>"), so only their closing tags,
// which placeholders never take, count. Lower case, sorted.
constexpr std::string_view kOtherElements[] = {
    "area",       "article",  "aside",    "audio",    "base",    "button",   "canvas", "code",
    "col",        "data",     "datalist", "details",  "dialog",  "dir",      "embed",  "fieldset",
    "figcaption", "figure",   "footer",   "form",     "frame",   "frameset", "header", "hgroup",
    "input",      "label",    "legend",   "link",     "main",    "map",      "mark",   "menu",
    "meter",      "nav",      "object",   "optgroup", "option",  "output",   "param",  "picture",
    "progress",   "rp",       "rt",       "ruby",     "section", "select",   "source", "summary",
    "svg",        "template", "textarea", "time",     "title",   "track",    "var",    "video"};

constexpr std::string_view kEntities[] = {"amp", "apos", "gt", "lt", "nbsp", "quot"};

char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size())
    return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (lower(text[i]) != prefix[i])
      return false;
  }
  return true;
}

template <std::size_t N>
bool contains(const std::string_view (&sorted)[N], const std::string& name) {
  return std::binary_search(std::begin(sorted), std::end(sorted), name);
}

// `text` begins just after a "<": is this a tag that marks up text?
bool isElementTag(std::string_view text) {
  bool closing = !text.empty() && text.front() == '/';
  if (closing)
    text.remove_prefix(1);
  std::size_t length = 0;
  while (length < text.size() && (isLetter(text[length]) || isDigit(text[length])))
    ++length;
  if (length == 0 || length > 10 || length == text.size())
    return false;
  char next = text[length];
  if (next != '>' && next != '/' && !isSpace(next))
    return false;
  std::string name;
  for (char c : text.substr(0, length))
    name += lower(c);
  if (!contains(kMarkupElements, name) && !(closing && contains(kOtherElements, name)))
    return false;
  // The tag must close before anything else opens.
  std::size_t end = text.find_first_of("<>", length);
  return end != std::string_view::npos && text[end] == '>';
}

// `text` begins just after a "&": is this a character reference?
bool isCharacterReference(std::string_view text) {
  std::size_t semicolon = text.find(';');
  if (semicolon == std::string_view::npos || semicolon < 2 || semicolon > 8)
    return false;
  std::string_view name = text.substr(0, semicolon);
  if (name.front() == '#') {
    name.remove_prefix(1);
    bool hex = !name.empty() && (name.front() == 'x' || name.front() == 'X');
    if (hex)
      name.remove_prefix(1);
    return !name.empty() && std::all_of(name.begin(), name.end(), [hex](char c) {
      return isDigit(c) ||
             (hex && std::string_view("abcdefABCDEF").find(c) != std::string_view::npos);
    });
  }
  return std::find(std::begin(kEntities), std::end(kEntities), name) != std::end(kEntities);
}

}  // namespace

bool hasHtmlMarkup(std::string_view text) {
  for (std::size_t i = text.find_first_of("<&"); i != std::string_view::npos;
       i = text.find_first_of("<&", i + 1)) {
    std::string_view rest = text.substr(i + 1);
    if (text[i] == '&') {
      if (isCharacterReference(rest))
        return true;
    } else if (rest.starts_with("!--") || startsWithNoCase(rest, "!doctype") ||
               isElementTag(rest)) {
      return true;
    }
  }
  return false;
}

}  // namespace quillet
