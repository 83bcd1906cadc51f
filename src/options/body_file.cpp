#include "options/body_file.h"

#include <memory>

#include "system/line_end.h"

namespace quillet {

std::string decodeBodyText(std::string_view raw, std::size_t* delivered) {
  std::string text;
  text.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    char byte = raw[i];
    if (byte == '\x1a')
      break;
    if (byte == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
      continue;  // the LF that follows is delivered in its place
    text.push_back(byte);
  }
  *delivered = text.size();
  std::size_t zero = text.find('\0');
  if (zero != std::string::npos)
    text.resize(zero);
  return text;
}

namespace {

bool bodyFileFound(const std::string& name, FileSystem& fileSystem) {
  return !name.empty() && name.size() <= kLongestBodyFileName && fileSystem.stat(name).exists;
}

}  // namespace

bool loadBodyFile(MailOptions& options, OptionSource source, FileSystem& fileSystem,
                  std::ostream& out, std::ostream& err) {
  const std::string& name = options.bodyFile;
  options.bodyFileText.clear();

  if (!bodyFileFound(name, fileSystem)) {
    out << "\nWarning!! Unable to find mail body input file [" << name
        << "].The mail body will be empty\n";
    return true;
  }

  std::string error;
  std::unique_ptr<ReadableFile> file = fileSystem.openForReading(name, &error);
  if (!file) {
    out << (source == OptionSource::optionsFile ? "Text body input file " : "Text body file ")
        << name << " open failed\n";
    out.flush();  // keep the failure line ahead of its reason on a shared terminal
    err << foldedToOneLine("cannot open the body file [" + name +
                           "]: " + openFailureText(fileSystem, name, error))
        << "\n";
    return false;
  }

  std::string raw;
  char chunk[65536];
  bool readFailed = false;
  for (;;) {
    std::ptrdiff_t got = file->read(chunk, sizeof chunk, &error);
    if (got < 0) {
      readFailed = true;
      break;
    }
    if (got == 0)
      break;
    raw.append(chunk, static_cast<std::size_t>(got));
  }

  std::size_t delivered = 0;
  std::string text = decodeBodyText(raw, &delivered);
  // A read that broke off is reported like one that gave nothing: a body cut short at an unknown
  // place must not be sent as if it were whole.
  if (readFailed || delivered == 0) {
    out << "Problem reading text body file " << name << "\n";
    return true;
  }
  options.bodyFileText = std::move(text);
  return true;
}

std::optional<std::string> missingBodyFileWarning(const MailOptions& options,
                                                  FileSystem& fileSystem) {
  const std::string& name = options.bodyFile;
  if (!options.bodyFromFile || bodyFileFound(name, fileSystem))
    return std::nullopt;
  std::string warning = "Warning: ";
  if (name.empty())
    warning += "-textbody or -htmlbody was given without a file name";
  else if (name.size() > kLongestBodyFileName)
    warning += "the body file name [" + name + "] is longer than " +
               std::to_string(kLongestBodyFileName) + " characters and counts as not found";
  else
    warning += "body file [" + name + "] not found" + lookedForIn(fileSystem, name);
  warning += "; the message has an empty body";
  if (!options.bodyText.empty())
    warning += " (the -body text is not sent when a body file is named, even a missing one)";
  return warning;
}

}  // namespace quillet
