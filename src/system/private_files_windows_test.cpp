/*
 * Exercises the private file calls against real Windows access lists in scratch folders. Files
 * written by writePrivateFile are judged through openToOthers and readPrivateFile, and
 * setAccessList opens one to others to provoke a refusal. Further tests cover paths that are
 * missing, folders or devices, and the creation of nested folders.
 */
#include "system/private_files.h"

#include <gtest/gtest.h>

#include "system/scratch_directory.h"
#include "system/wide_text.h"
#include "system/windows_api.h"
// sddl.h and aclapi.h need windows.h first.
#include <aclapi.h>
#include <sddl.h>

namespace quillet {
namespace {

// Gives `path` the access list written in SDDL, as a user's tools might.
bool setAccessList(const std::string& path, const wchar_t* sddl) {
  // The system allocates the descriptor, which must go back through LocalFree.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    return false;
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::wstring name = widenedText(path);
  // The PROTECTED flag blocks entries inherited from the parent folder, so the list holds just
  // what the SDDL names. The dacl points into the descriptor, which therefore is freed only after
  // this call.
  DWORD status = SetNamedSecurityInfoW(
      name.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
      nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  return status == ERROR_SUCCESS;
}

TEST(WindowsPrivateFiles, WrittenForTheOwnerAloneAndReadBack) {
  ScratchDirectory scratch;
  std::string path = scratch.path("token.json");
  std::string error;
  ASSERT_TRUE(writePrivateFile(path, "one", &error)) << error;
  // The second write must replace an existing file, which takes the MOVEFILE_REPLACE_EXISTING
  // path.
  ASSERT_TRUE(writePrivateFile(path, "two", &error)) << error;
  std::string contents;
  std::string detail;
  EXPECT_EQ(readPrivateFile(path, &contents, &detail), PrivateReadStatus::read) << detail;
  EXPECT_EQ(contents, "two");
  // READ_CONTROL alone is enough here, as only the access list is examined and not the data.
  WindowsHandle file(CreateFileW(widenedText(path).c_str(), READ_CONTROL, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file.valid());
  EXPECT_FALSE(openToOthers(file.get(), &detail)) << detail;
}

// What wine makes of access lists depends on the file system below it; a refusal to store one
// skips the test rather than pass it unseen.
TEST(WindowsPrivateFiles, AFileOthersMayReadIsRefusedUnread) {
  ScratchDirectory scratch;
  std::string path = scratch.path("token.json");
  std::string error;
  ASSERT_TRUE(writePrivateFile(path, "secret", &error)) << error;
  // The list grants full access to the owner (OW) and read access to Everyone (WD); the second
  // entry is what the reader must object to.
  if (!setAccessList(path, L"D:P(A;;FA;;;OW)(A;;FR;;;WD)"))
    GTEST_SKIP() << "this system keeps no access list on the file";
  std::string contents;
  std::string detail;
  EXPECT_EQ(readPrivateFile(path, &contents, &detail), PrivateReadStatus::notPrivate);
  EXPECT_EQ(detail, "Everyone may read it");
  // The string is still empty because the refusal comes before readPrivateFile touches it.
  EXPECT_EQ(contents, "");
}

TEST(WindowsPrivateFiles, MissingAndUnusableFiles) {
  ScratchDirectory scratch;
  std::string contents;
  std::string detail;
  EXPECT_EQ(readPrivateFile(scratch.path("none"), &contents, &detail), PrivateReadStatus::missing);
  // With no name given, scratch.path() is the folder itself, which must be reported as failed and
  // not as missing.
  EXPECT_EQ(readPrivateFile(scratch.path(), &contents, &detail), PrivateReadStatus::failed);
  EXPECT_EQ(detail, "not a regular file");
  // A device must not be read as a token file.
  EXPECT_EQ(readPrivateFile("NUL", &contents, &detail), PrivateReadStatus::failed);
  EXPECT_EQ(detail, "not a regular file");
}

TEST(WindowsPrivateFiles, FoldersAreCreatedWithTheirParentsForTheOwner) {
  ScratchDirectory scratch;
  // The mixed separators check that parentOf splits at both kinds: the parents are "a\b" and then
  // "a" inside the scratch folder.
  std::string path = scratch.path("a\\b/quillet");
  std::string error;
  EXPECT_TRUE(makePrivateDirectory(path, &error)) << error;
  EXPECT_TRUE(makePrivateDirectory(path, &error));
  DWORD attributes = GetFileAttributesW(widenedText(path).c_str());
  EXPECT_NE(attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  std::string file = scratch.path("file");
  ASSERT_TRUE(writePrivateFile(file, "x", &error));
  // The path exists but is a file, so the call must fail and leave it alone.
  EXPECT_FALSE(makePrivateDirectory(file, &error));
  EXPECT_EQ(error, file + " is not a folder");
}

}  // namespace
}  // namespace quillet
