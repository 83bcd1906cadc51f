#include "system/file_system.h"

#include <random>

#include "system/wide_text.h"
#include "system/windows_api.h"

namespace quillet {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

bool writeAll(HANDLE file, std::string_view data, std::string* error) {
  while (!data.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1 << 24));
    if (!WriteFile(file, data.data(), chunk, &written, nullptr)) {
      *error = lastWindowsErrorText();
      return false;
    }
    data.remove_prefix(written);
  }
  return true;
}

class WindowsReadableFile final : public ReadableFile {
 public:
  explicit WindowsReadableFile(WindowsHandle file) : file_(std::move(file)) {}

  std::ptrdiff_t read(char* buffer, std::size_t capacity, std::string* error) override {
    DWORD got = 0;
    DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(capacity, 1 << 24));
    if (!ReadFile(file_.get(), buffer, wanted, &got, nullptr)) {
      *error = lastWindowsErrorText();
      return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
  }

  bool rewind(std::string* error) override {
    LARGE_INTEGER start{};
    if (SetFilePointerEx(file_.get(), start, nullptr, FILE_BEGIN))
      return true;
    *error = lastWindowsErrorText();
    return false;
  }

 private:
  WindowsHandle file_;
};

class WindowsReplacementFile final : public WritableFile {
 public:
  WindowsReplacementFile(WindowsHandle file, std::wstring temporary, std::wstring target)
      : file_(std::move(file)), temporary_(std::move(temporary)), target_(std::move(target)) {}
  ~WindowsReplacementFile() override {
    file_.close();
    if (!committed_)
      DeleteFileW(temporary_.c_str());
  }

  bool write(std::string_view data, std::string* error) override {
    return file_.valid() && writeAll(file_.get(), data, error);
  }

  bool commit(std::string* error) override {
    if (!file_.valid())
      return false;
    bool ok = true;
    if (!FlushFileBuffers(file_.get())) {
      *error = lastWindowsErrorText();
      ok = false;
    }
    if (!file_.close() && ok) {
      *error = lastWindowsErrorText();
      ok = false;
    }
    if (ok && !MoveFileExW(temporary_.c_str(), target_.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      *error = lastWindowsErrorText();
      ok = false;
    }
    committed_ = ok;
    return ok;
  }

 private:
  WindowsHandle file_;
  std::wstring temporary_;
  std::wstring target_;
  bool committed_ = false;
};

// Holds a byte-range lock over the whole of a file while it lives.
class WholeFileLock {
 public:
  explicit WholeFileLock(HANDLE file) : file_(file) {
    OVERLAPPED at{};
    held_ = LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &at) != 0;
  }
  ~WholeFileLock() {
    if (held_) {
      OVERLAPPED at{};
      UnlockFileEx(file_, 0, MAXDWORD, MAXDWORD, &at);
    }
  }
  WholeFileLock(const WholeFileLock&) = delete;
  WholeFileLock& operator=(const WholeFileLock&) = delete;
  bool held() const { return held_; }

 private:
  HANDLE file_;
  bool held_ = false;
};

std::wstring randomSuffix() {
  static std::random_device random;
  wchar_t text[24];
  swprintf(text, std::size(text), L".%08x%08x", random(), random());
  return text;
}

