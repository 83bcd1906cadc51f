#include "system/user_directories.h"

#include <windows.h>
// shlobj.h needs windows.h first.
#include <shlobj.h>

#include "system/environment.h"
#include "system/wide_text.h"

namespace quillet {

std::string userConfigDirectory() {
  // The roaming application data folder ("%APPDATA%"), where Windows programs keep a user's
  // settings; the variable only when the system cannot say.
  wchar_t* folder = nullptr;
  if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &folder) == S_OK &&
      folder != nullptr) {
    std::string path = narrowedText(folder);
    CoTaskMemFree(folder);
    if (!path.empty())
      return path;
  } else if (folder != nullptr) {
    CoTaskMemFree(folder);
  }
  std::string variable = environmentValue("APPDATA").value_or("");
  if (variable.size() > 3 && (variable.back() == '\\' || variable.back() == '/'))
    variable.pop_back();
  return variable;
}

}  // namespace quillet
