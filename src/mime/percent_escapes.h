// The percent escapes of URIs (RFC 3986, section 2.1), as references in HTML and form fields carry
// bytes that may not stand there as they are.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// `text` (untrusted) with every "%" and two hex digits decoded to the byte they name; a "%"
// without two hex digits after it stays as it is.
std::string percentDecoded(std::string_view text);

}  // namespace quillet
