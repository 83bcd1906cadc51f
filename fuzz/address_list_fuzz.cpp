// The address-list parser and the address fields built from what it accepts. A list with CR, LF
// or NUL anywhere must be refused; an accepted mailbox is UTF-8 without line breaks or NULs, and
// ASCII unless its local part is not, fit for MAIL FROM and RCPT TO; the fields are well-formed
// (field_check.h).
//
// Exists for: src/mime/address_list.cpp src/mime/international_domain.cpp
// Dictionary: address_list.dict
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "field_check.h"
#include "mime/address_list.h"
#include "mime/header_field.h"
#include "mime/text_charset.h"

using quillet::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<quillet::MailAddress> addresses;
  std::string error;
  const bool ok = quillet::parseAddressList(text, &addresses, &error);
  if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
    check(!ok);
  if (!ok) {
    check(!error.empty() && error.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
    return 0;
  }
  for (const quillet::MailAddress& address : addresses) {
    for (const std::string* mailbox : {&address.mailbox, &address.utf8Mailbox}) {
      check(!mailbox->empty() && mailbox->size() <= 254);
      check(mailbox->find('@') != std::string::npos);
      // A quoted local part may hold spaces and tabs; line breaks and NULs never reach the
      // envelope, and 8-bit text only as UTF-8.
      check(quillet::isValidUtf8(*mailbox));
      for (unsigned char c : *mailbox)
        check(c != '\r' && c != '\n' && c != '\0');
    }
    // Without a local part in Unicode the address has an ASCII form for any server.
    if (!address.needsSmtpUtf8) {
      for (unsigned char c : address.mailbox)
        check(c < 0x80);
    }
    check(address.displayName.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
  }
  if (!addresses.empty()) {
    quillet::fuzz::checkField(quillet::addressField("To", addresses), "To");
    quillet::fuzz::checkField(quillet::addressField("To", addresses, quillet::AddressForm::utf8),
                              "To");
  }
  return 0;
}
