#include "system/private_files.h"

#include <random>

#include "system/wide_text.h"
#include "system/windows_api.h"

namespace quillet {
namespace {

constexpr std::size_t kMaxPrivateFileSize = 1 << 20;

std::string parentOf(const std::string& path) {
  std::size_t separator = path.find_last_of("/\\");
  if (separator == std::string::npos)
    return ".";
  return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

bool isFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

PrivateReadStatus readPrivateFile(const std::string& path, std::string* contents,
                                  std::string* detail) {
  std::wstring name = widenedText(path);
  if (isFolder(name)) {
    *detail = "not a regular file";
    return PrivateReadStatus::failed;
  }
  WindowsHandle file(CreateFileW(name.c_str(), GENERIC_READ | READ_CONTROL,
                                 FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
      return PrivateReadStatus::missing;
    *detail = windowsErrorText(code);
    return PrivateReadStatus::failed;
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) {
    *detail = "not a regular file";
    return PrivateReadStatus::failed;
  }
  // Checked on the opened file, so that a rename in between cannot slip another file in.
  if (openToOthers(file.get(), detail))
    return PrivateReadStatus::notPrivate;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) {
    *detail = lastWindowsErrorText();
    return PrivateReadStatus::failed;
  }
  if (static_cast<unsigned long long>(size.QuadPart) > kMaxPrivateFileSize) {
    *detail = "larger than a token file can be";
    return PrivateReadStatus::failed;
  }
  contents->clear();
  char chunk[16384];
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file.get(), chunk, sizeof chunk, &got, nullptr)) {
      *detail = lastWindowsErrorText();
      return PrivateReadStatus::failed;
    }
    if (got == 0)
      return PrivateReadStatus::read;
    contents->append(chunk, got);
    if (contents->size() > kMaxPrivateFileSize) {
      *detail = "larger than a token file can be";
      return PrivateReadStatus::failed;
    }
  }
}

bool writePrivateFile(const std::string& path, std::string_view data, std::string* error) {
  OwnerOnlySecurity security;
  if (!security.valid(error))
    return false;
  std::wstring target = widenedText(path);
  std::random_device random;
  std::wstring temporary = target + L"." + std::to_wstring(random()) + std::to_wstring(random());
  WindowsHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security.attributes(),
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    *error = lastWindowsErrorText();
    return false;
  }
  bool ok = true;
  while (ok && !data.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 20));
    ok = WriteFile(file.get(), data.data(), chunk, &written, nullptr) != 0;
    data.remove_prefix(written);
  }
  ok = ok && FlushFileBuffers(file.get()) != 0;
  ok = file.close() && ok;
  // The move replaces the old file in one step; with write-through it is on disk when it returns.
  ok = ok && MoveFileExW(temporary.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) {
    *error = lastWindowsErrorText();
    DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

bool makePrivateDirectory(const std::string& path, std::string* error) {
  if (path.empty()) {
    *error = "no folder named";
    return false;
  }
  std::wstring name = widenedText(path);
  DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
      return true;
    *error = path + " is not a folder";
    return false;
  }
  std::string parent = parentOf(path);
  if (parent != path && parent != "." && !makePrivateDirectory(parent, error))
    return false;
  OwnerOnlySecurity security;
  if (!security.valid(error))
    return false;
  // Another process may create it at the same moment: that is as good.
  if (!CreateDirectoryW(name.c_str(), security.attributes()) &&
      GetLastError() != ERROR_ALREADY_EXISTS) {
    *error = "cannot create " + path + ": " + lastWindowsErrorText();
    return false;
  }
  return true;
}

}  // namespace quillet
