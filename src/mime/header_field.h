// Header fields as they go on the wire: folded lines ending in CRLF, with non-ASCII text in
// encoded-words (RFC 2047) or, in MIME parameters, in RFC 2231 form. Nothing a caller passes can
// begin a new header line: CR and LF in a value become spaces before anything else happens.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "mime/address_list.h"

namespace quillet {

// "name: " followed by `segments` joined, folded before a segment wherever the line would pass
// 78 characters, and ending in CRLF. Each segment after the first is one unit that starts with
// its own white space (the fold goes before it). A segment that is longer than the line on its
// own stays whole, so callers keep segments short (at most 998 characters is never passed by
// any field built below).
std::string foldField(std::string_view name, const std::vector<std::string>& segments);

// An unstructured field (Subject) from UTF-8 text: kept as it is when it is printable ASCII
// with no overlong word and no overlong run of white space; otherwise the words that need it
// (with white space at either end, and runs of white space too long for a line) go as
// encoded-words, cut after spaces, and the other words stay as they are. Folded at spaces and
// tabs. A reader unfolding and decoding the field gets `text` back, except that every CR or LF
// has become a space.
std::string unstructuredField(std::string_view name, std::string_view text);

// Which form of each address a header field carries.
enum class AddressForm {
  ascii,  // MailAddress::mailbox: international domains as A-labels
  utf8,   // MailAddress::utf8Mailbox, for a message that goes with SMTPUTF8 (RFC 6532)
};

// An address field (From, To, Cc, Reply-To): the mailboxes separated by ", ", each as
// "display name <local@domain>" or bare. Display names are left as atoms or quoted when ASCII;
// otherwise their words that are not atoms go as encoded-words, as in a Subject, whatever `form`:
// only the address itself has no other form. The bare address always stays as it is.
std::string addressField(std::string_view name, const std::vector<MailAddress>& addresses,
                         AddressForm form = AddressForm::ascii);

// Adds one MIME parameter to the segments of a field for foldField: ";" after the last segment,
// then name="value" for short printable ASCII, otherwise RFC 2231 "name*=utf-8''%XX..", split into
// numbered continuations ("name*0*=", "name*1*=", ...) when long, so that no line gets long
// whatever the value. Each continuation holds whole characters, so that readers that decode the
// pieces one by one still show the right text. `segments` normally starts with the field's value,
// e.g. "text/plain".
void appendParameter(std::vector<std::string>* segments, std::string_view name,
                     std::string_view utf8Value);

}  // namespace quillet
