#include "system/file_lock.h"

#include <gtest/gtest.h>

#include "system/scratch_directory.h"

namespace quillet {
namespace {

TEST(FileLock, OneHolderAtATime) {
  ScratchDirectory scratch;
  std::string path = scratch.path("token.json.lock");
  std::string error;
  FileLock first = FileLock::acquire(path, std::chrono::milliseconds(100), &error);
  ASSERT_TRUE(first.held()) << error;
  // Another holder (another open of the file, as another process would have) waits, then gives up.
  FileLock second = FileLock::acquire(path, std::chrono::milliseconds(50), &error);
  EXPECT_FALSE(second.held());
  EXPECT_EQ(error, "another run held the lock on " + path + " for too long");
  first.release();
  second = FileLock::acquire(path, std::chrono::milliseconds(50), &error);
  EXPECT_TRUE(second.held()) << error;
}

TEST(FileLock, ALockFileThatCannotBeOpenedSaysWhy) {
  std::string error;
  FileLock lock =
      FileLock::acquire("/nonexistent-folder/x.lock", std::chrono::milliseconds(10), &error);
  EXPECT_FALSE(lock.held());
  EXPECT_EQ(error,
            "cannot open the lock file /nonexistent-folder/x.lock: No such file or directory");
}

}  // namespace
}  // namespace quillet
