#include "system/loadable_module.h"

#include <windows.h>

#include "system/wide_text.h"

namespace quillet {

std::string programDirectory() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0)
      return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  std::size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? std::string() : narrowedText(path.substr(0, separator));
}

void* loadModuleSymbol(const std::string& fileName, const char* symbol, std::string* error) {
  // The Windows program is one file: the modules' code is linked in, and no library is ever
  // loaded from a folder that a user or a planted file could choose.
  if (void* linkedIn = linkedInSymbol(symbol); linkedIn != nullptr)
    return linkedIn;
  *error = "this build of quillet has no " + fileName + " linked in (entry point " + symbol + ")";
  return nullptr;
}

}  // namespace quillet
