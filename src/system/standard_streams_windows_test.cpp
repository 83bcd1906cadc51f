#include "system/standard_streams.h"

#include <gtest/gtest.h>

#include <string>

#include "system/file_system.h"
#include "system/scratch_directory.h"
#include "system/wide_text.h"
#include "system/windows_api.h"

namespace quillet {
namespace {

// Standard output redirected to a file, as a scheduled task's output is: UTF-8 bytes with CR LF,
// and a message that already has CR LF keeps its bytes. The stream takes the handle it finds at
// its first use, so this test hands it a file before anything else writes to it.
TEST(WindowsStandardStreams, RedirectedOutputIsUtf8WithCrLf) {
  ScratchDirectory scratch;
  std::string path = scratch.path("out.txt");
  HANDLE file = CreateFileW(widenedText(path).c_str(), GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE saved = GetStdHandle(STD_OUTPUT_HANDLE);
  SetStdHandle(STD_OUTPUT_HANDLE, file);
  std::ostream& out = standardOutput();
  SetStdHandle(STD_OUTPUT_HANDLE, saved);
  out << "From: [J\xC3\xB6rg] \nto: [a@example.org]\n\n";
  out << "Subject: x\r\nMIME-Version: 1.0\r\n";
  out << std::string(20000, 'x') << "\xE2\x82\xAC\n";  // past the buffer, a character at its end
  out.flush();
  ASSERT_TRUE(out);
  std::string written;
  std::string error;
  ASSERT_TRUE(realFileSystem().readWholeFile(path, &written, &error)) << error;
  EXPECT_EQ(written,
            "From: [J\xC3\xB6rg] \r\nto: [a@example.org]\r\n\r\n"
            "Subject: x\r\nMIME-Version: 1.0\r\n" +
                std::string(20000, 'x') + "\xE2\x82\xAC\r\n");
}

}  // namespace
}  // namespace quillet