class WindowsFileSystem final : public FileSystem {
 public:
  FileStatus stat(const std::string& path) override {
    if (path.empty())
      return {};
    std::wstring name = widenedText(path);
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &attributes))
      return {};
    FileStatus status;
    status.exists = true;
    status.isDirectory = (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    status.size =
        (static_cast<std::uint64_t>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
    // Device names (CON, NUL, COM1) pass for files by their attributes: only an open handle
    // shows what the name is.
    WindowsHandle file(CreateFileW(name.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll,
                                   nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (file.valid()) {
      status.isRegularFile = !status.isDirectory && GetFileType(file.get()) == FILE_TYPE_DISK;
      status.readableByOthers = status.isRegularFile && openToOthers(file.get(), nullptr);
    } else {
      status.isRegularFile =
          !status.isDirectory && (attributes.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) == 0;
    }
    return status;
  }

  std::unique_ptr<ReadableFile> openForReading(const std::string& path,
                                               std::string* error) override {
    if (path.empty()) {
      *error = "empty file name";
      return nullptr;
    }
    std::wstring name = widenedText(path);
    DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      *error = "Is a directory";
      return nullptr;
    }
    WindowsHandle file(CreateFileW(name.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
      *error = lastWindowsErrorText();
      return nullptr;
    }
    // A console, a pipe or a device would block or never end: only a disk file has contents.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) {
      *error = "not a disk file";
      return nullptr;
    }
    return std::make_unique<WindowsReadableFile>(std::move(file));
  }

  std::unique_ptr<WritableFile> createReplacement(const std::string& path,
                                                  std::string* error) override {
    // A temporary file beside the target, moved into place at commit: the old copy survives any
    // failure, and readers never see a half-written file.
    OwnerOnlySecurity security;
    if (!security.valid(error))
      return nullptr;
    std::wstring target = widenedText(path);
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::wstring temporary = target + randomSuffix();
      WindowsHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, security.attributes(),
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
      if (file.valid() && GetFileType(file.get()) != FILE_TYPE_DISK) {
        // A device name ("CON", "NUL", and "CON.x" before Windows 11) opens the device.
        *error = "not a disk file";
        return nullptr;
      }
      if (file.valid())
        return std::make_unique<WindowsReplacementFile>(std::move(file), std::move(temporary),
                                                        std::move(target));
      if (GetLastError() != ERROR_FILE_EXISTS) {
        *error = lastWindowsErrorText();
        return nullptr;
      }
    }
    *error = "cannot find a free temporary name";
    return nullptr;
  }

  bool appendToFile(const std::string& path, std::string_view data, std::string* error) override {
    WindowsHandle file(CreateFileW(widenedText(path).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) {
      *error = lastWindowsErrorText();
      return false;
    }
    // Windows has no atomic append between processes: every writer takes the lock over the whole
    // file, then writes its record at the end, so that records never interleave or overwrite each
    // other.
    WholeFileLock lock(file.get());
    if (!lock.held()) {
      *error = lastWindowsErrorText();
      return false;
    }
    LARGE_INTEGER none{};
    if (!SetFilePointerEx(file.get(), none, nullptr, FILE_END)) {
      *error = lastWindowsErrorText();
      return false;
    }
    return writeAll(file.get(), data, error);
  }

  std::string currentDirectory() override {
    DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0)
      return {};
    std::wstring buffer(size, L'\0');
    DWORD length = GetCurrentDirectoryW(size, buffer.data());
    if (length == 0 || length >= size)
      return {};
    buffer.resize(length);
    // "C:\" keeps its separator; any other folder goes without.
    if (buffer.size() > 3 && (buffer.back() == L'\\' || buffer.back() == L'/'))
      buffer.pop_back();
    return narrowedText(buffer);
  }
};

bool isSeparator(char c) {
  return c == '\\' || c == '/';
}

}  // namespace

std::unique_ptr<ReadableFile> adoptReadableFile(long long handle) {
  return std::make_unique<WindowsReadableFile>(
      WindowsHandle(reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle))));
}

FileSystem& realFileSystem() {
  static WindowsFileSystem file_system;
  return file_system;
}

bool isAbsolutePath(std::string_view path) {
  if (!path.empty() && isSeparator(path.front()))
    return true;  // "\\server\share\x", or "\x" on the working directory's drive
  bool drive = path.size() >= 3 &&
               ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'));
  return drive && path[1] == ':' && isSeparator(path[2]);
}

std::string pathInDirectory(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || !isSeparator(path.back())) {
    bool slashes = directory.find('/') != std::string_view::npos &&
                   directory.find('\\') == std::string_view::npos;
    path += slashes ? '/' : '\\';
  }
  return path.append(name);
}

std::filesystem::path nativePath(const std::string& path) {
  return std::filesystem::path(widenedText(path));
}

}  // namespace quillet
