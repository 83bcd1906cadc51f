#include "mime/address_list.h"

#include <algorithm>
#include <cstdio>

#include "mime/text_charset.h"

namespace quillet {

namespace {

bool isSpace(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back()))
    s.remove_suffix(1);
  return s;
}

bool isAtext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
    return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '/':
    case '=':
    case '?':
    case '^':
    case '_':
    case '`':
    case '{':
    case '|':
    case '}':
    case '~':
      return true;
    default:
      return false;
  }
}

bool isDotAtom(std::string_view s) {
  if (s.empty() || s.front() == '.' || s.back() == '.')
    return false;
  char previous = 0;
  for (char c : s) {
    if (c == '.') {
      if (previous == '.')
        return false;
    } else if (!isAtext(c)) {
      return false;
    }
    previous = c;
  }
  return true;
}

bool isQuotedLocalPart(std::string_view s) {
  if (s.size() < 2 || s.front() != '"' || s.back() != '"')
    return false;
  for (std::size_t i = 1; i + 1 < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\') {
      if (++i + 1 >= s.size())
        return false;
      c = static_cast<unsigned char>(s[i]);
      if (c < 0x20 && c != '\t')
        return false;
    } else if (c == '"' || (c < 0x20 && c != '\t') || c == 0x7F) {
      return false;
    }
  }
  return true;
}

bool isDomain(std::string_view s) {
  if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
    for (std::size_t i = 1; i + 1 < s.size(); ++i) {
      auto c = static_cast<unsigned char>(s[i]);
      if (c <= 0x20 || c >= 0x7F || c == '[' || c == ']' || c == '\\')
        return false;
    }
    return s.size() > 2;
  }
  if (s.empty() || s.size() > 253)
    return false;
  std::size_t labelStart = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '.') {
      std::string_view label = s.substr(labelStart, i - labelStart);
      if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
        return false;
      }
      labelStart = i + 1;
      continue;
    }
    char c = s[i];
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok)
      return false;
  }
  return true;
}

// Checks one addr-addrSpec; on failure says why, after the quoted element.
bool checkMailbox(std::string_view addrSpec, std::string* why) {
  for (char c : addrSpec) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      *why = "holds characters other than ASCII in its address, which mail servers cannot take";
      return false;
    }
  }
  // The last @ outside a quoted local part separates the domain.
  std::size_t at = std::string_view::npos;
  bool quoted = false;
  for (std::size_t i = 0; i < addrSpec.size(); ++i) {
    if (quoted && addrSpec[i] == '\\') {
      ++i;
    } else if (addrSpec[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && addrSpec[i] == '@') {
      at = i;
    }
  }
  if (at == std::string_view::npos) {
    *why = "is not a mailbox (local@domain)";
    return false;
  }
  std::string_view local = addrSpec.substr(0, at);
  std::string_view domain = addrSpec.substr(at + 1);
  if (!(isDotAtom(local) || isQuotedLocalPart(local)) || local.size() > 64) {
    *why = "is not a mailbox (local@domain): malformed local part";
    return false;
  }
  if (!isDomain(domain)) {
    *why = "is not a mailbox (local@domain): malformed domain";
    return false;
  }
  if (addrSpec.size() > 254) {
    *why = "is not a mailbox: longer than 254 characters";
    return false;
  }
  return true;
}

// The display name as a person reads it: quoted strings unquoted, white space collapsed.
std::string displayText(std::string_view phrase) {
  std::string out;
  bool pendingSpace = false;
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    char c = phrase[i];
    if (c == '"') {
      if (pendingSpace && !out.empty())
        out += ' ';
      pendingSpace = false;
      for (++i; i < phrase.size() && phrase[i] != '"'; ++i) {
        if (phrase[i] == '\\' && i + 1 < phrase.size())
          ++i;
        out += phrase[i];
      }
    } else if (isSpace(c)) {
      pendingSpace = true;
    } else {
      if (pendingSpace && !out.empty())
        out += ' ';
      pendingSpace = false;
      out += c;
    }
  }
  return out;
}

