#include "system/file_system.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "system/scratch_directory.h"
#include "system/wide_text.h"
#include "system/windows_api.h"

namespace quillet {
namespace {

class WindowsFileSystemTest : public testing::Test {
 protected:
  std::string path(const std::string& name) const { return scratch.path(name); }
  std::string read(const std::string& name) {
    std::string contents;
    EXPECT_TRUE(files.readWholeFile(path(name), &contents, &error)) << error;
    return contents;
  }

  ScratchDirectory scratch;
  FileSystem& files = realFileSystem();
  std::string error;
};

// Names are UTF-8 in the program and UTF-16 on the disk: a name outside the ANSI code page must
// reach the same file both ways.
TEST_F(WindowsFileSystemTest, NamesOutsideTheCodePageFindTheirFiles) {
  const std::string name = "J\xC3\xB6rg \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x93\x8E.txt";
  ASSERT_TRUE(files.replaceFile(path(name), "contents", &error)) << error;
  FileStatus status = files.stat(path(name));
  EXPECT_TRUE(status.exists);
  EXPECT_TRUE(status.isRegularFile);
  EXPECT_EQ(status.size, 8u);
  EXPECT_EQ(read(name), "contents");
  // The same file as the system names it.
  DWORD attributes = GetFileAttributesW(widenedText(path(name)).c_str());
  EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES);
}

// Devices pass for files by their attributes: only an opened handle shows them, and nothing but a
// disk file may be read as a body or an attachment.
TEST_F(WindowsFileSystemTest, DevicesAreNoDiskFiles) {
  for (const char* device : {"NUL", "CON", "COM1", "nul", "CONIN$"}) {
    EXPECT_FALSE(files.stat(device).isRegularFile) << device;
    EXPECT_EQ(files.openForReading(device, &error), nullptr) << device;
  }
  EXPECT_EQ(files.createReplacement("NUL", &error), nullptr);
  EXPECT_EQ(files.openForReading(scratch.path(), &error), nullptr);
  EXPECT_EQ(error, "Is a directory");
  EXPECT_EQ(files.openForReading(path("missing.txt"), &error), nullptr);
  EXPECT_EQ(error, "No such file or directory");
}

TEST_F(WindowsFileSystemTest, ReplacementTakesThePlaceOfTheOldFileOnlyAtCommit) {
  ASSERT_TRUE(files.replaceFile(path("out.eml"), "old", &error)) << error;
  {
    std::unique_ptr<WritableFile> file = files.createReplacement(path("out.eml"), &error);
    ASSERT_TRUE(file) << error;
    ASSERT_TRUE(file->write("new text", &error));
    EXPECT_EQ(read("out.eml"), "old");
    ASSERT_TRUE(file->commit(&error)) << error;
  }
  EXPECT_EQ(read("out.eml"), "new text");
  {
    std::unique_ptr<WritableFile> dropped = files.createReplacement(path("out.eml"), &error);
    ASSERT_TRUE(dropped);
    ASSERT_TRUE(dropped->write("half", &error));
  }
  EXPECT_EQ(read("out.eml"), "new text");
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(widenedText(path("*")).c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  int entries = 0;
  do {
    if (found.cFileName != std::wstring(L".") && found.cFileName != std::wstring(L".."))
      ++entries;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  EXPECT_EQ(entries, 1);  // no temporary file left beside it
}

// Appends of several writers at once, as runs of a scheduled job that overlap: every record
// arrives whole and none is lost.
TEST_F(WindowsFileSystemTest, ParallelAppendsKeepEveryRecordWhole) {
  constexpr int kWriters = 8;
  constexpr int kRecords = 40;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      std::string record(3000, static_cast<char>('a' + w));
      record += "\r\n";
      std::string why;
      for (int i = 0; i < kRecords; ++i)
        EXPECT_TRUE(realFileSystem().appendToFile(path("log.txt"), record, &why)) << why;
    });
  }
  for (std::thread& writer : writers)
    writer.join();
  std::string log = read("log.txt");
  ASSERT_EQ(log.size(), static_cast<std::size_t>(kWriters * kRecords * 3002));
  for (std::size_t at = 0; at < log.size(); at += 3002) {
    EXPECT_EQ(log.find_first_not_of(log[at], at), at + 3000) << at;
    EXPECT_EQ(log.substr(at + 3000, 2), "\r\n");
  }
}

