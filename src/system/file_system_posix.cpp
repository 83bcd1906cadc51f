#include "system/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "system/file_descriptor.h"

namespace quillet {
namespace {

std::string systemError(int error_number) {
  return std::strerror(error_number);
}

// Writes all of `data` to `fd`, going on after short writes and EINTR.
bool writeAll(int fd, std::string_view data, std::string* error) {
  while (!data.empty()) {
    ssize_t written = ::write(fd, data.data(), data.size());
    if (written < 0) {
      if (errno == EINTR)
        continue;
      *error = systemError(errno);
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

class PosixReadableFile final : public ReadableFile {
 public:
  explicit PosixReadableFile(int fd) : fd_(fd) {}
  ~PosixReadableFile() override { ::close(fd_); }
  PosixReadableFile(const PosixReadableFile&) = delete;
  PosixReadableFile& operator=(const PosixReadableFile&) = delete;

  std::ptrdiff_t read(char* buffer, std::size_t capacity, std::string* error) override {
    for (;;) {
      ssize_t got = ::read(fd_, buffer, capacity);
      if (got >= 0)
        return got;
      if (errno == EINTR)
        continue;
      *error = systemError(errno);
      return -1;
    }
  }

  bool rewind(std::string* error) override {
    if (::lseek(fd_, 0, SEEK_SET) == 0)
      return true;
    *error = systemError(errno);
    return false;
  }

 private:
  int fd_;
};

// As many symbolic links as the kernel itself follows in one name.
constexpr int kMostLinksInAName = 40;

FileInFolder folderOutcome(FileInFolder::Outcome outcome, std::string error = {}) {
  FileInFolder found;
  found.outcome = outcome;
  found.error = std::move(error);
  return found;
}

// What a failed open in the walk below means for the caller.
FileInFolder failedOpen(int error_number) {
  if (error_number == ENOENT || error_number == ENOTDIR)
    return folderOutcome(FileInFolder::Outcome::missing);
  return folderOutcome(FileInFolder::Outcome::unreadable, systemError(error_number));
}

// Appends the names of `path` (separated by "/") to `names`, empty ones included.
void splitNames(std::string_view path, std::deque<std::string>* names, bool atFront) {
  std::vector<std::string> split;
  for (;;) {
    std::size_t slash = path.find('/');
    split.emplace_back(path.substr(0, slash));
    if (slash == std::string_view::npos)
      break;
    path.remove_prefix(slash + 1);
  }
  if (atFront)
    names->insert(names->begin(), split.begin(), split.end());
  else
    names->insert(names->end(), split.begin(), split.end());
}

class PosixReplacementFile final : public WritableFile {
 public:
  PosixReplacementFile(int fd, std::string temporary, std::string target)
      : fd_(fd), temporary_(std::move(temporary)), target_(std::move(target)) {}
  ~PosixReplacementFile() override {
    if (fd_ >= 0)
      ::close(fd_);
    if (!committed_)
      ::unlink(temporary_.c_str());
  }
  PosixReplacementFile(const PosixReplacementFile&) = delete;
  PosixReplacementFile& operator=(const PosixReplacementFile&) = delete;

  bool write(std::string_view data, std::string* error) override {
    return fd_ >= 0 && writeAll(fd_, data, error);
  }

  bool commit(std::string* error) override {
    if (fd_ < 0)
      return false;
    bool ok = true;
    if (::fsync(fd_) != 0) {
      *error = systemError(errno);
      ok = false;
    }
    if (::close(fd_) != 0 && ok) {
      *error = systemError(errno);
      ok = false;
    }
    fd_ = -1;
    if (ok && ::rename(temporary_.c_str(), target_.c_str()) != 0) {
      *error = systemError(errno);
      ok = false;
    }
    committed_ = ok;
    return ok;
  }

 private:
  int fd_;
  std::string temporary_;
  std::string target_;
  bool committed_ = false;
};

class PosixFileSystem final : public FileSystem {
 public:
  FileStatus stat(const std::string& path) override {
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0)
      return {};
    return {true, S_ISDIR(info.st_mode), S_ISREG(info.st_mode),
            static_cast<std::uint64_t>(info.st_size), (info.st_mode & (S_IRGRP | S_IROTH)) != 0};
  }

  std::unique_ptr<ReadableFile> openForReading(const std::string& path,
                                               std::string* error) override {
    if (path.empty()) {
      *error = "empty file name";
      return nullptr;
    }
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      *error = systemError(errno);
      return nullptr;
    }
    // Reading a directory fails only at the first read on some systems: refuse it here.
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
      *error = systemError(EISDIR);
      ::close(fd);
      return nullptr;
    }
    return std::make_unique<PosixReadableFile>(fd);
  }

  // The name is walked one name at a time, each opened with O_NOFOLLOW relative to the folder
  // opened before it, so that no path is ever resolved twice: a link swapped in behind a check
  // is never followed. A link is read and its target walked in its place, with ".." taking back
  // one folder of those entered, never the starting folder.
  FileInFolder openInFolder(const std::string& folder, std::string_view relativePath) override {
    using Outcome = FileInFolder::Outcome;
    std::deque<std::string> pending;
    splitNames(relativePath, &pending, false);
    for (const std::string& name : pending) {
      if (name.empty() || name == "." || name == ".." ||
          name.find_first_of(std::string_view("\\\0", 2)) != std::string::npos) {
        return folderOutcome(Outcome::badName);
      }
    }
    std::vector<Descriptor> entered;
    int start = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (start < 0)
      return failedOpen(errno);
    entered.emplace_back(start);
    int links = 0;
    while (!pending.empty()) {
      std::string name = std::move(pending.front());
      pending.pop_front();
      if (name.empty() || name == ".")
        continue;  // only a link's target holds these
      if (name == "..") {
        if (entered.size() == 1)
          return folderOutcome(Outcome::leadsOut);
        entered.pop_back();
        continue;
      }
      const bool last = pending.empty();
      const int at = entered.back().get();
      // O_NONBLOCK: a FIFO must not hold the run up before it is found not to be a file.
      int fd = ::openat(
          at, name.c_str(),
          O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | (last ? O_NONBLOCK : O_DIRECTORY));
      if (fd >= 0) {
        entered.emplace_back(fd);
        continue;
      }
      int openError = errno;
      if (openError != ELOOP && openError != ENOTDIR)
        return failedOpen(openError);
      char target[PATH_MAX];
      ssize_t length = ::readlinkat(at, name.c_str(), target, sizeof target);
      if (length < 0)
        return failedOpen(openError);  // not a link: a file where a folder was looked for
      if (++links > kMostLinksInAName)
        return folderOutcome(Outcome::unreadable, systemError(ELOOP));
      if (length == 0 || target[0] == '/')
        return folderOutcome(Outcome::leadsOut);
      splitNames(std::string_view(target, static_cast<std::size_t>(length)), &pending, true);
    }
    if (entered.size() == 1)
      return folderOutcome(Outcome::notRegular);  // the name led back to the folder itself
    Descriptor file = std::move(entered.back());
    struct stat info;
    if (::fstat(file.get(), &info) != 0)
      return folderOutcome(Outcome::unreadable, systemError(errno));
    if (!S_ISREG(info.st_mode))
      return folderOutcome(Outcome::notRegular);
    int flags = ::fcntl(file.get(), F_GETFL);
    if (flags >= 0)
      ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK);
    FileInFolder found = folderOutcome(Outcome::opened);
    found.file = std::make_unique<PosixReadableFile>(file.release());
    found.size = static_cast<std::uint64_t>(info.st_size);
    return found;
  }

