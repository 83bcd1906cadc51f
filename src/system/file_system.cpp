#include "system/file_system.h"

#include <algorithm>
#include <cstring>

namespace quillet {

namespace {

class BytesInMemory final : public ReadableFile {
 public:
  explicit BytesInMemory(std::string contents) : contents_(std::move(contents)) {}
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

std::unique_ptr<ReadableFile> readableBytes(std::string contents) {
  return std::make_unique<BytesInMemory>(std::move(contents));
}

bool FileSystem::readWholeFile(const std::string& path, std::string* contents, std::string* error) {
  std::unique_ptr<ReadableFile> file = openForReading(path, error);
  if (!file)
    return false;
  contents->clear();
  char chunk[65536];
  for (;;) {
    std::ptrdiff_t got = file->read(chunk, sizeof chunk, error);
    if (got < 0)
      return false;
    if (got == 0)
      return true;
    contents->append(chunk, static_cast<std::size_t>(got));
  }
}

std::string lookedForIn(FileSystem& fileSystem, const std::string& path) {
  if (path.empty() || isAbsolutePath(path) || fileSystem.stat(path).exists)
    return {};
  std::string directory = fileSystem.currentDirectory();
  return directory.empty() ? std::string() : " (looked for in " + directory + ")";
}

std::string openFailureText(FileSystem& fileSystem, const std::string& path,
                            const std::string& error) {
  if (path.empty())
    return "the file name is empty";
  return error + lookedForIn(fileSystem, path);
}

bool FileSystem::replaceFile(const std::string& path, std::string_view data, std::string* error) {
  std::unique_ptr<WritableFile> file = createReplacement(path, error);
  return file && file->write(data, error) && file->commit(error);
}

}  // namespace quillet
