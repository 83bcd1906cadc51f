#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "system/file_system.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// A fresh directory of the machine's own, removed with everything in it afterwards.
class PosixFileSystemTest : public testing::Test {
 protected:
  PosixFileSystemTest() {
    std::string pattern = (fs::temp_directory_path() / "quillet-fs-XXXXXX").string();
    directory = ::mkdtemp(pattern.data());
  }
  ~PosixFileSystemTest() override { fs::remove_all(directory); }

  std::string path(const char* name) const { return (directory / name).string(); }
  std::string read(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(directory), {}));
  }

  fs::path directory;
  FileSystem& files = realFileSystem();
  std::string error;
};

TEST_F(PosixFileSystemTest, ReplacementTakesThePlaceOfTheOldFileOnlyAtCommit) {
  std::ofstream(path("out.eml")) << "old";
  {
    std::unique_ptr<WritableFile> file = files.createReplacement(path("out.eml"), &error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->write("new ", &error));
    ASSERT_TRUE(file->write("text", &error));
    EXPECT_EQ(read("out.eml"), "old");
    ASSERT_TRUE(file->commit(&error)) << error;
  }
  EXPECT_EQ(read("out.eml"), "new text");
  EXPECT_EQ(entries(), 1u);  // no temporary file left beside it
  struct stat info;
  ASSERT_EQ(::stat(path("out.eml").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PosixFileSystemTest, ReplacementDroppedWithoutCommitLeavesNothingBehind) {
  std::ofstream(path("keep.txt")) << "kept";
  {
    std::unique_ptr<WritableFile> file = files.createReplacement(path("keep.txt"), &error);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->write("half a message", &error));
  }
  EXPECT_EQ(read("keep.txt"), "kept");
  {
    std::unique_ptr<WritableFile> file = files.createReplacement(path("new.txt"), &error);
    ASSERT_TRUE(file);
  }
  EXPECT_FALSE(fs::exists(path("new.txt")));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(PosixFileSystemTest, ReplacementInAMissingDirectoryFailsWithTheReason) {
  EXPECT_EQ(files.createReplacement(path("no-such-dir/out.eml"), &error), nullptr);
  EXPECT_EQ(error, "No such file or directory");
}

TEST_F(PosixFileSystemTest, StatTellsWhetherOthersMayRead) {
  std::ofstream(path("opts.txt")) << "-pass \"x\"";
  for (auto [mode, shared] : {std::pair{0600, false},
                              {0640, true},
                              {0604, true},
                              {0620, false},
                              {0400, false},
                              {0644, true}}) {
    ASSERT_EQ(::chmod(path("opts.txt").c_str(), static_cast<mode_t>(mode)), 0);
    FileStatus status = files.stat(path("opts.txt"));
    EXPECT_TRUE(status.exists);
    EXPECT_EQ(status.readableByOthers, shared) << std::oct << mode;
  }
}

TEST(PosixPathNames, AbsoluteNamesAndNamesInAFolder) {
  for (auto [path, absolute] : {std::pair{"/tmp/x", true},
                                {"/", true},
                                {"x.txt", false},
                                {"./x", false},
                                {"", false},
                                {"C:\\x", false}}) {
    EXPECT_EQ(isAbsolutePath(path), absolute) << path;
  }
  EXPECT_EQ(pathInDirectory("/work", "a.txt"), "/work/a.txt");
  EXPECT_EQ(pathInDirectory("/work/", "a.txt"), "/work/a.txt");
  EXPECT_EQ(pathInDirectory("/", "a.txt"), "/a.txt");
}

}  // namespace
}  // namespace quillet
