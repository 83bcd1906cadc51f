// Quoted-printable (RFC 2045, 6.7) for text bodies.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// Encodes `text`, whose lines end in CRLF (any other CR or LF byte is encoded as data), as
// quoted-printable: "=" and every byte outside printable ASCII as =XX, a space or tab at the end
// of a line as =20 / =09, and soft line breaks ("=" CRLF) so that no encoded line exceeds 76
// characters. The CRLF line ends stay line ends. Never fails.
std::string encodeQuotedPrintable(std::string_view text);

}  // namespace quillet
