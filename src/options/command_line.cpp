#include "options/command_line.h"

#include "options/option_table.h"

namespace quillet {

void locateInputFile(std::span<const std::string> args, MailOptions& options) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].find("-inputfile") != std::string::npos) {
      options.inputFileGiven = true;
      options.inputFile = i + 1 < args.size() ? args[i + 1] : std::string();
      return;
    }
  }
}

bool applyCommandLine(std::span<const std::string> args, MailOptions& options,
                      FileSystem& fileSystem, std::ostream& out) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    std::optional<OptionField> field = matchOption(args[i]);
    if (!field)
      continue;
    std::string value = i + 1 < args.size() ? args[i + 1] : std::string();
    if (!applyOption(*field, std::move(value), options, OptionSource::commandLine, fileSystem, out))
      return false;
  }
  return true;
}

}  // namespace quillet
