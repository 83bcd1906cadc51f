/*
 * Implements the private file calls with POSIX modes: a file or folder counts as private when none
 * of the group and other bits (077) are set. Reading opens first and then judges the descriptor,
 * so the checks and the later reads concern the same file. Writing goes through a temporary file
 * and a rename, and ends with syncDirectory on the parent folder. Failures are reported as the
 * text of errno, which has to be taken before another call changes it.
 */
#include "system/private_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "system/file_descriptor.h"

namespace quillet {
namespace {

std::string systemError() {
  return std::strerror(errno);
}

// "mode 0640": how a file or folder is open to others.
std::string modeText(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "mode 0%03o", static_cast<unsigned>(mode & 0777));
  return text;
}

// "a/b" gives "a", "/a" gives "/" and a bare "a" gives ".", so the result can always be opened or
// compared as a folder name.
std::string parentOf(const std::string& path) {
  std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos)
    return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

PrivateReadStatus openPrivateFile(const std::string& path, std::unique_ptr<ReadableFile>* file,
                                  std::string* detail) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the S_ISREG
  // check then refuses; O_NOCTTY keeps a terminal from becoming the controlling one.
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
  // For 0640 the mask leaves 040, so the file is refused; 0600 and 0400 leave 0 and pass.
  if ((info.st_mode & 077) != 0) {
    *detail = modeText(info.st_mode);
    return PrivateReadStatus::notPrivate;
  }
  *file = adoptReadableFile(fd.release());
  return PrivateReadStatus::read;
}

bool writePrivateFile(const std::string& path, std::string_view data, std::string* error) {
  // The temporary file sits in the target's own folder because rename cannot cross file systems.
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
    // write may take fewer bytes than offered; the loop goes on with the rest until none is left.
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  ok = ok && ::fsync(fd.get()) == 0;
  // close stands first so that it runs even after a failure, and its own failure also stops the
  // rename.
  ok = fd.close() && ok;
  ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) {
    *error = systemError();
    ::unlink(temporary.c_str());
    return false;
  }
  // The rename is durable only once the folder that records it is on disk.
  syncDirectory(parentOf(path));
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
  // Parents are made from the top down: for "a/b/c" the calls recurse to "a", whose parent "."
  // ends the recursion, and then create "a", "a/b" and "a/b/c".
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

bool isPrivateDirectory(const std::string& path, std::string* detail) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    *detail = systemError();
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    *detail = "not a folder";
    return false;
  }
  if (info.st_uid != ::geteuid()) {
    *detail = "owned by another user";
    return false;
  }
  if ((info.st_mode & 077) != 0) {
    *detail = modeText(info.st_mode);
    return false;
  }
  return true;
}

bool listDirectory(const std::string& path, std::vector<std::string>* names, std::string* error) {
  DIR* folder = ::opendir(path.c_str());
  if (folder == nullptr) {
    *error = systemError();
    return false;
  }
  names->clear();
  // readdir returns null both at the end and on an error; only errno, cleared beforehand, tells
  // the two apart.
  errno = 0;
  while (const dirent* entry = ::readdir(folder)) {
    std::string name = entry->d_name;
    if (name != "." && name != "..")
      names->push_back(std::move(name));
  }
  bool ok = errno == 0;
  if (!ok)
    *error = systemError();
  ::closedir(folder);
  return ok;
}

bool removeFile(const std::string& path, std::string* error) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    *error = systemError();
    return false;
  }
  return true;
}

void syncDirectory(const std::string& path) {
  Descriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0)
    ::fsync(folder.get());
}

}  // namespace quillet
