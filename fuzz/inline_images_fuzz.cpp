// The pictures of an HTML body made inline parts: any bytes as the document, with a folder that
// holds a picture, a text file named like one and a subfolder. The document must come back
// unchanged outside the src values it rewrote, each rewritten src must name a part, every part
// must be a picture, and every warning must be one line.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "field_check.h"
#include "mime/html_image_sources.h"
#include "mime/inline_images.h"
#include "mime/mime_type.h"
#include "mime/text_charset.h"
#include "system/memory_file_system.h"

using quillet::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string html = quillet::toUtf8(raw.substr(0, raw.find('\0')));

  quillet::MemoryFileSystem files;
  files.addFile("/r/a.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
  files.addFile("/r/sub/b.gif", "GIF89a\x01\x00\x01\x00");
  files.addFile("/r/t.png", "not a picture");
  files.addDirectory("/r/sub");
  quillet::HtmlWithImages result = quillet::embedImages(html, "/r", "T@x", files);

  std::set<std::string> ids;
  for (quillet::InlineImage& image : result.images) {
    check(ids.insert("cid:" + image.contentId).second);
    char head[quillet::kImageSignatureLength];
    std::string error;
    std::ptrdiff_t got = image.content->read(head, sizeof head, &error);
    check(got > 0);
    check(quillet::imageTypeOfContent(std::string_view(head, static_cast<std::size_t>(got))) ==
          image.type);
  }
  for (const std::string& warning : result.warnings)
    check(warning.find_first_of("\r\n") == std::string::npos);

  // Tokenized again, the result has the same images; between their values it is the document.
  const std::vector<quillet::ImageSource> before = quillet::findImageSources(html);
  const std::vector<quillet::ImageSource> after = quillet::findImageSources(result.html);
  check(before.size() == after.size());
  std::size_t endBefore = 0;
  std::size_t endAfter = 0;
  std::set<std::string> named;
  for (std::size_t i = 0; i < before.size(); ++i) {
    check(html.compare(endBefore, before[i].begin - endBefore, result.html, endAfter,
                       after[i].begin - endAfter) == 0);
    if (after[i].value != before[i].value) {
      check(ids.count(after[i].value) == 1);
      named.insert(after[i].value);
    }
    endBefore = before[i].end;
    endAfter = after[i].end;
  }
  check(html.compare(endBefore, std::string::npos, result.html, endAfter) == 0);
  check(named.size() == ids.size());
  return 0;
}
