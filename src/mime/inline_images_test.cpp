#include "mime/inline_images.h"

#include <gtest/gtest.h>

#include "system/memory_file_system.h"

namespace quillet {
namespace {

using namespace std::string_literals;

const std::string kPng = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR-the-rest-of-a-png"s;
const std::string kJpeg = "\xff\xd8\xff\xe0\0\x10JFIF-and-so-on"s;
// kPng as a data: URI, and a GIF.
const std::string kPngUri =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUi10aGUtcmVzdC1vZi1hLXBuZw==";
const std::string kGifUri = "data:image/gif;base64,R0lGODlhAQABAAAAACw=";

class InlineImagesTest : public ::testing::Test {
 protected:
  InlineImagesTest() {
    files.addFile("/r/chart.png", kPng);
    files.addFile("/r/img/photo.jpg", kJpeg);
    files.addFile("/r/notes.png", "these are notes, not a picture\n");
    files.addFile("/r/drawing.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>");
    files.addFile("/r/a b.png", kPng);
    files.addDirectory("/r/img");
    files.addUnreadableFile("/r/locked.png", kPng);
  }

  HtmlWithImages embed(const std::string& html) {
    return embedImages(html, "/r", "TOKEN@example.org", files);
  }

  static std::string contentOf(InlineImage& image) {
    std::string out, error;
    char buffer[7];  // small reads, to see that the content starts at its start
    for (std::ptrdiff_t n; (n = image.content->read(buffer, sizeof buffer, &error)) > 0;)
      out.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(out.size(), image.size);
    return out;
  }