  std::unique_ptr<WritableFile> createReplacement(const std::string& path,
                                                  std::string* error) override {
    // A temporary file beside the target, renamed into place at commit: the old copy survives
    // any failure, and readers never see a half-written file.
    std::string temporary = path + ".XXXXXX";
    int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // created 0600
    if (fd < 0) {
      *error = systemError(errno);
      return nullptr;
    }
    return std::make_unique<PosixReplacementFile>(fd, std::move(temporary), path);
  }

  bool appendToFile(const std::string& path, std::string_view data, std::string* error) override {
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
      *error = systemError(errno);
      return false;
    }
    // One write(2) on an O_APPEND descriptor places the whole record at the end atomically with
    // respect to other appenders; a short write (full disk) is completed as far as possible.
    bool ok = writeAll(fd, data, error);
    if (::close(fd) != 0 && ok) {
      *error = systemError(errno);
      ok = false;
    }
    return ok;
  }

  std::string currentDirectory() override {
    std::string buffer(256, '\0');
    for (;;) {
      if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
        buffer.resize(std::strlen(buffer.c_str()));
        return buffer;
      }
      if (errno != ERANGE)
        return {};
      buffer.resize(buffer.size() * 2);
    }
  }
};

}  // namespace

std::unique_ptr<ReadableFile> adoptReadableFile(long long handle) {
  return std::make_unique<PosixReadableFile>(static_cast<int>(handle));
}

FileSystem& realFileSystem() {
  static PosixFileSystem file_system;
  return file_system;
}

bool isAbsolutePath(std::string_view path) {
  return !path.empty() && path.front() == '/';
}

std::string pathInDirectory(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || path.back() != '/')
    path += '/';
  return path.append(name);
}

std::string folderOfPath(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos)
    return {};
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

std::filesystem::path nativePath(const std::string& path) {
  return std::filesystem::path(path);
}

}  // namespace quillet
