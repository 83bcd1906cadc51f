// Address lists as users write them in the address options: mailboxes separated by commas or
// semicolons, each either a bare address or a display name followed by an address in angle
// brackets. Display names may be quoted strings and may hold comments in parentheses, which are
// kept as part of the name. Addresses may be international (RFC 6530): a domain in Unicode has
// an ASCII form that every server takes, while a local part in Unicode can travel only to a
// server that offers SMTPUTF8.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// One mailbox of a list.
struct MailAddress {
  // UTF-8, as a reader is to see it: quoted strings unquoted, comments kept with their
  // parentheses, white space collapsed. For a bare address followed or preceded by a comment
  // ("ann@x.org (Ann Lee)") the comment's text, as mail programs have long read it. May be empty.
  std::string displayName;
  // The bare address as it goes to any server (MAIL FROM, RCPT TO, the header fields): the local
  // part as written, an international domain as its A-labels. ASCII unless the local part is not.
  std::string mailbox;
  // The same address with an international domain as its U-labels, the form for a message that
  // goes with SMTPUTF8. Equal to `mailbox` when the domain is ASCII.
  std::string utf8Mailbox;
  // True when the local part holds characters other than ASCII: the address has no ASCII form,
  // and a message that carries it can go only to a server that offers SMTPUTF8 (RFC 6531).
  bool needsSmtpUtf8 = false;
};

// Parses `text` (untrusted; 8-bit, UTF-8 or else Windows-1252) into its mailboxes, in order.
// Empty elements ("a@x.org,,b@x.org", a trailing ";") are skipped, so an empty or blank `text`
// gives an empty list. Returns false, with one printable line naming the culprit in `error`, when
// `text` holds CR, LF or NUL anywhere, when quotes, angle brackets or parentheses are unbalanced,
// or when an element is not a mailbox: no local@domain, white space or stray text around the
// bare address, a malformed local part or domain, a domain that IDNA refuses (the reason says
// why), or longer than the 254 octets a path allows. A display name that was cut in two by an
// unquoted comma or semicolon ("Lee, Ann <ann@x.org>") is refused with a reason that says it must
// be quoted. Group syntax ("name: a@x.org;") is not supported: its colon makes the element not a
// mailbox.
bool parseAddressList(std::string_view text, std::vector<MailAddress>* addresses,
                      std::string* error);

// `text` made printable for a message: control bytes shown as \xNN, the rest as given.
std::string printableText(std::string_view text);

}  // namespace quillet
