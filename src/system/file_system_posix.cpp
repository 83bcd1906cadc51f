#include "system/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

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

std::filesystem::path nativePath(const std::string& path) {
  return std::filesystem::path(path);
}

}  // namespace quillet