// Replaces each comment outside quoted strings with one space.
bool stripComments(std::string_view element, std::string* out) {
  bool quoted = false;
  int depth = 0;
  for (std::size_t i = 0; i < element.size(); ++i) {
    char c = element[i];
    if (depth > 0) {
      if (c == '\\') {
        ++i;
      } else if (c == '(') {
        ++depth;
      } else if (c == ')' && --depth == 0) {
        *out += ' ';
      }
      continue;
    }
    if (quoted) {
      *out += c;
      if (c == '\\' && i + 1 < element.size()) {
        *out += element[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      depth = 1;
      continue;
    } else if (c == ')') {
      return false;
    }
    *out += c;
  }
  return depth == 0 && !quoted;
}

bool parseElement(std::string_view raw, MailAddress* address, std::string* why) {
  std::string element;
  if (!stripComments(raw, &element)) {
    *why = "has unbalanced quotes or parentheses";
    return false;
  }
  std::string_view text = trim(element);
  // Find an angle-bracketed addr-addrSpec outside quoted strings.
  std::size_t open = std::string_view::npos;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (quoted && text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && text[i] == '<') {
      open = i;
      break;
    } else if (!quoted && (text[i] == '>' || text[i] == ':')) {
      *why = "is not a mailbox (local@domain)";
      return false;
    }
  }
  std::string_view addrSpec;
  if (open == std::string_view::npos) {
    addrSpec = text;
    quoted = false;
    for (std::size_t i = 0; i < addrSpec.size(); ++i) {
      if (quoted && addrSpec[i] == '\\') {
        ++i;
      } else if (addrSpec[i] == '"') {
        quoted = !quoted;
      } else if (!quoted && isSpace(addrSpec[i])) {
        *why = "is not a mailbox (local@domain): put a display name before <local@domain>";
        return false;
      }
    }
  } else {
    std::size_t close = text.find('>', open);
    if (close == std::string_view::npos || trim(text.substr(close + 1)).size() != 0 ||
        text.substr(open + 1, close - open - 1).find('<') != std::string_view::npos) {
      *why = "is not a mailbox (local@domain)";
      return false;
    }
    addrSpec = trim(text.substr(open + 1, close - open - 1));
    address->displayName = displayText(text.substr(0, open));
  }
  if (!checkMailbox(addrSpec, why))
    return false;
  address->mailbox = std::string(addrSpec);
  return true;
}

}  // namespace

std::string printableText(std::string_view text) {
  std::string out;
  for (char c : text) {
    auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", b);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

bool parseAddressList(std::string_view text, std::vector<MailAddress>* addresses,
                      std::string* error) {
  addresses->clear();
  if (text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
    *error = "\"" + printableText(text) + "\" holds a line break (CR or LF) or a NUL character";
    return false;
  }
  std::string utf8 = toUtf8(text);
  std::string_view list = utf8;
  bool quoted = false;
  int angle = 0;
  int comment = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= list.size(); ++i) {
    bool atEnd = i == list.size();
    if (!atEnd) {
      char c = list[i];
      if ((quoted || comment > 0) && c == '\\') {
        if (i + 1 < list.size())
          ++i;
        continue;
      }
      if (quoted) {
        quoted = c != '"';
        continue;
      }
      if (comment > 0) {
        comment += c == '(' ? 1 : c == ')' ? -1 : 0;
        continue;
      }
      if (c == '"') {
        quoted = true;
      } else if (c == '(') {
        comment = 1;
      } else if (c == '<') {
        ++angle;
      } else if (c == '>' && angle > 0) {
        --angle;
      }
      if (!((c == ',' || c == ';') && angle == 0))
        continue;
    } else if (quoted || comment > 0 || angle > 0) {
      *error = "\"" + printableText(text) + "\" has unbalanced quotes, brackets or parentheses";
      return false;
    }
    std::string_view element = trim(list.substr(start, std::min(i, list.size()) - start));
    start = i + 1;
    if (element.empty())
      continue;
    MailAddress address;
    std::string why;
    if (!parseElement(element, &address, &why)) {
      *error = "\"" + printableText(element) + "\" " + why;
      return false;
    }
    addresses->push_back(std::move(address));
  }
  return true;
}

}  // namespace quillet
