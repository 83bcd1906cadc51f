// A FileSystem held in memory, for tests of the code that reads and writes files. Paths are plain
// keys: no directories beyond those added with addDirectory, no permissions beyond the files
// marked unreadable, which exist but cannot be opened.
#pragma once

#include <map>
#include <set>
#include <string>

#include "system/file_system.h"

namespace quillet {

class MemoryFileSystem final : public FileSystem {
 public:
  void addFile(const std::string& path, std::string contents) {
    files_[path] = std::move(contents);
  }
  void addDirectory(const std::string& path) { directories_.insert(path); }
  void addUnreadableFile(const std::string& path, std::string contents = {});
  // Adds a file that opens, but whose reads fail ("Input/output error") once the first half of
  // `contents` has been read, as on a disk that fails while the file is being sent.
  void addFileThatBreaksOff(const std::string& path, std::string contents);
  // Makes stat() report `path` as readable by users other than its owner.
  void shareWithOthers(const std::string& path) { sharedWithOthers_.insert(path); }
  // Makes createReplacement and appendToFile fail for `path`.
  void failWritesTo(const std::string& path) { unwritable_.insert(path); }
  void setCurrentDirectory(std::string directory) { currentDirectory_ = std::move(directory); }

  // The content of `path`, or nullptr when it holds no file.
  const std::string* contents(const std::string& path) const;

  FileStatus stat(const std::string& path) override;
  std::unique_ptr<ReadableFile> openForReading(const std::string& path,
                                               std::string* error) override;
  // The file pathInDirectory(folder, relativePath) (relativePath alone for the working directory);
  // no links, so nothing leads out.
  FileInFolder openInFolder(const std::string& folder, std::string_view relativePath) override;
  std::unique_ptr<WritableFile> createReplacement(const std::string& path,
                                                  std::string* error) override;
  bool appendToFile(const std::string& path, std::string_view data, std::string* error) override;
  std::string currentDirectory() override { return currentDirectory_; }

 private:
  std::map<std::string, std::string> files_;
  std::set<std::string> directories_;
  std::set<std::string> unreadable_;
  std::set<std::string> breakingOff_;
  std::set<std::string> unwritable_;
  std::set<std::string> sharedWithOthers_;
  std::string currentDirectory_ = "/work";
};

}  // namespace quillet
