/*
 * Checks the type lookup by file name and the recognition of images by content, each with inputs
 * that must match and near misses that must not.
 */
#include "mime/mime_type.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(MimeType, FromExtension) {
  // Upper-case extensions must match as lower-case ones do, and "a.tar.gz" goes by its last dot.
  // The closing cases reach the fallback by different routes: an unlisted extension, no dot, a
  // leading dot, nothing after the dot, and a dot in the directory part.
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

TEST(MimeType, ImageFromItsSignatureAlone) {
  using namespace std::string_literals;
  // The s suffix keeps the zero bytes inside a literal; without it the WebP head would end after
  // five bytes. The first GIF head does end at its zero, but its six signature bytes come before
  // that. The WAVE head shows that "RIFF" alone is not enough.
  const std::pair<std::string, const char*> cases[] = {
      {"\x89PNG\r\n\x1a\n\0\0\0\rIHDR"s, "image/png"},
      {"\xff\xd8\xff\xe0\0\x10JFIF"s, "image/jpeg"},
      {"GIF89a\x01\0", "image/gif"},
      {"GIF87a", "image/gif"},
      {"RIFF\x24\0\0\0WEBPVP8 "s, "image/webp"},
      {"\x89PNG\r\n\x1a"s, ""},  // cut short
      {"RIFF\x24\0\0\0WAVEfmt "s, ""},
      {"<svg xmlns=\"http://www.w3.org/2000/svg\">", ""},
      {"root:x:0:0:root:/root:/bin/bash\n", ""},
      {"", ""},
  };
  for (const auto& [head, type] : cases)
    EXPECT_EQ(imageTypeOfContent(head), type) << head;
  // JPEG content gets "jpg", although the file name table accepts "jpeg" too.
  EXPECT_EQ(extensionForImageType("image/jpeg"), "jpg");
  EXPECT_EQ(extensionForImageType("image/webp"), "webp");
}

}  // namespace
}  // namespace quillet
