// The one symbol the HTML module exports: libxml2's parser (and ICU behind it) turned into the
// plain-text rendition of an HTML body. Only a message with an HTML body loads the module
// (mime/html_module.h); a build without modules calls the entry directly.
#pragma once

#include <cstddef>
#include <string>

namespace quillet {

// The module's file name, looked for beside the program and in ../lib/quillet.
inline constexpr const char* kHtmlModuleFileName = "quillet-html.so";
// The entry's name, for dlsym.
inline constexpr const char* kHtmlModuleEntry = "quilletHtmlToText";

// The entry's type: sets `*text` to htmlToText() of the `size` bytes at `html`
// (mime/html_to_text.h).
using HtmlToTextEntry = void (*)(const char* html, std::size_t size, std::string* text);

}  // namespace quillet

extern "C" void quilletHtmlToText(const char* html, std::size_t size, std::string* text);
