#include "mime/inline_images.h"

#include <map>

#include "mime/address_list.h"
#include "mime/data_uri.h"
#include "mime/html_image_sources.h"
#include "mime/mime_type.h"
#include "mime/percent_escapes.h"

namespace quillet {

namespace {

// What a src value asks for.
struct Reference {
  enum class Kind { elsewhere, file, data, refused };
  Kind kind = Kind::elsewhere;
  std::string path;    // file: names separated by "/", no "", "." or ".."
  std::string reason;  // refused: why
};

Reference refused(std::string reason) {
  return {Reference::Kind::refused, {}, std::move(reason)};
}

constexpr const char* kOutsideFolder =
    "an absolute path; only files in the body file's folder or below it are embedded";

bool isAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The scheme of `url` in lower case ("http", "c" for "C:\x"), or empty for a relative reference.
std::string schemeOf(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !isAsciiLetter(url[0]) ||
      colon > url.find_first_of("/?#")) {
    return {};
  }
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
      return {};
    scheme += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return scheme;
}

// Reads `value` as a reader resolves a URL against a page that lies in the body file's folder.
Reference resolve(std::string_view value) {
  // A URL loses white space and controls at its ends, and tabs and line breaks inside.
  while (!value.empty() && static_cast<unsigned char>(value.front()) <= 0x20)
    value.remove_prefix(1);
  while (!value.empty() && static_cast<unsigned char>(value.back()) <= 0x20)
    value.remove_suffix(1);
  std::string url;
  for (char c : value) {
    if (c != '\t' && c != '\n' && c != '\r')
      url += c;
  }
  if (url.empty() || url[0] == '#')
    return {};  // the document itself
  if (isDataUri(url))
    return {Reference::Kind::data, {}, {}};
  if (url.find('\\') != std::string::npos)
    return refused("it holds a backslash; folders are separated by / in HTML");
  std::string scheme = schemeOf(url);
  if (scheme.size() == 1 || scheme == "file")
    return refused(kOutsideFolder);  // "C:\x.png", "C:/x.png", "file:///x.png"
  if (!scheme.empty() || url.starts_with("//"))
    return {};  // on the web: http:, https:, cid:, "//host/x.png"
  if (url[0] == '/')
    return refused(kOutsideFolder);

  std::string_view path(url);
  path = path.substr(0, path.find_first_of("?#"));
  std::vector<std::string> names;
  for (;;) {
    std::size_t slash = path.find('/');
    std::string name = percentDecoded(path.substr(0, slash));
    if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string::npos)
      return refused("not a plain file name");
    if (name == "..") {
      if (names.empty())
        return refused("it leads out of the body file's folder");
      names.pop_back();
    } else if (!name.empty() && name != ".") {
      names.push_back(std::move(name));
    }
    if (slash == std::string_view::npos)
      break;
    path.remove_prefix(slash + 1);
  }
  if (names.empty())
    return refused("not a regular file");
  Reference reference{Reference::Kind::file, {}, {}};
  for (const std::string& name : names)
    reference.path += (reference.path.empty() ? "" : "/") + name;
  return reference;
}

// The reference as a warning shows it: printable, and a long data: URI only by its start.
std::string shownReference(std::string_view value) {
  constexpr std::size_t kLongest = 80;
  if (value.size() <= kLongest)
    return printableText(value);
  return printableText(value.substr(0, 48)) + "...";
}

// Reads the first bytes of `file` for imageTypeOfContent and goes back to the start.
std::string_view pictureType(ReadableFile& file, std::string* error) {
  char head[kImageSignatureLength];
  std::size_t got = 0;
  while (got < sizeof head) {
    std::ptrdiff_t n = file.read(head + got, sizeof head - got, error);
    if (n < 0)
      return {};
    if (n == 0)
      break;
    got += static_cast<std::size_t>(n);
  }
  if (!file.rewind(error))
    return {};
  return imageTypeOfContent(std::string_view(head, got));
}

constexpr const char* kNoPicture = "not a PNG, JPEG, GIF or WebP image";

class Embedder {
 public:
  Embedder(const std::string& folder, std::string_view idSuffix, FileSystem& fileSystem)
      : folder_(folder), idSuffix_(idSuffix), fileSystem_(fileSystem) {}