  MemoryFileSystem files;
};

TEST_F(InlineImagesTest, EmbedsEachPictureOnceAndChangesOnlyTheirSources) {
  HtmlWithImages result = embed(
      "<p>Totals</p>\n<img src=\"chart.png\" alt=\"Chart\"> <img src='./img/photo.jpg'>"
      "<img src=\"img/../chart.png?v=2\"><img src=\"" +
      kPngUri + "\"><img src=\"" + kPngUri +
      "\"><img src=a%20b.png>"
      "<img src=\"https://example.org/logo.png\"><img src=\"cid:x@y\"><img src=\"//cdn/x.png\">"
      "<img src=\"#top\">\n");
  EXPECT_EQ(result.warnings, std::vector<std::string>{});
  EXPECT_EQ(result.html,
            "<p>Totals</p>\n<img src=\"cid:image1.TOKEN@example.org\" alt=\"Chart\"> "
            "<img src='cid:image2.TOKEN@example.org'><img src=\"cid:image1.TOKEN@example.org\">"
            "<img src=\"cid:image3.TOKEN@example.org\"><img src=\"cid:image3.TOKEN@example.org\">"
            "<img src=cid:image4.TOKEN@example.org>"
            "<img src=\"https://example.org/logo.png\"><img src=\"cid:x@y\">"
            "<img src=\"//cdn/x.png\"><img src=\"#top\">\n");
  ASSERT_EQ(result.images.size(), 4u);
  struct Expected {
    const char* type;
    const char* fileName;
    std::string content;
  };
  const Expected expected[] = {{"image/png", "chart.png", kPng},
                               {"image/jpeg", "photo.jpg", kJpeg},
                               {"image/png", "image3.png", kPng},
                               {"image/png", "a b.png", kPng}};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(result.images[i].contentId, "image" + std::to_string(i + 1) + ".TOKEN@example.org");
    EXPECT_EQ(result.images[i].type, expected[i].type);
    EXPECT_EQ(result.images[i].fileName, expected[i].fileName);
    EXPECT_EQ(contentOf(result.images[i]), expected[i].content) << i;
  }
}

struct RefusalCase {
  const char* name;
  std::string source;
  std::string why;
};

class InlineImagesRefusalTest : public InlineImagesTest,
                                public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(InlineImagesRefusalTest, StaysAsItIsWithOneWarning) {
  const std::string html =
      "<img src=\"" + GetParam().source + "\"><img src=\"" + GetParam().source + "\">";
  HtmlWithImages result = embed(html);
  EXPECT_EQ(result.html, html);
  EXPECT_TRUE(result.images.empty());
  // Named twice, said once.
  EXPECT_EQ(result.warnings, std::vector<std::string>{"Warning: image [" + GetParam().source +
                                                      "] stays as it is: " + GetParam().why});
}

INSTANTIATE_TEST_SUITE_P(
    References, InlineImagesRefusalTest,
    ::testing::Values(
        RefusalCase{"missing", "nothing.png", "no such file in the body file's folder"},
        RefusalCase{"climbs_out", "img/../../secret.png", "it leads out of the body file's folder"},
        RefusalCase{"escaped_climb", "%2e%2e/secret.png", "it leads out of the body file's folder"},
        RefusalCase{"absolute", "/etc/passwd",
                    "an absolute path; only files in the body file's folder or below it are "
                    "embedded"},
        RefusalCase{"file_url", "file:///r/chart.png",
                    "an absolute path; only files in the body file's folder or below it are "
                    "embedded"},
        RefusalCase{"drive", "C:/r/chart.png",
                    "an absolute path; only files in the body file's folder or below it are "
                    "embedded"},
        RefusalCase{"backslash", "img\\photo.jpg",
                    "it holds a backslash; folders are separated by / in HTML"},
        RefusalCase{"escaped_slash", "img%2Fphoto.jpg", "not a plain file name"},
        RefusalCase{"folder", "img/", "not a regular file"},
        RefusalCase{"text_named_png", "notes.png", "not a PNG, JPEG, GIF or WebP image"},
        RefusalCase{"svg", "drawing.svg", "not a PNG, JPEG, GIF or WebP image"},
        RefusalCase{"unreadable", "locked.png", "cannot be read: Permission denied"},
        RefusalCase{"data_not_base64", "data:image/svg+xml,%3Csvg%3E",
                    "a data: URI that is not base64"},
        RefusalCase{"data_broken", "data:image/png;base64,iVBO*w0K",
                    "a data: URI whose base64 does not decode"},
        RefusalCase{"data_not_a_picture",
                    "data:image/png;base64,PHN2Zz4=", "not a PNG, JPEG, GIF or WebP image"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InlineImagesTest, WarningShowsALongUriByItsStartAndControlsEscaped) {
  std::string uri = "data:text/plain;base64," + std::string(200, 'A');
  HtmlWithImages result = embed("<img src=\"" + uri + "\"><img src=\"a\x1b[2Jb.png\">");
  ASSERT_EQ(result.warnings.size(), 2u);
  EXPECT_EQ(result.warnings[0], "Warning: image [" + uri.substr(0, 48) +
                                    "...] stays as it is: not a PNG, JPEG, GIF or WebP image");
  EXPECT_EQ(result.warnings[1],
            "Warning: image [a\\x1B[2Jb.png] stays as it is: no such file in the body file's "
            "folder");
}

TEST_F(InlineImagesTest, HoldsNoMoreThanSoManyFilesOpen) {
  std::string html;
  for (std::size_t i = 0; i <= kMostImageFiles; ++i) {
    files.addFile("/r/p" + std::to_string(i) + ".png", kPng);
    html += "<img src=p" + std::to_string(i) + ".png>";
  }
  html += "<img src=\"" + kGifUri + "\">";
  HtmlWithImages result = embed(html);
  EXPECT_EQ(result.images.size(), kMostImageFiles + 1);  // the data: URI holds no file open
  EXPECT_EQ(result.warnings, std::vector<std::string>{
                                 "Warning: image [p256.png] stays as it is: more than 256 image "
                                 "files in one message"});
}

TEST_F(InlineImagesTest, WorkingDirectoryWhenTheBodyFileNamesNoFolder) {
  files.addFile("chart.png", kPng);
  HtmlWithImages result = embedImages("<img src=chart.png>", "", "T@x", files);
  ASSERT_EQ(result.images.size(), 1u);
  EXPECT_EQ(result.html, "<img src=cid:image1.T@x>");
}

}  // namespace
}  // namespace quillet
