/*
 * Takes a domain through libidn2 twice, first to A-labels and then from those back to U-labels, so
 * both forms come from the same mapped name. `forms` is written after both steps succeed; a
 * failure writes `error` alone.
 */
#include "mime/international_domain.h"

#include <idn2.h>

#include <memory>

namespace quillet {

namespace {

struct Idn2Deleter {
  void operator()(char* text) const { idn2_free(text); }
};
using Idn2Text = std::unique_ptr<char, Idn2Deleter>;

}  // namespace

bool convertInternationalDomain(std::string_view utf8Domain, DomainForms* forms,
                                std::string* error) {
  const std::string input(utf8Domain);
  char* ascii = nullptr;
  int status = idn2_to_ascii_8z(input.c_str(), &ascii, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
  // Takes ownership before the status is looked at, so that the early return frees the buffer too.
  Idn2Text asciiOwner(ascii);
  if (status != IDN2_OK) {
    *error = idn2_strerror(status);
    return false;
  }
  char* unicode = nullptr;
  status = idn2_to_unicode_8z8z(ascii, &unicode, 0);
  Idn2Text unicodeOwner(unicode);
  if (status != IDN2_OK) {
    *error = idn2_strerror(status);
    return false;
  }
  forms->ascii = ascii;
  forms->unicode = unicode;
  return true;
}

}  // namespace quillet
