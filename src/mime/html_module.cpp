#include "mime/html_module.h"

#include "mime/html_module_entry.h"
#include "system/loadable_module.h"

namespace quillet {

bool renderHtmlAsText(std::string_view utf8Html, std::string* text, std::string* error) {
  // The module stays loaded until the process ends, so its entry can be kept.
  static HtmlToTextEntry entry = nullptr;
  if (entry == nullptr) {
    std::string reason;
    void* symbol = loadModuleSymbol(kHtmlModuleFileName, kHtmlModuleEntry, &reason);
    if (symbol == nullptr) {
      *error = "cannot load the HTML renderer: " + reason;
      return false;
    }
    entry = reinterpret_cast<HtmlToTextEntry>(symbol);
  }
  entry(utf8Html.data(), utf8Html.size(), text);
  return true;
}

}  // namespace quillet
