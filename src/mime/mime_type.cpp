/*
 * Finds media types in two independent ways: from a file name's extension by binary search in a
 * sorted table, and from the leading bytes of content by comparing them with a short list of image
 * signatures. The same signature list maps an image type back to an extension. All the tables are
 * compile-time constants, so nothing changes between calls.
 */
#include "mime/mime_type.h"

#include <algorithm>
#include <array>
#include <utility>

namespace quillet {

namespace {

// Sorted by extension, for binary search.
constexpr std::array<std::pair<std::string_view, std::string_view>, 57> kTypes{{
    {"7z", "application/x-7z-compressed"},
    {"avi", "video/x-msvideo"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eml", "message/rfc822"},
    {"epub", "application/epub+zip"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"heic", "image/heic"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/vnd.microsoft.icon"},
    {"ics", "text/calendar"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"log", "text/plain"},
    {"m4a", "audio/mp4"},
    {"md", "text/markdown"},
    {"mkv", "video/x-matroska"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"msg", "application/vnd.ms-outlook"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"ogg", "audio/ogg"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tgz", "application/gzip"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"tsv", "text/tab-separated-values"},
    {"txt", "text/plain"},
    {"vcf", "text/vcard"},
    {"wav", "audio/wav"},
    {"webp", "image/webp"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "application/xml"},
    {"xz", "application/x-xz"},
    {"yaml", "application/yaml"},
    {"zip", "application/zip"},
}};

// Stops the build when an entry is added out of order; std::lower_bound would otherwise miss
// entries that are present.
static_assert(std::is_sorted(kTypes.begin(), kTypes.end()));

}  // namespace

std::string mimeTypeForFileName(std::string_view fileName) {
  std::size_t dot = fileName.rfind('.');
  std::size_t slash = fileName.find_last_of("/\\");
  // The last dot must lie beyond the first character of the last path component. In "dir.d/file"
  // the dot (3) comes before the slash (5), and in "dir/.profile" it directly follows it (4 = 3 +
  // 1), so neither has an extension.
  if (dot == std::string_view::npos || dot == 0 ||
      (slash != std::string_view::npos && dot <= slash + 1)) {
    return "application/octet-stream";
  }
  std::string extension(fileName.substr(dot + 1));
  // The table's keys are lower case. Folding just A-Z by hand keeps the result independent of the
  // locale and leaves UTF-8 bytes alone.
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  auto found =
      std::lower_bound(kTypes.begin(), kTypes.end(), extension,
                       [](const auto& entry, const std::string& key) { return entry.first < key; });
  // lower_bound gives the first key not less than the extension, which need not be equal: "exe"
  // lands on "flac". The empty extension of "trailing." lands on "7z" and is refused here too.
  if (found == kTypes.end() || found->first != extension)
    return "application/octet-stream";
  return std::string(found->second);
}

namespace {

// One format's mark: `bytes` must stand at `offset` from the start of the content.
struct ImageSignature {
  std::string_view type;
  std::string_view extension;
  std::size_t offset;
  std::string_view bytes;
};

// The magic numbers of the formats every mail reader shows: PNG (its 8-byte signature), JPEG (SOI
// and the first marker's 0xFF), GIF (both versions) and WebP (a RIFF container of form "WEBP").
constexpr std::array<ImageSignature, 5> kImageSignatures{{
    {"image/png", "png", 0, std::string_view("\x89PNG\r\n\x1a\n", 8)},
    {"image/jpeg", "jpg", 0, std::string_view("\xff\xd8\xff", 3)},
    {"image/gif", "gif", 0, "GIF87a"},
    {"image/gif", "gif", 0, "GIF89a"},
    {"image/webp", "webp", 8, "WEBP"},
}};

}  // namespace

std::string_view imageTypeOfContent(std::string_view head) {
  for (const ImageSignature& signature : kImageSignatures) {
    // The size test must come first, because substr throws when the offset is past the end. A head
    // that ends inside the signature simply fails starts_with. For WebP, bytes 0-3 must be "RIFF"
    // and 8-11 "WEBP", while the four between them are not looked at. Any new entry with a nonzero
    // offset would have to meet the RIFF condition as well.
    if (head.size() >= signature.offset &&
        head.substr(signature.offset).starts_with(signature.bytes) &&
        (signature.offset == 0 || head.starts_with("RIFF"))) {
      // The view refers to a string literal, so it stays valid after `head` is gone.
      return signature.type;
    }
  }
  return {};
}

// Returns the first match, so the two GIF entries must agree on the extension. A type outside the
// table, the empty one included, gives "bin".
std::string_view extensionForImageType(std::string_view type) {
  for (const ImageSignature& signature : kImageSignatures) {
    if (signature.type == type)
      return signature.extension;
  }
  return "bin";
}

}  // namespace quillet