// Only what lies in the folder, by a name Windows takes for that file, is opened.
TEST_F(WindowsFileSystemTest, OpensInAFolderOnlyPlainNamesOfFilesInsideIt) {
  std::filesystem::create_directories(nativePath(path("report\\img")));
  ASSERT_TRUE(files.replaceFile(path("report\\img\\chart.png"), "chart", &error)) << error;
  ASSERT_TRUE(files.replaceFile(path("secret.png"), "secret", &error)) << error;
  const std::string folder = path("report");
  using Outcome = FileInFolder::Outcome;
  const std::pair<const char*, Outcome> cases[] = {
      {"img/chart.png", Outcome::opened},
      {"img/none.png", Outcome::missing},
      {"img", Outcome::notRegular},
      {"../secret.png", Outcome::badName},
      {"img\\chart.png", Outcome::badName},
      {"img/chart.png:hidden", Outcome::badName},
      {"img/chart.png.", Outcome::badName},
      {"img/chart.png ", Outcome::badName},
      {"CON", Outcome::badName},
      {"nul.png", Outcome::badName},
      {"img/COM1.txt", Outcome::badName},
      {"Lpt9", Outcome::badName},
      {"C:", Outcome::badName},
      {"", Outcome::badName},
  };
  for (const auto& [name, outcome] : cases) {
    FileInFolder found = files.openInFolder(folder, name);
    EXPECT_EQ(found.outcome, outcome) << name;
    EXPECT_EQ(found.file != nullptr, outcome == Outcome::opened) << name;
  }
  FileInFolder chart = files.openInFolder(folder, "img/chart.png");
  ASSERT_TRUE(chart.file);
  char buffer[8];
  EXPECT_EQ(chart.file->read(buffer, sizeof buffer, &error), 5);
  EXPECT_EQ(chart.size, 5u);
}

// A link that leads out is found out from the path of what was opened.
TEST_F(WindowsFileSystemTest, LinkOutOfTheFolderIsNotFollowed) {
  std::filesystem::create_directories(nativePath(path("report")));
  ASSERT_TRUE(files.replaceFile(path("secret.png"), "secret", &error)) << error;
  if (!CreateSymbolicLinkW(widenedText(path("report\\out.png")).c_str(),
                           widenedText(path("secret.png")).c_str(),
                           SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) {
    GTEST_SKIP() << "no symbolic links here: " << lastWindowsErrorText();
  }
  std::string contents;
  if (!files.readWholeFile(path("report\\out.png"), &contents, &error))
    GTEST_SKIP() << "the links made here do not lead anywhere (wine): " << error;
  EXPECT_EQ(files.openInFolder(path("report"), "out.png").outcome, FileInFolder::Outcome::leadsOut);
}

TEST(WindowsPathNames, AbsoluteNamesAndNamesInAFolder) {
  for (auto [path, absolute] : {std::pair{"C:\\x", true},
                                {"c:/x", true},
                                {"\\\\server\\share\\x", true},
                                {"\\x", true},
                                {"/x", true},
                                {"C:x", false},
                                {"x.txt", false},
                                {".\\x", false},
                                {"", false}}) {
    EXPECT_EQ(isAbsolutePath(path), absolute) << path;
  }
  EXPECT_EQ(pathInDirectory("C:\\work", "a.txt"), "C:\\work\\a.txt");
  EXPECT_EQ(pathInDirectory("C:\\", "a.txt"), "C:\\a.txt");
  EXPECT_EQ(pathInDirectory("/work", "a.txt"), "/work/a.txt");
  EXPECT_EQ(pathInDirectory("D:/data/", "a.txt"), "D:/data/a.txt");
  for (auto [path, folder] : {std::pair{"C:\\r\\body.html", "C:\\r"},
                              {"C:\\body.html", "C:\\"},
                              {"r/body.html", "r"},
                              {"\\body.html", "\\"},
                              {"body.html", ""}}) {
    EXPECT_EQ(folderOfPath(path), folder) << path;
  }
}

TEST(WindowsPathNames, WorkingDirectoryAsTheSystemHasIt) {
  std::string directory = realFileSystem().currentDirectory();
  ASSERT_FALSE(directory.empty());
  EXPECT_TRUE(isAbsolutePath(directory)) << directory;
  EXPECT_TRUE(directory.size() == 3 || directory.back() != '\\') << directory;
}

}  // namespace
}  // namespace quillet
