#include "system/file_system.h"

namespace quillet {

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
