#include "system/file_system.h"

#include <algorithm>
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

// Whether `name` (one name of a path) is one that Windows takes as something else than the file
// it seems to name: a device ("CON", "nul.png", "COM1.txt": the extension does not help), a
// stream ("x.png:secret"), a name the system silently shortens ("x.png." and "x.png " open
// "x.png"), or one with a character no file name may hold.
bool isUnsafeWindowsName(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.back() == '.' || name.back() == ' ')
    return true;
  for (char c : name) {
    if (static_cast<unsigned char>(c) < 0x20 ||
        std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) {
      return true;
    }
  }
  std::string stem(name.substr(0, name.find('.')));
  while (!stem.empty() && stem.back() == ' ')
    stem.pop_back();
  std::transform(stem.begin(), stem.end(), stem.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  for (const char* device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (stem == device)
      return true;
  }
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) &&
         stem[3] >= '0' && stem[3] <= '9';
}

// The path by which the system knows the open `handle` now, after every link and junction.
std::wstring finalPath(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                             FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0)
      return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(length + 1);
  }
}

FileInFolder folderOutcome(FileInFolder::Outcome outcome, std::string error = {}) {
  FileInFolder found;
  found.outcome = outcome;
  found.error = std::move(error);
  return found;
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

  // Windows resolves a path in one go, links and junctions included, so the check comes after the
  // open: the path the system gives for the open file must lie below the one it gives for the
  // folder. What is checked is then what was opened, whatever changed on the way.
  FileInFolder openInFolder(const std::string& folder, std::string_view relativePath) override {
    using Outcome = FileInFolder::Outcome;
    std::string names(relativePath);
    for (std::size_t start = 0;;) {
      std::size_t slash = names.find('/', start);
      std::string_view name = std::string_view(names).substr(start, slash - start);
      if (isUnsafeWindowsName(name))
        return folderOutcome(Outcome::badName);
      if (slash == std::string::npos)
        break;
      names[slash] = '\\';
      start = slash + 1;
    }
    std::wstring base = widenedText(folder.empty() ? "." : folder);
    WindowsHandle directory(CreateFileW(base.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!directory.valid())
      return folderOutcome(Outcome::missing);
    std::wstring path = widenedText(pathInDirectory(folder.empty() ? "." : folder, names));
    WindowsHandle file(CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file.valid()) {
      DWORD code = GetLastError();
      if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
          code == ERROR_INVALID_NAME || code == ERROR_BAD_PATHNAME) {
        return folderOutcome(Outcome::missing);
      }
      DWORD attributes = GetFileAttributesW(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return folderOutcome(Outcome::notRegular);
      return folderOutcome(Outcome::unreadable, windowsErrorText(code));
    }
    std::wstring inside = finalPath(directory.get());
    std::wstring opened = finalPath(file.get());
    if (inside.empty() || opened.empty())
      return folderOutcome(Outcome::unreadable, lastWindowsErrorText());
    if (inside.back() != L'\\')
      inside += L'\\';
    if (!opened.starts_with(inside))
      return folderOutcome(Outcome::leadsOut);
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(file.get()) != FILE_TYPE_DISK ||
        !GetFileInformationByHandle(file.get(), &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return folderOutcome(Outcome::notRegular);
    }
    FileInFolder found = folderOutcome(Outcome::opened);
    found.size =
        (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    found.file = std::make_unique<WindowsReadableFile>(std::move(file));
    return found;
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

std::string folderOfPath(std::string_view path) {
  std::size_t separator = path.find_last_of("/\\");
  if (separator == std::string_view::npos)
    return {};
  // "C:\x" and "\x": the root keeps its separator.
  bool root = separator == 0 || (separator == 2 && path[1] == ':');
  return std::string(path.substr(0, root ? separator + 1 : separator));
}

std::filesystem::path nativePath(const std::string& path) {
  return std::filesystem::path(widenedText(path));
}

}  // namespace quillet
