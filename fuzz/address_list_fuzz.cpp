// The address-list parser and the address fields built from what it accepts. A list with CR, LF
// or NUL anywhere must be refused; an accepted mailbox is ASCII without line breaks or
// NULs, fit for MAIL FROM and RCPT TO; the fields are well-formed (field_check.h).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "field_check.h"
#include "mime/address_list.h"
#include "mime/header_field.h"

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
    check(!address.mailbox.empty() && address.mailbox.size() <= 254);
    check(address.mailbox.find('@') != std::string::npos);
    // A quoted local part may hold spaces and tabs; line breaks, NULs and 8-bit bytes never
    // reach the envelope.
    for (unsigned char c : address.mailbox)
      check(c != '\r' && c != '\n' && c != '\0' && c < 0x80);
    check(address.displayName.find_first_of(std::string("\r\n\0", 3)) == std::string::npos);
  }
  if (!addresses.empty())
    quillet::fuzz::checkField(quillet::addressField("To", addresses), "To");
  return 0;
}
