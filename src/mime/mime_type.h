// The Content-Type an attachment goes out with, from its file name.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// The media type for `fileName`'s extension (the text after its last dot, any case), from a
// table of the types people attach; "application/octet-stream" for anything else, for a name
// without an extension and for a name that is only a dot file (".profile").
std::string mimeTypeForFileName(std::string_view fileName);

}  // namespace quillet
