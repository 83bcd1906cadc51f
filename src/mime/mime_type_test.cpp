#include "mime/mime_type.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(MimeType, FromExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"notes.txt", "text/plain"},
      {"data.CSV", "text/csv"},
      {"page.html", "text/html"},
      {"report.pdf", "application/pdf"},
      {"a.tar.gz", "application/gzip"},
      {"bundle.zip", "application/zip"},
      {"pic.PNG", "image/png"},
      {"pic.jpg", "image/jpeg"},
      {"pic.jpeg", "image/jpeg"},
      {"anim.gif", "image/gif"},
      {"letter.doc", "application/msword"},
      {"letter.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
      {"sheet.xls", "application/vnd.ms-excel"},
      {"sheet.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
      {"deck.pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
      {"deck.ppt", "application/vnd.ms-powerpoint"},
      {"data.json", "application/json"},
      {"data.xml", "application/xml"},
      {"run.log", "text/plain"},
      {"message.eml", "message/rfc822"},
      {"program.exe", "application/octet-stream"},
      {"README", "application/octet-stream"},
      {".profile", "application/octet-stream"},
      {"trailing.", "application/octet-stream"},
      {"dir.d/file", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases)
    EXPECT_EQ(mimeTypeForFileName(name), type) << name;
}

}  // namespace
}  // namespace quillet
