#include "system/browser.h"

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "system/wide_text.h"

namespace quillet {
namespace {

// Whether this process runs on a desktop someone can see: a service or a scheduled task that runs
// whether the user is signed in or not has a window station of its own that no one looks at.
bool onVisibleDesktop() {
  HWINSTA station = GetProcessWindowStation();
  USEROBJECTFLAGS flags{};
  DWORD needed = 0;
  if (station == nullptr ||
      !GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof flags, &needed))
    return false;
  return (flags.dwFlags & WSF_VISIBLE) != 0;
}

bool isWebAddress(const std::string& url) {
  auto startsWith = [&](std::string_view prefix) {
    if (url.size() < prefix.size())
      return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
      char c = url[i];
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
      if (c != prefix[i])
        return false;
    }
    return true;
  };
  return startsWith("https://") || startsWith("http://");
}

}  // namespace

bool openInBrowser(const std::string& url) {
  // The shell opens whatever it is given, programs included: only a web address goes to it.
  if (!isWebAddress(url) || url.find_first_of("\r\n\"") != std::string::npos || !onVisibleDesktop())
    return false;
  HINSTANCE result =
      ShellExecuteW(nullptr, L"open", widenedText(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace quillet
