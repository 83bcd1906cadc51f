// Small pieces of the Windows API that the Windows files of the program share: the text of a
// system error, a handle that closes itself, and the access lists of private files. Only the
// _windows.cpp files include this header.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace quillet {

// The reason for the system error `code` (GetLastError, WSAGetLastError) as one line without a
// final full stop. The common failures read as they do on POSIX systems ("No such file or
// directory", "Permission denied", "Connection refused"), so that a message names the same cause on
// both; any other code gets the system's own English wording.
std::string windowsErrorText(DWORD code);

// The reason for the last error of this thread (GetLastError()).
std::string lastWindowsErrorText();

// Owns a handle from CreateFileW and the like; closes it when destroyed.
class WindowsHandle {
 public:
  WindowsHandle() = default;
  explicit WindowsHandle(HANDLE handle) : handle_(handle) {}
  ~WindowsHandle() { reset(); }
  WindowsHandle(const WindowsHandle&) = delete;
  WindowsHandle& operator=(const WindowsHandle&) = delete;
  WindowsHandle(WindowsHandle&& other) noexcept : handle_(other.release()) {}
  WindowsHandle& operator=(WindowsHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.release();
    }
    return *this;
  }

  HANDLE get() const { return handle_; }
  bool valid() const { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return handle;
  }
  // Closes the handle now; false when the system reports an error (a delayed write, say).
  bool close() {
    bool ok = !valid() || CloseHandle(handle_) != 0;
    handle_ = INVALID_HANDLE_VALUE;
    return ok;
  }
  void reset() { close(); }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// A security descriptor whose access list lets the current user alone in, with nothing inherited
// from the folder: what a POSIX system gets with mode 0600 (0700 for a folder). Pass attributes()
// to CreateFileW or CreateDirectoryW.
class OwnerOnlySecurity {
 public:
  OwnerOnlySecurity();
  OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;  // the descriptor points into the members
  OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;
  // False when the user or the list could not be found; `error` then says why.
  bool valid(std::string* error) const;
  SECURITY_ATTRIBUTES* attributes() { return ready_ ? &attributes_ : nullptr; }

 private:
  std::vector<unsigned char> user_;  // the TOKEN_USER of this process
  std::vector<unsigned char> acl_;
  SECURITY_DESCRIPTOR descriptor_{};
  SECURITY_ATTRIBUTES attributes_{};
  bool ready_ = false;
  std::string error_;
};

// Whether the access list of the open file `file` allows anyone but its owner, the current user,
// the system itself (LocalSystem) or the administrators to read or change it. `detail` names the
// first such account and what it may do ("Everyone may read it"); pass null when only the answer
// counts, which spares looking the account's name up. False when the file keeps others out. A file
// whose list cannot be read counts as open to others, with the reason in `detail`.
bool openToOthers(HANDLE file, std::string* detail);

}  // namespace quillet
