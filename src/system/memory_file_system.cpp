#include "system/memory_file_system.h"

#include <algorithm>
#include <cstring>

namespace quillet {
namespace {

class MemoryReadableFile final : public ReadableFile {
 public:
  explicit MemoryReadableFile(std::string contents) : contents_(std::move(contents)) {}
  std::ptrdiff_t read(char* buffer, std::size_t capacity, std::string*) override {
    std::size_t count = std::min(capacity, contents_.size() - offset_);
    std::memcpy(buffer, contents_.data() + offset_, count);
    offset_ += count;
    return static_cast<std::ptrdiff_t>(count);
  }
  bool rewind(std::string*) override {
    offset_ = 0;
    return true;
  }

 private:
  std::string contents_;
  std::size_t offset_ = 0;
};

}  // namespace

void MemoryFileSystem::addUnreadableFile(const std::string& path, std::string contents) {
  files_[path] = std::move(contents);
  unreadable_.insert(path);
}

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
  return {true, false, true, found->second.size()};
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
  if (unreadable_.count(path)) {
    *error = "Permission denied";
    return nullptr;
  }
  return std::make_unique<MemoryReadableFile>(found->second);
}

bool MemoryFileSystem::replaceFile(const std::string& path, std::string_view data,
                                   std::string* error) {
  if (unwritable_.count(path)) {
    *error = "Permission denied";
    return false;
  }
  files_[path] = std::string(data);
  return true;
}

bool MemoryFileSystem::appendToFile(const std::string& path, std::string_view data,
                                    std::string* error) {
  if (unwritable_.count(path)) {
    *error = "Permission denied";
    return false;
  }
  files_[path].append(data);
  return true;
}

}  // namespace quillet
