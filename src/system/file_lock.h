// An exclusive lock between processes, held on a lock file, so that runs of a scheduled job that
// overlap take turns at a shared file (the token store) instead of overwriting each other.
#pragma once

#include <chrono>
#include <string>

namespace quillet {

// Holds the lock while it lives; releases it when destroyed or moved from. The system releases it
// too when the process ends, however it ends, so a crashed holder never blocks the others.
class FileLock {
 public:
  FileLock() = default;
  FileLock(FileLock&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }
  FileLock& operator=(FileLock&& other) noexcept {
    if (this != &other) {
      release();
      handle_ = other.handle_;
      other.handle_ = -1;
    }
    return *this;
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() { release(); }

  bool held() const { return handle_ >= 0; }
  void release();

  // Takes the lock on `path` (created for its owner alone when missing), waiting at most `timeout`
  // for another holder to let go. Returns a lock that is not held, with the reason in `error`,
  // when the file cannot be opened or the wait runs out.
  static FileLock acquire(const std::string& path, std::chrono::milliseconds timeout,
                          std::string* error);

 private:
  explicit FileLock(long long handle) : handle_(handle) {}
  long long handle_ = -1;  // the platform's handle of the open lock file
};

}  // namespace quillet
