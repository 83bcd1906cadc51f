#include "system/file_lock.h"

#include <algorithm>
#include <thread>

#include "system/wide_text.h"
#include "system/windows_api.h"

namespace quillet {
namespace {

HANDLE handleOf(long long value) {
  return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}

}  // namespace

void FileLock::release() {
  if (handle_ >= 0) {
    CloseHandle(handleOf(handle_));  // closing the handle drops its locks
    handle_ = -1;
  }
}

FileLock FileLock::acquire(const std::string& path, std::chrono::milliseconds timeout,
                           std::string* error) {
  OwnerOnlySecurity security;
  if (!security.valid(error))
    return {};
  WindowsHandle file(CreateFileW(widenedText(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 security.attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                 nullptr));
  if (!file.valid()) {
    *error = "cannot open the lock file " + path + ": " + lastWindowsErrorText();
    return {};
  }
  // A wait in LockFileEx would last for ever behind a holder that hangs; trying at short
  // intervals bounds it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    OVERLAPPED at{};
    if (LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
      return FileLock(static_cast<long long>(reinterpret_cast<std::intptr_t>(file.release())));
    DWORD code = GetLastError();
    if (code != ERROR_LOCK_VIOLATION && code != ERROR_IO_PENDING) {
      *error = "cannot lock " + path + ": " + windowsErrorText(code);
      return {};
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      *error = "another run held the lock on " + path + " for too long";
      return {};
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
}

}  // namespace quillet
