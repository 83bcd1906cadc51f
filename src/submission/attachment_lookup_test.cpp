/*
 * Exercises lookUpAttachment against an in-memory file system whose working directory is
 * /home/ops/jobs. The found cases check the returned path and size together, while one
 * parameterized suite gathers the names that must come back as not found. For a size too large to
 * hold in memory, one test brings its own small file system that merely reports the number.
 */
#include "submission/attachment_lookup.h"

#include <gtest/gtest.h>

#include "system/memory_file_system.h"

namespace quillet {
namespace {

class AttachmentLookupTest : public testing::Test {
 protected:
  AttachmentLookupTest() { files.setCurrentDirectory("/home/ops/jobs"); }
  MemoryFileSystem files;
};

TEST_F(AttachmentLookupTest, RelativeNameIsCompletedFromTheWorkingDirectory) {
  // Registered under the relative and the completed name alike, so the test holds whichever form
  // the lookup measures or opens.
  files.addFile("totals.csv", std::string(2048, 'x'));
  files.addFile("/home/ops/jobs/totals.csv", std::string(2048, 'x'));
  AttachmentLookup lookup = lookUpAttachment("totals.csv", files);
  EXPECT_TRUE(lookup.found);
  EXPECT_EQ(lookup.path, "/home/ops/jobs/totals.csv");
  // The size is an optional, so this comparison also fails when no size was measured.
  EXPECT_EQ(lookup.size, 2048u);
}

TEST_F(AttachmentLookupTest, RelativeNameWithDirectoriesKeepsThem) {
  files.addFile("out/day 1.pdf", "abc");
  files.addFile("/home/ops/jobs/out/day 1.pdf", "abc");
  AttachmentLookup lookup = lookUpAttachment("out/day 1.pdf", files);
  EXPECT_TRUE(lookup.found);
  EXPECT_EQ(lookup.path, "/home/ops/jobs/out/day 1.pdf");
  EXPECT_EQ(lookup.size, 3u);
}

TEST_F(AttachmentLookupTest, AbsoluteNameIsKeptUnchanged) {
  files.addFile("/var/reports/totals.csv", "12345");
  AttachmentLookup lookup = lookUpAttachment("/var/reports/totals.csv", files);
  EXPECT_TRUE(lookup.found);
  EXPECT_EQ(lookup.path, "/var/reports/totals.csv");
  EXPECT_EQ(lookup.size, 5u);
}

TEST_F(AttachmentLookupTest, WorkingDirectoryAtTheRootGetsNoDoubleSlash) {
  // The root already ends in the separator, so joining directory, separator and name blindly would
  // give //a.txt.
  files.setCurrentDirectory("/");
  files.addFile("a.txt", "1");
  files.addFile("/a.txt", "1");
  EXPECT_EQ(lookUpAttachment("a.txt", files).path, "/a.txt");
}

TEST_F(AttachmentLookupTest, SizeAboveFourGigabytesIsNotWrapped) {
  // Measured through stat only: the content of a sparse stand-in is never read.
  class HugeFile final : public FileSystem {
   public:
    // 5,000,000,000 lies above 4,294,967,295, the largest 32-bit value; cut to 32 bits it would
    // come back as 705,032,704.
    FileStatus stat(const std::string&) override { return {true, false, true, 5'000'000'000ull}; }
    std::unique_ptr<ReadableFile> openForReading(const std::string& path,
                                                 std::string* error) override {
      return inner.openForReading(path, error);
    }
    FileInFolder openInFolder(const std::string&, std::string_view) override { return {}; }
    std::unique_ptr<WritableFile> createReplacement(const std::string&, std::string*) override {
      return nullptr;
    }
    bool appendToFile(const std::string&, std::string_view, std::string*) override { return false; }
    std::string currentDirectory() override { return "/d"; }
    MemoryFileSystem inner;
  } huge;
  // The file is empty but can be opened, so the size expected below can only come from stat.
  huge.inner.addFile("big.iso", "");
  AttachmentLookup lookup = lookUpAttachment("big.iso", huge);
  EXPECT_TRUE(lookup.found);
  EXPECT_EQ(lookup.size, 5'000'000'000ull);
}

struct MissingCase {
  const char* what;
  std::string name;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// MissingCase; without it a failing case is shown as raw bytes.
void PrintTo(const MissingCase& c, std::ostream* os) {
  *os << c.what;
}

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class AttachmentNotFound : public AttachmentLookupTest,
                           public testing::WithParamInterface<MissingCase> {};

TEST_P(AttachmentNotFound, CountsAsNotFound) {
  files.addDirectory("reports");
  files.addDirectory("/srv/reports");
  files.addUnreadableFile("secret.csv", "x");
  files.addUnreadableFile("/home/ops/jobs/secret.csv", "x");
  // This file exists, so its 260-character name can only be turned down for its length, one above
  // maxAttachmentNameLength.
  files.addFile(std::string(260, 'n'), "x");
  AttachmentLookup lookup = lookUpAttachment(GetParam().name, files);
  EXPECT_FALSE(lookup.found) << GetParam().what;
  EXPECT_FALSE(lookup.size.has_value());
}

INSTANTIATE_TEST_SUITE_P(Names, AttachmentNotFound,
                         testing::Values(MissingCase{"missing relative", "nothing.csv"},
                                         MissingCase{"missing absolute", "/nowhere/nothing.csv"},
                                         MissingCase{"relative directory", "reports"},
                                         MissingCase{"absolute directory", "/srv/reports"},
                                         MissingCase{"unreadable file", "secret.csv"},
                                         MissingCase{"name longer than 259 characters",
                                                     std::string(260, 'n')},
                                         MissingCase{"empty name", ""}));

// The limit is inclusive: 259 characters are still looked up, 260 are refused in the suite above.
TEST_F(AttachmentLookupTest, NameOf259CharactersIsStillLookedUp) {
  std::string name(259, 'n');
  files.addFile(name, "x");
  files.addFile("/home/ops/jobs/" + name, "x");
  EXPECT_TRUE(lookUpAttachment(name, files).found);
}

}  // namespace
}  // namespace quillet
