/*
 * Exercises the private file calls against real modes in a scratch folder that each test makes for
 * itself. Files are written with writePrivateFile, opened up with chmod where a test needs it, and
 * read back through readPrivateFile, so the mode rules are tested from both sides. Unusual paths,
 * such as a folder or a FIFO, have to end in a status and not in a hang.
 */
#include "system/private_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "system/scratch_directory.h"

namespace quillet {
namespace {

// The mask 07777 keeps the set-id and sticky bits too, so a match with 0600 shows that they are
// clear. A failed stat gives 0, which matches none of the expected modes.
unsigned modeOf(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(PrivateFiles, WrittenForTheOwnerAloneWhateverTheUmask) {
  ScratchDirectory scratch;
  std::string path = scratch.path("token.json");
  // With a umask of 0 the system removes no bits, so the 0600 must come from writePrivateFile
  // itself.
  mode_t old = ::umask(0);
  std::string error;
  EXPECT_TRUE(writePrivateFile(path, "one", &error)) << error;
  ::chmod(path.c_str(), 0644);  // replacing a file others could read makes it private again
  EXPECT_TRUE(writePrivateFile(path, "two", &error)) << error;
  ::umask(old);
  EXPECT_EQ(modeOf(path), 0600u);
  std::string contents;
  std::string detail;
  EXPECT_EQ(readPrivateFile(path, &contents, &detail), PrivateReadStatus::read);
  EXPECT_EQ(contents, "two");
  // Nothing but the file itself is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(scratch.path()), {}), 1);
}

TEST(PrivateFiles, AFileOthersMayReadOrWriteIsRefusedUnread) {
  ScratchDirectory scratch;
  std::string path = scratch.path("token.json");
  std::string error;
  ASSERT_TRUE(writePrivateFile(path, "secret", &error));
  // Each mode adds a single bit to 0600: group read, other read, group write, other write. One
  // such bit must be enough for a refusal.
  for (unsigned mode : {0640u, 0604u, 0620u, 0602u}) {
    ::chmod(path.c_str(), mode);
    std::string contents;
    std::string detail;
    EXPECT_EQ(readPrivateFile(path, &contents, &detail), PrivateReadStatus::notPrivate);
    char expected[16];
    // %o prints 0640u as 640, so the 0 in the format completes "mode 0640".
    std::snprintf(expected, sizeof expected, "mode 0%o", mode);
    EXPECT_EQ(detail, expected);
    EXPECT_EQ(contents, "");
  }
}

TEST(PrivateFiles, MissingAndUnusableFiles) {
  ScratchDirectory scratch;
  std::string contents;
  std::string detail;
  EXPECT_EQ(readPrivateFile(scratch.path("none"), &contents, &detail), PrivateReadStatus::missing);
  ::mkdir(scratch.path("folder").c_str(), 0700);
  EXPECT_EQ(readPrivateFile(scratch.path("folder"), &contents, &detail), PrivateReadStatus::failed);
  // A FIFO must not block the reader.
  ::mkfifo(scratch.path("fifo").c_str(), 0600);
  EXPECT_EQ(readPrivateFile(scratch.path("fifo"), &contents, &detail), PrivateReadStatus::failed);
  EXPECT_EQ(detail, "not a regular file");
}

TEST(PrivateFiles, FoldersAreCreatedWithTheirParentsForTheOwner) {
  ScratchDirectory scratch;
  // Neither "a" nor "a/b" exists yet, so one call has to create three folders.
  std::string path = scratch.path("a/b/quillet");
  std::string error;
  EXPECT_TRUE(makePrivateDirectory(path, &error)) << error;
  EXPECT_EQ(modeOf(path), 0700u);
  EXPECT_EQ(modeOf(scratch.path("a")), 0700u);
  // A second call finds the folder and succeeds without creating anything.
  EXPECT_TRUE(makePrivateDirectory(path, &error));
  std::string file = scratch.path("file");
  ASSERT_TRUE(writePrivateFile(file, "x", &error));
  EXPECT_FALSE(makePrivateDirectory(file, &error));
  EXPECT_EQ(error, file + " is not a folder");
}

}  // namespace
}  // namespace quillet
