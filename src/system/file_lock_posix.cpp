#include "system/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace quillet {

void FileLock::release() {
  if (handle_ >= 0) {
    ::close(static_cast<int>(handle_));  // closing the descriptor drops the flock
    handle_ = -1;
  }
}

FileLock FileLock::acquire(const std::string& path, std::chrono::milliseconds timeout,
                           std::string* error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd < 0) {
    *error = "cannot open the lock file " + path + ": " + std::strerror(errno);
    return {};
  }
  // flock would wait for ever behind a holder that hangs; trying at short intervals bounds it.
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto pause = std::chrono::milliseconds(2);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0)
      return FileLock(fd);
    if (errno != EWOULDBLOCK && errno != EINTR) {
      *error = "cannot lock " + path + ": " + std::strerror(errno);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      *error = "another run held the lock on " + path + " for too long";
      break;
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  ::close(fd);
  return {};
}

}  // namespace quillet
