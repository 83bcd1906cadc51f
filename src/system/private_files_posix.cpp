#include "system/private_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "system/file_descriptor.h"

namespace quillet {
namespace {

constexpr std::size_t kMaxPrivateFileSize = 1 << 20;

std::string systemError() {
  return std::strerror(errno);
}

std::string parentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

PrivateReadStatus readPrivateFile(const std::string& path, std::string* contents,
                                  std::string* detail) {
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    if (errno == ENOENT)
      return PrivateReadStatus::missing;
    *detail = systemError();
    return PrivateReadStatus::failed;
  }
  struct stat info;
  if (::fstat(fd.get(), &info) != 0) {
    *detail = systemError();
    return PrivateReadStatus::failed;
  }
  if (!S_ISREG(info.st_mode)) {
    *detail = "not a regular file";
    return PrivateReadStatus::failed;
  }
  if ((info.st_mode & 077) != 0) {
    char mode[16];
    std::snprintf(mode, sizeof mode, "mode 0%03o", static_cast<unsigned>(info.st_mode & 0777));
    *detail = mode;
    return PrivateReadStatus::notPrivate;
  }
  if (static_cast<std::size_t>(info.st_size) > kMaxPrivateFileSize) {
    *detail = "larger than a token file can be";
    return PrivateReadStatus::failed;
  }
  contents->clear();
  char chunk[16384];
  for (;;) {
    ssize_t got = ::read(fd.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR)
      continue;
    if (got < 0) {
      *detail = systemError();
      return PrivateReadStatus::failed;
    }
    if (got == 0)
      return PrivateReadStatus::read;
    contents->append(chunk, static_cast<std::size_t>(got));
    if (contents->size() > kMaxPrivateFileSize) {
      *detail = "larger than a token file can be";
      return PrivateReadStatus::failed;
    }
  }
}

bool writePrivateFile(const std::string& path, std::string_view data, std::string* error) {
  std::string temporary = path + ".XXXXXX";
  int raw = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (raw < 0) {
    *error = systemError();
    return false;
  }
  Descriptor fd(raw);
  bool ok = ::fchmod(fd.get(), 0600) == 0;
  while (ok && !data.empty()) {
    ssize_t written = ::write(fd.get(), data.data(), data.size());
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0) {
      ok = false;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  ok = ok && ::fsync(fd.get()) == 0;
  ok = fd.close() && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    *error = systemError();
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename is durable only once the folder that records it is on disk.
  Descriptor folder(::open(parentOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0)
    ::fsync(folder.get());
  return true;
}

bool makePrivateDirectory(const std::string& path, std::string* error) {
  if (path.empty()) {
    *error = "no folder named";
    return false;
  }
  struct stat info;
  if (::stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode))
      return true;
    *error = path + " is not a folder";
    return false;
  }
  std::string parent = parentOf(path);
  if (parent != path && parent != "." && !makePrivateDirectory(parent, error))
    return false;
  // Another process may create it at the same moment: that is as good.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    *error = "cannot create " + path + ": " + systemError();
    return false;
  }
  return true;
}

}  // namespace quillet
