// The entry point of the HTML module: the libxml2 renderer behind mime/html_to_text.h.
#include "mime/html_module_entry.h"

#include "mime/html_to_text.h"

extern "C" __attribute__((visibility("default"))) void quilletHtmlToText(const char* html,
                                                                         std::size_t size,
                                                                         std::string* text) {
  *text = quillet::htmlToText(std::string_view(html, size));
}