  HtmlWithImages run(std::string_view html) {
    HtmlWithImages out;
    std::vector<ImageSource> replaced;
    std::vector<std::string> values;
    for (ImageSource& source : findImageSources(html)) {
      std::string why;
      std::size_t index = embed(source.value, &why);
      if (index != kNone) {
        replaced.push_back(std::move(source));
        values.push_back("cid:" + images_[index].contentId);
      } else if (!why.empty()) {
        out.warnings.push_back("Warning: image [" + shownReference(source.value) +
                               "] stays as it is: " + why);
      }
    }
    out.html = replaceImageSources(html, replaced, values);
    out.images = std::move(images_);
    return out;
  }

 private:
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);

  // The index of the part that shows `value`, added when it is new; kNone when the reference stays,
  // with why in `why` the first time it is met.
  std::size_t embed(const std::string& value, std::string* why) {
    auto seen = references_.find(value);
    if (seen != references_.end())
      return seen->second;
    std::size_t index = kNone;
    Reference reference = resolve(value);
    switch (reference.kind) {
      case Reference::Kind::elsewhere:
        break;
      case Reference::Kind::refused:
        *why = reference.reason;
        break;
      case Reference::Kind::data:
        index = fromData(value, why);
        break;
      case Reference::Kind::file: {
        // Spelt another way ("./a.png", "img/../a.png"), a file is still the same part.
        auto file = files_.find(reference.path);
        index = file != files_.end() ? file->second : fromFile(value, reference, why);
        files_.emplace(reference.path, index);
        break;
      }
    }
    references_.emplace(value, index);
    return index;
  }

  std::size_t fromData(const std::string& value, std::string* why) {
    std::string content;
    if (!decodeDataUri(value, &content, why))
      return kNone;
    std::string_view type = imageTypeOfContent(content.substr(0, kImageSignatureLength));
    if (type.empty()) {
      *why = kNoPicture;
      return kNone;
    }
    std::string name = "image" + std::to_string(images_.size() + 1) + "." +
                       std::string(extensionForImageType(type));
    std::uint64_t size = content.size();
    return add(type, std::move(name), value, readableBytes(std::move(content)), size);
  }

  std::size_t fromFile(const std::string& value, const Reference& reference, std::string* why) {
    if (filesOpen_ == kMostImageFiles) {
      *why = "more than " + std::to_string(kMostImageFiles) + " image files in one message";
      return kNone;
    }
    FileInFolder found = fileSystem_.openInFolder(folder_, reference.path);
    switch (found.outcome) {
      case FileInFolder::Outcome::opened:
        break;
      case FileInFolder::Outcome::missing:
        *why = "no such file in the body file's folder";
        return kNone;
      case FileInFolder::Outcome::leadsOut:
        *why = "a symbolic link leads out of the body file's folder";
        return kNone;
      case FileInFolder::Outcome::notRegular:
        *why = "not a regular file";
        return kNone;
      case FileInFolder::Outcome::badName:
        *why = "not a plain file name";
        return kNone;
      case FileInFolder::Outcome::unreadable:
        *why = "cannot be read: " + found.error;
        return kNone;
    }
    std::string error;
    std::string_view type = pictureType(*found.file, &error);
    if (!error.empty()) {
      *why = "cannot be read: " + error;
      return kNone;
    }
    if (type.empty()) {
      *why = kNoPicture;
      return kNone;
    }
    ++filesOpen_;
    std::string name = reference.path.substr(reference.path.rfind('/') + 1);
    return add(type, std::move(name), value, std::move(found.file), found.size);
  }

  std::size_t add(std::string_view type, std::string fileName, const std::string& value,
                  std::unique_ptr<ReadableFile> content, std::uint64_t size) {
    InlineImage& image = images_.emplace_back();
    image.contentId = "image" + std::to_string(images_.size()) + "." + std::string(idSuffix_);
    image.type = std::string(type);
    image.fileName = std::move(fileName);
    image.source = shownReference(value);
    image.content = std::move(content);
    image.size = size;
    return images_.size() - 1;
  }

  const std::string& folder_;
  std::string_view idSuffix_;
  FileSystem& fileSystem_;
  std::vector<InlineImage> images_;
  // The part of each reference met (kNone for one that stays), by its text and, for a file, by
  // its path inside the folder.
  std::map<std::string, std::size_t> references_;
  std::map<std::string, std::size_t> files_;
  std::size_t filesOpen_ = 0;
};

}  // namespace

HtmlWithImages embedImages(std::string_view utf8Html, const std::string& folder,
                           std::string_view idSuffix, FileSystem& fileSystem) {
  return Embedder(folder, idSuffix, fileSystem).run(utf8Html);
}

}  // namespace quillet
