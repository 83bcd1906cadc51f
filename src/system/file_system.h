// The program's only way to the disk. Everything that reads an options, body or attachment file,
// writes the scrambled copy or appends to the log goes through FileSystem, so that the logic
// around files can be tested with an in-memory stand-in (see tests of the options and report
// code) and the real one stays a thin layer over the system's calls (POSIX, or the Windows API in
// file_system_windows.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quillet {

// What the system says of a name (stat(2), or its attributes, handle type and access list on
// Windows). `exists` is false when nothing of that name exists (or the name
// cannot be looked up at all, e.g. a component is not a directory); the other fields are then
// meaningless.
struct FileStatus {
  bool exists = false;
  bool isDirectory = false;
  bool isRegularFile = false;  // not a directory, FIFO, socket or device
  std::uint64_t size = 0;
  bool readableByOthers = false;  // users other than the owner may read it (group or others)
};

// An open file read from start to end. Owned by whoever opened it; closed on destruction.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;
  // Reads up to `capacity` bytes into `buffer`. Returns the number read, 0 at the end of the
  // file, or -1 on a read error (then `error` holds the system's wording).
  virtual std::ptrdiff_t read(char* buffer, std::size_t capacity, std::string* error) = 0;
  // Goes back to the start of the file, so that it can be read again. Returns false when it
  // cannot, with the system's wording in `error`.
  virtual bool rewind(std::string* error) = 0;
};

// A ReadableFile over `contents` held in memory: what is already read (a picture decoded from the
// document) sent the way a file is.
std::unique_ptr<ReadableFile> readableBytes(std::string contents);

// What FileSystem::openInFolder found.
struct FileInFolder {
  enum class Outcome {
    opened,      // `file` is open on a regular file inside the folder, `size` bytes long
    missing,     // nothing of that name (or the folder itself is missing)
    leadsOut,    // a symbolic link (a reparse point on Windows) leads out of the folder
    notRegular,  // a directory, FIFO, socket or device
    badName,     // a name this system cannot take safely (on Windows: a device name such as
                 // CON or NUL, a stream "x:y", a name ending in a dot or space)
    unreadable,  // it exists but cannot be opened or looked at; `error` says why
  };
  Outcome outcome = Outcome::missing;
  std::unique_ptr<ReadableFile> file;
  std::uint64_t size = 0;
  std::string error;  // the system's wording, with `unreadable`
};

// A file being written in place of whatever has its name. The written bytes become the file's
// content only at commit(): until then an earlier file of that name stays as it was, and one
// destroyed without commit() leaves nothing behind. Owned by whoever created it.
class WritableFile {
 public:
  virtual ~WritableFile() = default;
  // Appends `data`. False with the system's wording in `error` when it cannot be written.
  virtual bool write(std::string_view data, std::string* error) = 0;
  // Makes everything written so far the file's content, completely on disk. False with `error`
  // when that fails; the earlier file (if any) is then left as it was. Call it at most once.
  virtual bool commit(std::string* error) = 0;
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Looks `path` up without opening it (a relative name is taken from the working directory).
  virtual FileStatus stat(const std::string& path) = 0;

  // Opens `path` for reading. Returns null when it cannot be opened (missing, a directory, no
  // access), with the system's wording in `error`.
  virtual std::unique_ptr<ReadableFile> openForReading(const std::string& path,
                                                       std::string* error) = 0;

  // Opens the file that `relativePath` names inside `folder` (empty: the working directory) or in
  // a folder below it, for content that only that folder may give. `relativePath` (untrusted) is
  // made of names separated by "/"; empty names, "." and ".." are refused as badName, and so is a
  // backslash or a NUL. No symbolic link is followed out of the folder, whatever happens to the
  // folder while it is looked at: what is opened is what was checked. A link that stays inside is
  // followed; an absolute link counts as leading out. Owned by the caller.
  virtual FileInFolder openInFolder(const std::string& folder, std::string_view relativePath) = 0;

  // Reads the whole file into `contents`, byte for byte. Returns false when the file cannot be
  // opened or read, with the reason in `error`; `contents` is then unspecified.
  virtual bool readWholeFile(const std::string& path, std::string* contents, std::string* error);

  // Starts a new file that will replace `path` at commit(), readable and writable by its owner
  // only. Returns null when it cannot be created, with the reason in `error`.
  virtual std::unique_ptr<WritableFile> createReplacement(const std::string& path,
                                                          std::string* error) = 0;

  // Replaces `path` with exactly `data` through createReplacement. Returns false (and `path` is
  // left as it was) when the file cannot be created or written, with the reason in `error`.
  bool replaceFile(const std::string& path, std::string_view data, std::string* error);

  // Appends `data` to `path` (created when missing) with a single write, so that records that
  // several processes append at the same time never interleave. Returns false on any failure.
  virtual bool appendToFile(const std::string& path, std::string_view data, std::string* error) = 0;

  // The absolute path of the working directory, without a trailing slash (except for "/").
  virtual std::string currentDirectory() = 0;
};

// For the platform files of this folder: a ReadableFile that owns `handle`, a file the platform has
// opened for reading (a descriptor; a HANDLE on Windows), and closes it when destroyed.
std::unique_ptr<ReadableFile> adoptReadableFile(long long handle);

// For a relative name of which nothing exists: " (looked for in FOLDER)", the working directory.
// A scheduled job often runs in another folder than the one its author tried it in. Empty for
// any other name.
std::string lookedForIn(FileSystem& fileSystem, const std::string& path);

// Why `path` could not be opened, for a person: the system's `error` followed by lookedForIn. An
// empty name is said to be one.
std::string openFailureText(FileSystem& fileSystem, const std::string& path,
                            const std::string& error);

// The file system of the machine the program runs on. On Windows it reads and writes only disk
// files: a device name (CON, NUL, COM1), a pipe or a console is refused as not a regular file.
FileSystem& realFileSystem();

// File names are UTF-8 text everywhere in the program; these rules of the platform's names are
// plain text work, with no look at the disk.

// Whether `path` names its file without the working directory: a name that starts with "/" here;
// on Windows also one with a drive ("C:\", "C:/") or a share ("\\server\share").
bool isAbsolutePath(std::string_view path);

// The name of `name` inside the folder `directory`, with one separator between them: none is added
// after a folder name that already ends in one. The separator is the one the folder's name uses,
// else the platform's ("/", or "\" on Windows).
std::string pathInDirectory(std::string_view directory, std::string_view name);

// The folder that holds the file `path` names, as text: "" for a bare name (the working
// directory), "/" for "/x" (a drive's root such as "C:\" on Windows), otherwise `path` before
// its last separator.
std::string folderOfPath(std::string_view path);

// `path` as the standard library's path, for code that opens a file through a stream.
std::filesystem::path nativePath(const std::string& path);

}  // namespace quillet
