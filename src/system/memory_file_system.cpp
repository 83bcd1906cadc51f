/*
 * Keeps file contents in one map keyed by the exact path string, and the marks that make a path
 * fail or look shared in separate sets. Each operation consults those sets when it is called, so a
 * mark may be set before or after the file is added, and replacing the contents does not clear it.
 * Written data takes two routes: an append changes the map at once, while a replacement gathers
 * its text and reaches the map only at commit.
 */
#include "system/memory_file_system.h"

#include <algorithm>
#include <cstring>
#include <functional>

namespace quillet {
namespace {

// Collects what is written and hands it over at commit.
class MemoryReplacementFile final : public WritableFile {
 public:
  explicit MemoryReplacementFile(std::function<void(std::string)> commit)
      : commit_(std::move(commit)) {}
  bool write(std::string_view data, std::string*) override {
    written_.append(data);
    return true;
  }
  bool commit(std::string*) override {
    // Until this call the map still holds the old contents, so a replacement dropped without a
    // commit changes nothing. The text is moved out, so one file serves one commit.
    commit_(std::move(written_));
    return true;
  }

 private:
  std::function<void(std::string)> commit_;
  std::string written_;
};

// Delivers the first half of its bytes, then fails.
class BreakingFile final : public ReadableFile {
 public:
  explicit BreakingFile(std::string contents) : contents_(std::move(contents)) {}
  std::ptrdiff_t read(char* buffer, std::size_t capacity, std::string* error) override {
    // Rounds down: of 5 bytes, 2 are delivered before the error, and a file of 0 or 1 byte fails
    // on its first read.
    const std::size_t good = contents_.size() / 2;
    if (position_ >= good) {
      *error = "Input/output error";
      return -1;
    }
    const std::size_t n = std::min(capacity, good - position_);
    std::memcpy(buffer, contents_.data() + position_, n);
    position_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  bool rewind(std::string*) override {
    position_ = 0;
    return true;
  }

 private:
  std::string contents_;
  std::size_t position_ = 0;
};

}  // namespace

void MemoryFileSystem::addUnreadableFile(const std::string& path, std::string contents) {
  files_[path] = std::move(contents);
  unreadable_.insert(path);
}

void MemoryFileSystem::addFileThatBreaksOff(const std::string& path, std::string contents) {
  files_[path] = std::move(contents);
  breakingOff_.insert(path);
}

// The pointer refers to the map's own string, so a later append or committed replacement shows
// through it.
const std::string* MemoryFileSystem::contents(const std::string& path) const {
  auto found = files_.find(path);
  return found == files_.end() ? nullptr : &found->second;
}

FileStatus MemoryFileSystem::stat(const std::string& path) {
  if (directories_.count(path))
    return {true, true, 0};
  auto found = files_.find(path);
  if (found == files_.end())
    return {};
  return {true, false, true, found->second.size(), sharedWithOthers_.count(path) > 0};
}

std::unique_ptr<ReadableFile> MemoryFileSystem::openForReading(const std::string& path,
                                                               std::string* error) {
  if (directories_.count(path)) {
    *error = "Is a directory";
    return nullptr;
  }
  auto found = files_.find(path);
  if (found == files_.end()) {
    *error = "No such file or directory";
    return nullptr;
  }
  // Tested before the breaking-off mark, so a path with both marks does not open at all.
  if (unreadable_.count(path)) {
    *error = "Permission denied";
    return nullptr;
  }
  if (breakingOff_.count(path))
    return std::make_unique<BreakingFile>(found->second);
  return readableBytes(found->second);
}

FileInFolder MemoryFileSystem::openInFolder(const std::string& folder,
                                            std::string_view relativePath) {
  FileInFolder found;
  std::string path =
      folder.empty() ? std::string(relativePath) : pathInDirectory(folder, relativePath);
  std::string error;
  found.file = openForReading(path, &error);
  if (found.file) {
    found.outcome = FileInFolder::Outcome::opened;
    // The full size, even for a file that will break off halfway through.
    found.size = files_[path].size();
  } else if (directories_.count(path)) {
    found.outcome = FileInFolder::Outcome::notRegular;
  } else if (unreadable_.count(path)) {
    found.outcome = FileInFolder::Outcome::unreadable;
    found.error = error;
  }
  return found;
}

std::unique_ptr<WritableFile> MemoryFileSystem::createReplacement(const std::string& path,
                                                                  std::string* error) {
  if (unwritable_.count(path)) {
    *error = "Permission denied";
    return nullptr;
  }
  // The callback keeps a plain pointer to this object, which must therefore outlive the commit.
  // Write failures are decided above, at creation.
  return std::make_unique<MemoryReplacementFile>(
      [this, path](std::string contents) { files_[path] = std::move(contents); });
}

bool MemoryFileSystem::appendToFile(const std::string& path, std::string_view data,
                                    std::string* error) {
  if (unwritable_.count(path)) {
    *error = "Permission denied";
    return false;
  }
  // Indexing creates an empty entry for an unknown path, so appending also creates the file.
  files_[path].append(data);
  return true;
}

}  // namespace quillet
