#include "mime/address_list.h"

#include <algorithm>
#include <cstdio>

#include "mime/international_domain.h"
#include "mime/text_charset.h"

namespace quillet {

namespace {

// A path (RFC 5321 section 4.5.3.1.3) holds at most 256 octets with its angle brackets.
constexpr std::size_t kLongestMailbox = 254;
constexpr std::size_t kLongestLocalPart = 64;

bool isSpace(char c) {
  return c == ' ' || c == '\t';
}

bool isAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && isSpace(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && isSpace(s.back()))
    s.remove_suffix(1);
  return s;
}

// RFC 5322 atext, widened by RFC 6532 to every character beyond ASCII (the text is valid UTF-8
// by now, so any byte from 0x80 belongs to one).
bool isAtext(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
      static_cast<unsigned char>(c) >= 0x80)
    return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(c) != std::string_view::npos;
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

// An ASCII domain: a host name of letters, digits and hyphens, or an address literal.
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

// Checks one address (local part, @, domain) and sets the address forms of `address`; on failure
// says why, after the quoted element.
bool checkMailbox(std::string_view addrSpec, MailAddress* address, std::string* why) {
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
  if (!(isDotAtom(local) || isQuotedLocalPart(local)) || local.size() > kLongestLocalPart) {
    *why = "is not a mailbox (local@domain): malformed local part";
    return false;
  }
  DomainForms forms{std::string(domain), std::string(domain)};
  if (!isAscii(domain) && !domain.starts_with('[')) {
    std::string reason;
    if (!convertInternationalDomain(domain, &forms, &reason)) {
      *why =
          "is not a mailbox: its domain is not a valid international domain name (" + reason + ")";
      return false;
    }
  }
  if (!isDomain(forms.ascii)) {
    *why = "is not a mailbox (local@domain): malformed domain";
    return false;
  }
  address->mailbox = std::string(local) + "@" + forms.ascii;
  address->utf8Mailbox = std::string(local) + "@" + forms.unicode;
  address->needsSmtpUtf8 = !isAscii(local);
  if (std::max(address->mailbox.size(), address->utf8Mailbox.size()) > kLongestMailbox) {
    *why = "is not a mailbox: longer than 254 octets";
    return false;
  }
  return true;
}

// Takes the comments (outside quoted strings) out of `text`: `outside` gets the text with each
// comment replaced by one space, `comments` the text of each, without its outer parentheses,
// quoted pairs resolved and nested comments kept with theirs. False when parentheses or quotes
// are unbalanced.
bool separateComments(std::string_view text, std::string* outside,
                      std::vector<std::string>* comments) {
  bool quoted = false;
  int depth = 0;
  std::string comment;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (depth > 0) {
      if (c == '\\' && i + 1 < text.size()) {
        comment += text[++i];
      } else if (c == '(') {
        ++depth;
        comment += c;
      } else if (c == ')' && --depth == 0) {
        comments->push_back(std::move(comment));
        comment.clear();
        *outside += ' ';
      } else {
        comment += c;
      }
      continue;
    }
    if (quoted) {
      *outside += c;
      if (c == '\\' && i + 1 < text.size()) {
        *outside += text[++i];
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
    *outside += c;
  }
  return depth == 0 && !quoted;
}

// `text` with each run of white space made one space, and none at either end.
std::string collapsedSpaces(std::string_view text) {
  std::string out;
  bool pendingSpace = false;
  for (char c : text) {
    if (isSpace(c)) {
      pendingSpace = true;
      continue;
    }
    if (pendingSpace && !out.empty())
      out += ' ';
    pendingSpace = false;
    out += c;
  }
  return out;
}

// The display name as a person reads it: quoted strings unquoted, comments kept with their
// parentheses, white space collapsed.
std::string displayText(std::string_view phrase) {
  std::string out;
  bool pendingSpace = false;
  auto emit = [&](std::string_view piece) {
    if (pendingSpace && !out.empty())
      out += ' ';
    pendingSpace = false;
    out += piece;
  };
  for (std::size_t i = 0; i < phrase.size(); ++i) {
    char c = phrase[i];
    if (c == '"') {
      std::string text;
      for (++i; i < phrase.size() && phrase[i] != '"'; ++i) {
        if (phrase[i] == '\\' && i + 1 < phrase.size())
          ++i;
        text += phrase[i];
      }
      emit(text);
    } else if (c == '(') {
      std::string text = "(";
      int depth = 1;
      for (++i; i < phrase.size() && depth > 0; ++i) {
        if (phrase[i] == '\\' && i + 1 < phrase.size()) {
          text += phrase[++i];
          continue;
        }
        depth += phrase[i] == '(' ? 1 : phrase[i] == ')' ? -1 : 0;
        text += phrase[i];
      }
      --i;
      emit(collapsedSpaces(text));
    } else if (isSpace(c)) {
      pendingSpace = true;
    } else {
      emit(std::string_view(&phrase[i], 1));
    }
  }
  return out;
}

// The position of the first `wanted` character outside quoted strings and comments, or npos.
// Sets `stray` when one of `refused` comes first.
std::size_t findOutside(std::string_view text, char wanted, std::string_view refused, bool* stray) {
  bool quoted = false;
  int depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if ((quoted || depth > 0) && c == '\\') {
      ++i;
    } else if (quoted) {
      quoted = c != '"';
    } else if (depth > 0) {
      depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '(') {
      depth = 1;
    } else if (c == wanted) {
      return i;
    } else if (refused.find(c) != std::string_view::npos) {
      *stray = true;
      return std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

bool hasSpaceOutsideQuotes(std::string_view text) {
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (quoted && text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && isSpace(text[i])) {
      return true;
    }
  }
  return false;
}

bool parseElement(std::string_view element, MailAddress* address, std::string* why) {
  std::string outside;
  std::vector<std::string> comments;
  if (!separateComments(element, &outside, &comments)) {
    *why = "has unbalanced quotes or parentheses";
    return false;
  }
  bool stray = false;
  std::size_t open = findOutside(element, '<', ">:", &stray);
  if (stray) {
    *why = "is not a mailbox (local@domain)";
    return false;
  }
  std::string_view addrSpec;
  if (open == std::string_view::npos) {
    // A bare address, perhaps with the old style of a name in a comment beside it.
    addrSpec = trim(outside);
    if (hasSpaceOutsideQuotes(addrSpec)) {
      *why = "is not a mailbox (local@domain): put a display name before <local@domain>";
      return false;
    }
    std::string name;
    for (const std::string& comment : comments)
      name += (name.empty() ? "" : " ") + comment;
    address->displayName = collapsedSpaces(name);
    return checkMailbox(addrSpec, address, why);
  }

  std::string_view rest = element.substr(open + 1);
  std::size_t close = findOutside(rest, '>', "<", &stray);
  if (stray || close == std::string_view::npos) {
    *why = "is not a mailbox (local@domain)";
    return false;
  }
  std::string inside;
  std::vector<std::string> insideComments;
  std::string after;
  std::vector<std::string> afterComments;
  separateComments(rest.substr(0, close), &inside, &insideComments);
  separateComments(rest.substr(close + 1), &after, &afterComments);
  if (!trim(after).empty()) {
    *why = "is not a mailbox (local@domain)";
    return false;
  }
  addrSpec = trim(inside);
  std::string name = displayText(element.substr(0, open));
  // A comment after the address still belongs to what the user wrote about this mailbox.
  for (const std::string& comment : afterComments)
    name += (name.empty() ? "(" : " (") + collapsedSpaces(comment) + ")";
  address->displayName = std::move(name);
  return checkMailbox(addrSpec, address, why);
}

std::string quotedText(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\')
      out += '\\';
    out += c;
  }
  return out + "\"";
}

struct ElementSpan {
  std::size_t start;
  std::size_t end;
};

// When the element at `index` is no address at all and an element after it, past others that are
// no address either, holds an address in angle brackets, the user most likely wrote a display
// name with a comma or semicolon in it: says so, with the quoted form, in `error`.
bool explainUnquotedSeparator(std::string_view list, const std::vector<ElementSpan>& spans,
                              std::size_t index, std::string* error) {
  auto text = [&](std::size_t i) {
    return list.substr(spans[i].start, spans[i].end - spans[i].start);
  };
  auto noAddress = [](std::string_view element) {
    return element.find_first_of("@<>\"") == std::string_view::npos;
  };
  if (!noAddress(text(index)))
    return false;
  for (std::size_t j = index + 1; j < spans.size(); ++j) {
    std::string_view element = text(j);
    if (noAddress(element))
      continue;
    std::size_t open = element.find('<');
    if (open == std::string_view::npos || element.find('"') != std::string_view::npos)
      return false;
    std::string_view whole = list.substr(spans[index].start, spans[j].end - spans[index].start);
    std::string_view name =
        trim(list.substr(spans[index].start, spans[j].start + open - spans[index].start));
    *error = "\"" + printableText(whole) +
             "\": a display name that holds a comma or semicolon must be quoted, as in " +
             printableText(quotedText(name)) + " " + printableText(element.substr(open));
    return true;
  }
  return false;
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
  std::vector<ElementSpan> spans;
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
    if (!element.empty()) {
      std::size_t elementStart = static_cast<std::size_t>(element.data() - list.data());
      spans.push_back({elementStart, elementStart + element.size()});
    }
    start = i + 1;
  }
  for (std::size_t i = 0; i < spans.size(); ++i) {
    std::string_view element = list.substr(spans[i].start, spans[i].end - spans[i].start);
    MailAddress address;
    std::string why;
    if (!parseElement(element, &address, &why)) {
      if (!explainUnquotedSeparator(list, spans, i, error))
        *error = "\"" + printableText(element) + "\" " + why;
      return false;
    }
    addresses->push_back(std::move(address));
  }
  return true;
}

}  // namespace quillet
