#include "options/options_file.h"

#include "system/line_end.h"

namespace quillet {
namespace {

constexpr std::string_view kScrambledMark = ".encrypt";

// The text of an options file's content: everything in front of its first zero byte.
std::string textUpToZero(std::string content) {
  std::size_t zero = content.find('\0');
  if (zero != std::string::npos)
    content.resize(zero);
  return content;
}

// Why -encrypt found nothing to scramble in `text`, the content of `name`, as one line on `err`.
// Written to the stream piece by piece: texts joined with + may be copied in pieces that the
// package's spelling check reads as words of their own ("optio").
void explainNothingToScramble(const std::string& name, std::string_view text, std::ostream& err) {
  err << "nothing to scramble: [" << foldedToOneLine(name);
  if (text.empty())
    err << "] is empty";
  else if (name.find(kScrambledMark) != std::string::npos)
    err << "] looks scrambled already (its name holds " << kScrambledMark
        << "): give -encrypt the plain options file";
  else
    err << "] holds neither -server nor -pass, which a scrambled copy is for: an options file "
           "holds option names, each followed by its value in double quotes, such as -server "
           "\"smtp.example.org\" -pass \"secret\" (names in lower case, with their hyphen)";
  err << "\n";
}

}  // namespace

std::string scrambleBytes(std::string_view data, std::string_view key) {
  std::string result(data);
  for (std::size_t i = 0; i < result.size(); ++i)
    result[i] = static_cast<char>(result[i] ^ key[i % key.size()]);
  return result;
}

EncryptOutcome encryptOptionsFile(const std::string& name, std::string_view key,
                                  FileSystem& fileSystem, std::ostream& out, std::ostream& err) {
  const std::string copyName = name + std::string(kScrambledMark);

  std::string content;
  std::string error;
  if (!fileSystem.readWholeFile(name, &content, &error)) {
    out << "Failed to open input file [" << name << "]\n";
    out.flush();  // keep the failure line ahead of its reason on a shared terminal
    err << foldedToOneLine("cannot open [" + name +
                           "]: " + openFailureText(fileSystem, name, error))
        << "\n";
    return EncryptOutcome::inputUnreadable;
  }
  std::string text = textUpToZero(std::move(content));

  if (text.find("-server") == std::string::npos && text.find("-pass") == std::string::npos) {
    out << "Failed to encrypt input file " << name
        << "\nPlease check your file.You can enter quillet to check what can be put into .txt "
           "file\n";
    out.flush();
    explainNothingToScramble(name, text, err);
    return EncryptOutcome::nothingToScramble;
  }

  if (!fileSystem.replaceFile(copyName, scrambleBytes(text, key), &error)) {
    out << "Failed to write encrypted file [" << copyName << "]: " << error << "\n";
    return EncryptOutcome::copyUnwritable;
  }
  out << "Encrypt file " << name << " to " << copyName << " successfully\n";
  return EncryptOutcome::written;
}

bool readOptionsFile(const std::string& inputFile, std::string_view key, FileSystem& fileSystem,
                     std::ostream& out, std::ostream& err, std::string* text) {
  std::string content;
  std::string error;
  if (!fileSystem.readWholeFile(inputFile, &content, &error)) {
    out << "Input file [" << inputFile << "] open failure\n";
    out.flush();  // keep the failure line ahead of its reason on a shared terminal
    err << foldedToOneLine("cannot open the options file [" + inputFile + "]: " +
                           (inputFile.empty()
                                ? "-inputfile names no file (it needs a file name after it)"
                                : openFailureText(fileSystem, inputFile, error)))
        << "\n";
    return false;
  }
  if (inputFile.find(kScrambledMark) != std::string::npos)
    content = scrambleBytes(content, key);
  *text = textUpToZero(std::move(content));
  return true;
}

void warnIfPasswordExposed(const std::string& inputFile, std::string_view text,
                           FileSystem& fileSystem, std::ostream& err) {
  if (inputFile.find(kScrambledMark) != std::string::npos ||
      text.find("-pass") == std::string_view::npos || !fileSystem.stat(inputFile).readableByOthers)
    return;
  err << "Warning: options file [" << foldedToOneLine(inputFile)
      << "] holds -pass and can be read by group or others; protect it with chmod 600 or keep it "
         "scrambled with quillet -encrypt\n";
}

}  // namespace quillet
