/*
 * Runs the POSIX file system against real files, links and a FIFO in a temporary directory, so the
 * kernel's own answers are what is checked. The base fixture makes that directory and gives
 * helpers that look at the disk through the standard library, apart from the code under test. The
 * folder tests derive from it and add a tree of links around a file that lies outside the opened
 * folder. The last test works on path text and needs no fixture.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "system/file_system.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// A fresh directory of the machine's own, removed with everything in it afterwards.
class PosixFileSystemTest : public testing::Test {
 protected:
  PosixFileSystemTest() {
    // mkdtemp writes the chosen name over the X's, so it needs a writable string and not a
    // literal.
    std::string pattern = (fs::temp_directory_path() / "quillet-fs-XXXXXX").string();
    directory = ::mkdtemp(pattern.data());
  }
  // remove_all deletes symbolic links themselves without following them, so the looping and
  // outward links in the derived fixture are harmless here.
  ~PosixFileSystemTest() override { fs::remove_all(directory); }

  std::string path(const char* name) const { return (directory / name).string(); }
  // A file that cannot be opened reads as an empty string, so a comparison with expected non-empty
  // text also shows that the file exists.
  std::string read(const char* name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // Counts direct children, without going into subfolders. A leftover temporary would show up here
  // because it is created beside its target.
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
    // Both writes have gone to the temporary file by now; the target name still leads to the old
    // one.
    EXPECT_EQ(read("out.eml"), "old");
    ASSERT_TRUE(file->commit(&error)) << error;
  }
  EXPECT_EQ(read("out.eml"), "new text");
  EXPECT_EQ(entries(), 1u);  // no temporary file left beside it
  struct stat info;
  ASSERT_EQ(::stat(path("out.eml").c_str(), &info), 0);
  // The mode comes from the temporary file, which the rename puts in place of the old file along
  // with its permissions.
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
  // The inner block has ended, so the destructor has already unlinked the temporary; the target
  // name itself was never created.
  EXPECT_FALSE(fs::exists(path("new.txt")));
  EXPECT_EQ(entries(), 1u);
}

TEST_F(PosixFileSystemTest, ReplacementInAMissingDirectoryFailsWithTheReason) {
  // The temporary is made in the target's folder, so a missing folder already fails here and not
  // at commit.
  EXPECT_EQ(files.createReplacement(path("no-such-dir/out.eml"), &error), nullptr);
  EXPECT_EQ(error, "No such file or directory");
}

TEST_F(PosixFileSystemTest, StatTellsWhetherOthersMayRead) {
  std::ofstream(path("opts.txt")) << "-pass \"x\"";
  // The execute and write bits play no part: 0620 lets the group write but has neither read bit of
  // 0044, so it counts as not shared, while 0604 has the one for others.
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

// A folder with pictures, and around it what must not be reached from it.
class OpenInFolderTest : public PosixFileSystemTest {
 protected:
  OpenInFolderTest() {
    fs::create_directories(directory / "report/img/deep");
    std::ofstream(path("secret.png")) << "outside";
    std::ofstream(path("report/chart.png")) << "chart";
    std::ofstream(path("report/img/deep/photo.jpg")) << "photo";
    fs::create_symlink("chart.png", directory / "report/same.png");
    // A link's target counts from the folder that holds the link: from img, ".." goes back to
    // report, where chart.png is found.
    fs::create_symlink("../chart.png", directory / "report/img/up.png");
    fs::create_symlink("img/deep", directory / "report/pictures");
    fs::create_symlink("../secret.png", directory / "report/out.png");
    // Walked from report: img is entered, the first ".." returns to report, and the second would
    // go above the starting folder, which ends the walk.
    fs::create_symlink("img/../../secret.png", directory / "report/sneaky.png");
    // Its target lies inside the folder, yet it is refused because the walk judges an absolute
    // target by its leading slash alone.
    fs::create_symlink(path("report/chart.png"), directory / "report/absolute.png");
    fs::create_symlink("..", directory / "report/parent");
    fs::create_symlink("loop.png", directory / "report/loop.png");
    fs::create_symlink("nowhere.png", directory / "report/dangling.png");
    ::mkfifo(path("report/fifo.png").c_str(), 0600);
  }
  std::string folder() const { return path("report"); }
};

TEST_F(OpenInFolderTest, OpensWhatLiesInsideFollowingOnlyLinksThatStayInside) {
  using Outcome = FileInFolder::Outcome;
  // The FIFO case would hang if the last name were opened without O_NONBLOCK, since nobody writes
  // to it. "chart.png/x" is missing because a regular file stands where a folder is needed, and ""
  // splits into one empty name, which is a bad name.
  const std::tuple<const char*, Outcome, const char*> cases[] = {
      {"chart.png", Outcome::opened, "chart"},
      {"img/deep/photo.jpg", Outcome::opened, "photo"},
      {"same.png", Outcome::opened, "chart"},
      {"img/up.png", Outcome::opened, "chart"},
      {"pictures/photo.jpg", Outcome::opened, "photo"},
      {"out.png", Outcome::leadsOut, ""},
      {"sneaky.png", Outcome::leadsOut, ""},
      {"absolute.png", Outcome::leadsOut, ""},
      {"parent/secret.png", Outcome::leadsOut, ""},
      {"nothing.png", Outcome::missing, ""},
      {"dangling.png", Outcome::missing, ""},
      {"chart.png/x", Outcome::missing, ""},
      {"img", Outcome::notRegular, ""},
      {"fifo.png", Outcome::notRegular, ""},
      {"../secret.png", Outcome::badName, ""},
      {"img/./x.png", Outcome::badName, ""},
      {"img//x.png", Outcome::badName, ""},
      {"a\\b.png", Outcome::badName, ""},
      {"", Outcome::badName, ""},
  };
  for (const auto& [name, outcome, content] : cases) {
    FileInFolder found = files.openInFolder(folder(), name);
    EXPECT_EQ(found.outcome, outcome) << name;
    if (outcome != Outcome::opened) {
      EXPECT_EQ(found.file, nullptr) << name;
      continue;
    }
    ASSERT_NE(found.file, nullptr) << name;
    char buffer[16];
    std::ptrdiff_t got = found.file->read(buffer, sizeof buffer, &error);
    // A failed read returns -1; clamping it to 0 keeps it from becoming a huge length, and the
    // comparison then fails on an empty string.
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<std::ptrdiff_t>(got, 0))),
              content);
    EXPECT_EQ(found.size, std::string_view(content).size());
  }
  // The link puts its own name back in front of the walk each time, until the 41st link passes the
  // limit of 40 and the walk gives up with ELOOP's wording.
  FileInFolder loop = files.openInFolder(folder(), "loop.png");
  EXPECT_EQ(loop.outcome, FileInFolder::Outcome::unreadable);
  EXPECT_EQ(loop.error, "Too many levels of symbolic links");
  EXPECT_EQ(files.openInFolder(path("no-such-folder"), "chart.png").outcome,
            FileInFolder::Outcome::missing);
}

TEST_F(OpenInFolderTest, TheWorkingDirectoryWhenTheFolderIsEmpty) {
  std::string before = files.currentDirectory();
  ASSERT_EQ(::chdir(folder().c_str()), 0);
  FileInFolder found = files.openInFolder("", "img/up.png");
  FileInFolder out = files.openInFolder("", "out.png");
  // The working directory belongs to the whole process, so it is restored before the expectations
  // and before the fixture removes the folder.
  ASSERT_EQ(::chdir(before.c_str()), 0);
  EXPECT_EQ(found.outcome, FileInFolder::Outcome::opened);
  EXPECT_EQ(out.outcome, FileInFolder::Outcome::leadsOut);
}

TEST(PosixPathNames, AbsoluteNamesAndNamesInAFolder) {
  // A drive name is relative here, as a leading "/" is the sole test on this platform.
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
  // For "/body.html" the last slash is at index 0, so one character is kept; cutting before it
  // would give "", which means the working directory.
  for (auto [path, folder] : {std::pair{"/work/r/body.html", "/work/r"},
                              {"r/body.html", "r"},
                              {"body.html", ""},
                              {"/body.html", "/"}}) {
    EXPECT_EQ(folderOfPath(path), folder) << path;
  }
}

}  // namespace
}  // namespace quillet
