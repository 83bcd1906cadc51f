/*
 * Implements the private file calls with Windows access lists: OwnerOnlySecurity supplies the list
 * for what is created, and openToOthers judges what already exists through an open handle. Paths
 * arrive as UTF-8 and are widened before each system call. Writing fills a temporary file, closes
 * it and moves it over the target. The last error has to be read before any cleanup call, which
 * may replace it.
 */
#include "system/private_files.h"

#include <cstdint>
#include <random>

#include "system/wide_text.h"
#include "system/windows_api.h"

namespace quillet {
namespace {

// Either separator counts: "a\b/c" gives "a\b", "\a" gives "\" and a bare "a" gives ".".
std::string parentOf(const std::string& path) {
  std::size_t separator = path.find_last_of("/\\");
  if (separator == std::string::npos)
    return ".";
  return separator == 0 ? path.substr(0, 1) : path.substr(0, separator);
}

// A path whose attributes cannot be read counts as no folder, so openPrivateFile goes on to
// CreateFileW and reports the reason from there.
bool isFolder(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

PrivateReadStatus openPrivateFile(const std::string& path, std::unique_ptr<ReadableFile>* file,
                                  std::string* detail) {
  std::wstring name = widenedText(path);
  // Asked before opening, because CreateFileW without backup semantics refuses a folder with an
  // access error that would hide the real reason.
  if (isFolder(name)) {
    *detail = "not a regular file";
    return PrivateReadStatus::failed;
  }
  // READ_CONTROL is needed to read the access list from the handle. Leaving out FILE_SHARE_WRITE
  // keeps others from opening the file for writing meanwhile, while FILE_SHARE_DELETE still lets
  // it be renamed or deleted.
  WindowsHandle opened(CreateFileW(name.c_str(), GENERIC_READ | READ_CONTROL,
                                   FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!opened.valid()) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
      return PrivateReadStatus::missing;
    *detail = windowsErrorText(code);
    return PrivateReadStatus::failed;
  }
  // Device names such as NUL open successfully but are not disk files.
  if (GetFileType(opened.get()) != FILE_TYPE_DISK) {
    *detail = "not a regular file";
    return PrivateReadStatus::failed;
  }
  // Checked on the opened file, so that a rename in between cannot slip another file in.
  if (openToOthers(opened.get(), detail))
    return PrivateReadStatus::notPrivate;
  *file =
      adoptReadableFile(static_cast<long long>(reinterpret_cast<std::intptr_t>(opened.release())));
  return PrivateReadStatus::read;
}

bool writePrivateFile(const std::string& path, std::string_view data, std::string* error) {
  OwnerOnlySecurity security;
  if (!security.valid(error))
    return false;
  std::wstring target = widenedText(path);
  std::random_device random;
  // The temporary file lies beside the target so that the move stays on one volume. Two random
  // numbers make a clash unlikely, and CREATE_NEW turns one into a failure instead of overwriting
  // the other file.
  std::wstring temporary = target + L"." + std::to_wstring(random()) + std::to_wstring(random());
  // The access list is given at creation, so the file is never open to others, not even while
  // empty; share mode 0 also keeps it from being opened elsewhere during the write.
  WindowsHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security.attributes(),
                                 CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) {
    *error = lastWindowsErrorText();
    return false;
  }
  bool ok = true;
  while (ok && !data.empty()) {
    DWORD written = 0;
    // WriteFile takes a 32-bit length, so the data goes out in pieces of at most 1 MiB: 2.5 MiB
    // takes two full pieces and a half one.
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 20));
    ok = WriteFile(file.get(), data.data(), chunk, &written, nullptr) != 0;
    data.remove_prefix(written);
  }
  ok = ok && FlushFileBuffers(file.get()) != 0;
  // The handle shares nothing, so it must be closed before the file can be moved; close comes
  // first in the expression so that it runs after a failure too.
  ok = file.close() && ok;
  // The move replaces the old file in one step; with write-through it is on disk when it returns.
  ok = ok && MoveFileExW(temporary.c_str(), target.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  if (!ok) {
    *error = lastWindowsErrorText();
    // Deleting comes after the error text is taken, since this call can change the last error.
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
  // The recursion creates the topmost missing folder first and stops at an existing folder or at
  // ".", the parent of a bare name.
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

bool isPrivateDirectory(const std::string& path, std::string* detail) {
  std::wstring name = widenedText(path);
  DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *detail = lastWindowsErrorText();
    return false;
  }
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    *detail = "not a folder";
    return false;
  }
  // A folder opens only with backup semantics; reading its access list needs no more.
  WindowsHandle folder(CreateFileW(name.c_str(), READ_CONTROL,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder.valid()) {
    *detail = lastWindowsErrorText();
    return false;
  }
  return !openToOthers(folder.get(), detail);
}

bool listDirectory(const std::string& path, std::vector<std::string>* names, std::string* error) {
  WIN32_FIND_DATAW found;
  // The search needs a pattern, not a folder name; "*" matches all entries, "." and ".." among
  // them.
  HANDLE search = FindFirstFileW(widenedText(pathInDirectory(path, "*")).c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    *error = lastWindowsErrorText();
    return false;
  }
  names->clear();
  do {
    std::string name = narrowedText(found.cFileName);
    if (name != "." && name != "..")
      names->push_back(std::move(name));
  } while (FindNextFileW(search, &found));
  // FindNextFileW returns false at the end as well as on an error, and the code that tells them
  // apart must be read before FindClose.
  DWORD code = GetLastError();
  FindClose(search);
  if (code != ERROR_NO_MORE_FILES) {
    *error = windowsErrorText(code);
    return false;
  }
  return true;
}

bool removeFile(const std::string& path, std::string* error) {
  if (!DeleteFileW(widenedText(path).c_str())) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
      return true;
    *error = windowsErrorText(code);
    return false;
  }
  return true;
}

void syncDirectory(const std::string&) {
  // Moves are made with MOVEFILE_WRITE_THROUGH; NTFS journals its folder changes.
}

}  // namespace quillet
