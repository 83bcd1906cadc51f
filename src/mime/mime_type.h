// The Content-Type a part goes out with: an attachment's from its file name, an inline image's
// from its content.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// The media type for `fileName`'s extension (the text after its last dot, any case), from a
// table of the types people attach; "application/octet-stream" for anything else, for a name
// without an extension and for a name that is only a dot file (".profile").
std::string mimeTypeForFileName(std::string_view fileName);

// How many leading bytes imageTypeOfContent looks at.
inline constexpr std::size_t kImageSignatureLength = 12;

// The media type of an image whose content starts with `head` (untrusted; the first
// kImageSignatureLength bytes or all of a shorter content), by the signature of its format:
// "image/png", "image/jpeg", "image/gif" or "image/webp". Empty for anything else, whatever its
// name says: SVG in particular, which may carry script, and text dressed up as a picture.
std::string_view imageTypeOfContent(std::string_view head);

// The usual extension for one of the types imageTypeOfContent gives ("png", "jpg", "gif", "webp").
std::string_view extensionForImageType(std::string_view type);

}  // namespace quillet
