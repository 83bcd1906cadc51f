// The plain-text rendition of an HTML body, from the HTML module, which is loaded the first time a
// message has an HTML body. The module brings libxml2 and ICU, some 30 MB of mappings that a
// plain-text message never needs.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// Sets `text` to the plain-text rendition of `utf8Html` (see mime/html_to_text.h for what it
// shows). Returns false, with one line naming the module file and the system's reason in
// `error`, when the module cannot be loaded; it is then tried again on the next call.
bool renderHtmlAsText(std::string_view utf8Html, std::string* text, std::string* error);

}  // namespace quillet
