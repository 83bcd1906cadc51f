// International domain names (IDNA2008, RFC 5890-5893, with the UTS #46 mapping): a domain that
// a person writes in Unicode ("bücher.example") has an ASCII form of A-labels
// ("xn--bcher-kva.example") that every server, resolver and reader takes, and a normalised Unicode
// form of U-labels for messages that go with SMTPUTF8 (RFC 6531).
#pragma once

#include <string>
#include <string_view>

namespace quillet {

struct DomainForms {
  std::string ascii;    // A-labels where the domain has Unicode labels; the rest lower case
  std::string unicode;  // U-labels: the same domain as people read it, mapped and in NFC
};

// Converts `utf8Domain` (untrusted, valid UTF-8 without NUL; normally holding characters other
// than ASCII) with libidn2: NFC, the UTS #46 non-transitional mapping (upper case and full-width
// forms folded, ideographic full stops read as dots), then the IDNA2008 rules. Returns false, with
// libidn2's reason (one line) in `error`, for a domain IDNA refuses: a disallowed character such
// as a symbol, a label too long once encoded, a malformed A-label. The forms are not checked
// further: an empty label or a character that no host name may hold (a space, "_") passes here
// and is for the caller's host-name check on `ascii`.
bool convertInternationalDomain(std::string_view utf8Domain, DomainForms* forms,
                                std::string* error);

}  // namespace quillet
