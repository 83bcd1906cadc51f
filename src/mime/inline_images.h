// Pictures of an HTML body that every reader shows: the images an <img> takes from a file beside
// the body file, or from a data: URI inside it, go with the HTML as parts of their own, which the
// HTML names by "cid:" URLs (RFC 2387, RFC 2392). A file on the sender's disk is a broken picture
// for the reader, and the big webmail readers block data: images.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "system/file_system.h"

namespace quillet {

// One picture that goes as a part of its own.
struct InlineImage {
  std::string contentId;  // without its angle brackets; the HTML names it "cid:" + contentId
  std::string type;       // from the content: image/png, image/jpeg, image/gif or image/webp
  std::string fileName;   // UTF-8: the file's own name, or "imageN.png" and the like for data:
  std::string source;     // the reference as the document gave it, printable, for reasons
  std::unique_ptr<ReadableFile> content;  // open at its start; a file, or the decoded data
  std::uint64_t size = 0;
};

// The HTML to send and the pictures that go with it.
struct HtmlWithImages {
  std::string html;  // the document as given, but for the src values of the pictures embedded
  std::vector<InlineImage> images;    // each picture once, in the order the document names them
  std::vector<std::string> warnings;  // one line for each reference that stays as it is
};

// No more picture files than this are held open for one message, well below the descriptors a
// process has.
inline constexpr std::size_t kMostImageFiles = 256;

// Finds the <img> elements of `utf8Html` (untrusted) whose src names a picture to embed, and
// gives their pictures with the document that names them by cid:. Embedded are:
//  - a file named by a relative reference ("chart.png", "img/a%20b.jpg", "./x.gif?v=2") that lies
//    in `folder` (the body file's folder; empty: the working directory) or below it, opened with
//    FileSystem::openInFolder so that no link leads out;
//  - a data: URI in base64;
// and only when the content is PNG, JPEG, GIF or WebP by its signature. The same file or the same
// URI named twice goes once. A reference to anything else on the web (http:, https:, cid:,
// "//host",
// "#x") stays as it is, silently: nothing is fetched. Any other reference stays as it is with one
// warning line that names it and says why ("Warning: image [../x.png] stays as it is: it leads out
// of the body file's folder"): an absolute path or a file: URL, ".." that climbs out of the
// folder, a backslash, a link that leads out, a name that is no file, no picture or cannot be
// read, a data: URI that is not base64 or does not decode, a file past kMostImageFiles. The
// Content-IDs are "imageN." followed by `idSuffix` ("TOKEN@domain"), N counting from 1.
HtmlWithImages embedImages(std::string_view utf8Html, const std::string& folder,
                           std::string_view idSuffix, FileSystem& fileSystem);

}  // namespace quillet
