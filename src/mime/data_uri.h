// The content of a data: URI (RFC 2397), as an HTML body carries a picture inside the document.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// Whether `uri` is a data: URI at all: it starts with "data:" in any case.
bool isDataUri(std::string_view uri);

// Decodes `uri` (untrusted), "data:[<type>][;parameters];base64,<data>", into `content`. The data
// is taken as a reader takes it: percent escapes decoded, then base64 with ASCII white space
// anywhere and its "=" padding optional. Returns false, with why in `error` (for a warning, no
// data quoted), when the URI is no data: URI, is not base64 (the type is not checked here: the
// content tells what it is) or the data does not decode. `content` never grows past the length
// of `uri`.
bool decodeDataUri(std::string_view uri, std::string* content, std::string* error);

}  // namespace quillet
