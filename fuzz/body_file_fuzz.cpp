// The body-file reader on an in-memory file system, against the rule it implements: each CR LF
// pair becomes LF, a lone CR stays, the first 0x1A ends the text, and the text ends at its first
// zero byte. The file is read whole, however long, and however the system hands it over (in
// small pieces too); a read that breaks off gives no text, only the "Problem reading" line.
//
// The same bytes are also the file's name, as -textbody and -htmlbody give it (an options file's
// value may hold any byte), on a machine where that name is missing, a file, a file that cannot be
// opened or a directory: the "unable to find" warning exactly when the name is empty, too long or
// missing, the open-failure line and a reason when it cannot be opened, and the warning for
// standard error exactly when the body file was not found.
//
// Exists for: src/options/body_file.cpp
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

#include "field_check.h"
#include "options/body_file.h"
#include "system/line_end.h"
#include "system/memory_file_system.h"

using quillet::fuzz::check;

namespace {

std::string expectedText(const std::string& raw) {
  std::string text;
  for (std::size_t i = 0; i < raw.size() && raw[i] != '\x1a'; ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
      continue;
    text += raw[i];
  }
  return text.substr(0, text.find('\0'));
}

bool endsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

// A file read through a system that hands over at most `piece` bytes per read and, when
// `failAfter` is set, fails once that many bytes have been handed over, as a disk or a network
// share may.
class PiecewiseFile final : public quillet::ReadableFile {
 public:
  PiecewiseFile(std::unique_ptr<quillet::ReadableFile> file, std::size_t piece,
                std::optional<std::size_t> failAfter)
      : file_(std::move(file)), piece_(piece), failAfter_(failAfter) {}
  std::ptrdiff_t read(char* buffer, std::size_t capacity, std::string* error) override {
    std::size_t wanted = std::min(capacity, piece_);
    if (failAfter_) {
      if (delivered_ >= *failAfter_) {
        *error = "Input/output error";
        return -1;
      }
      wanted = std::min(wanted, *failAfter_ - delivered_);
    }
    std::ptrdiff_t got = file_->read(buffer, wanted, error);
    if (got > 0)
      delivered_ += static_cast<std::size_t>(got);
    return got;
  }
  bool rewind(std::string* error) override {
    delivered_ = 0;
    return file_->rewind(error);
  }

 private:
  std::unique_ptr<quillet::ReadableFile> file_;
  std::size_t piece_;
  std::optional<std::size_t> failAfter_;
  std::size_t delivered_ = 0;
};

class PiecewiseFileSystem final : public quillet::FileSystem {
 public:
  PiecewiseFileSystem(quillet::MemoryFileSystem& files, std::size_t piece,
                      std::optional<std::size_t> failAfter)
      : files_(files), piece_(piece), failAfter_(failAfter) {}
  quillet::FileStatus stat(const std::string& path) override { return files_.stat(path); }
  std::unique_ptr<quillet::ReadableFile> openForReading(const std::string& path,
                                                        std::string* error) override {
    std::unique_ptr<quillet::ReadableFile> file = files_.openForReading(path, error);
    if (!file)
      return nullptr;
    return std::make_unique<PiecewiseFile>(std::move(file), piece_, failAfter_);
  }
  quillet::FileInFolder openInFolder(const std::string& folder,
                                     std::string_view relativePath) override {
    return files_.openInFolder(folder, relativePath);
  }
  std::unique_ptr<quillet::WritableFile> createReplacement(const std::string& path,
                                                           std::string* error) override {
    return files_.createReplacement(path, error);
  }
  bool appendToFile(const std::string& path, std::string_view data, std::string* error) override {
    return files_.appendToFile(path, data, error);
  }
  std::string currentDirectory() override { return files_.currentDirectory(); }

