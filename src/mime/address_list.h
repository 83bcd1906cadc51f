// Address lists as users write them in the address options: mailboxes separated by commas or
// semicolons, each either a bare bare address or a display name followed by a bare address in angle
// brackets. Display names may be quoted strings; comments in parentheses are dropped.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// One mailbox of a list.
struct MailAddress {
  std::string displayName;  // UTF-8, unquoted and with its white space collapsed; may be empty
  std::string mailbox;      // the bare address, ASCII only: what goes into MAIL FROM / RCPT TO
};

// Parses `text` (untrusted; 8-bit, UTF-8 or else Windows-1252) into its mailboxes, in order.
// Empty elements ("a@x.org,,b@x.org", a trailing ";") are skipped, so an empty or blank `text`
// gives an empty list. Returns false, with one printable line naming the culprit in `error`, when
// `text` holds CR, LF or NUL anywhere, when quotes, angle brackets or parentheses are unbalanced,
// or when an element is not a mailbox: no local@domain, white space or stray text around the
// bare address, a malformed local part or domain, non-ASCII characters in the bare address (mail
// servers without SMTPUTF8 cannot take them), or longer than the 254 characters a path allows.
// Group syntax ("name: a@x.org;") is not supported: its colon makes the element not a mailbox.
bool parseAddressList(std::string_view text, std::vector<MailAddress>* addresses,
                      std::string* error);

// `text` made printable for a message: control bytes shown as \xNN, the rest as given.
std::string printableText(std::string_view text);

}  // namespace quillet