 private:
  quillet::MemoryFileSystem& files_;
  std::size_t piece_;
  std::optional<std::size_t> failAfter_;
};

struct Load {
  bool result;
  std::string text;
  std::string out;
  std::string err;
};

Load load(const std::string& name, quillet::OptionSource source, quillet::FileSystem& fileSystem) {
  quillet::MailOptions options;
  options.bodyFile = name;
  options.bodyFromFile = true;
  options.bodyFileText = "left from before";
  std::ostringstream out;
  std::ostringstream err;
  const bool result = quillet::loadBodyFile(options, source, fileSystem, out, err);
  return {result, options.bodyFileText, out.str(), err.str()};
}

// The content `raw` as body.htm: read whole, in pieces, and with a read that breaks off.
void checkContent(const std::string& raw) {
  quillet::MemoryFileSystem files;
  files.addFile("body.htm", raw);
  const Load whole = load("body.htm", quillet::OptionSource::commandLine, files);
  check(whole.result && whole.err.empty());
  check(whole.text == expectedText(raw));
  // A message only when nothing could be read.
  const bool nothingRead = raw.empty() || raw[0] == '\x1a';
  check(whole.out == (nothingRead ? "Problem reading text body file body.htm\n" : ""));

  // Pieces of 3 bytes cut CR LF pairs apart; the text is the same.
  PiecewiseFileSystem inPieces(files, 3, std::nullopt);
  const Load pieces = load("body.htm", quillet::OptionSource::commandLine, inPieces);
  check(pieces.result == whole.result && pieces.text == whole.text && pieces.out == whole.out &&
        pieces.err == whole.err);

  // A body cut short is never sent as if it were whole.
  PiecewiseFileSystem breaksOff(files, 5, raw.size() / 2);
  const Load broken = load("body.htm", quillet::OptionSource::optionsFile, breaksOff);
  check(broken.result && broken.text.empty() && broken.err.empty());
  check(broken.out == "Problem reading text body file body.htm\n");
}

// The warning for standard error about the body file `name`, which was found or not.
void checkMissingWarning(const std::string& name, bool found, quillet::FileSystem& fileSystem) {
  quillet::MailOptions options;
  options.bodyFile = name;
  check(!quillet::missingBodyFileWarning(options, fileSystem));
  options.bodyFromFile = true;
  for (const char* bodyText : {"", "<p>the -body text</p>"}) {
    options.bodyText = bodyText;
    const std::optional<std::string> warning = quillet::missingBodyFileWarning(options, fileSystem);
    check(warning.has_value() == !found);
    if (!warning)
      continue;
    check(warning->starts_with("Warning: "));
    check(name.empty() || warning->find("[" + name + "]") != std::string::npos);
    check(options.bodyText.empty() ? endsWith(*warning, "; the message has an empty body")
                                   : warning->find("; the message has an empty body (the -body "
                                                   "text is not sent") != std::string::npos);
  }
}

// `name` as the body file's name, on a machine where it is missing, a file, a file that cannot
// be opened and a directory.
void checkName(const std::string& name) {
  // Names are looked up only when they could be opened on every system.
  const bool lookedUp = !name.empty() && name.size() <= quillet::kLongestBodyFileName;
  const std::string notFound = "\nWarning!! Unable to find mail body input file [" + name +
                               "].The mail body will be empty\n";
  enum class Kind { missing, file, locked, directory };
  for (Kind kind : {Kind::missing, Kind::file, Kind::locked, Kind::directory}) {
    quillet::MemoryFileSystem files;
    files.setCurrentDirectory("/work");
    if (kind == Kind::file)
      files.addFile(name, "<p>hi</p>\r\n");
    else if (kind == Kind::locked)
      files.addUnreadableFile(name, "<p>secret</p>");
    else if (kind == Kind::directory)
      files.addDirectory(name);
    const bool found = lookedUp && kind != Kind::missing;
    checkMissingWarning(name, found, files);
    for (quillet::OptionSource source :
         {quillet::OptionSource::commandLine, quillet::OptionSource::optionsFile}) {
      const Load loaded = load(name, source, files);
      if (!found) {
        check(loaded.result && loaded.text.empty() && loaded.out == notFound && loaded.err.empty());
      } else if (kind == Kind::file) {
        check(loaded.result && loaded.text == "<p>hi</p>\n" && loaded.out.empty() &&
              loaded.err.empty());
      } else {
        // Exists but cannot be opened: the run ends, saying why on standard error in one line
        // (the name's line breaks as spaces; standard output keeps the name as given).
        check(!loaded.result && loaded.text.empty());
        check(loaded.out == (source == quillet::OptionSource::optionsFile ? "Text body input file "
                                                                          : "Text body file ") +
                                name + " open failed\n");
        check(loaded.err.starts_with("cannot open the body file [" +
                                     quillet::foldedToOneLine(name) + "]: ") &&
              endsWith(loaded.err, "\n"));
        check(loaded.err.find_first_of("\r\n") == loaded.err.size() - 1);
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string raw(reinterpret_cast<const char*>(data), size);
  checkContent(raw);
  checkName(raw);
  return 0;
}
