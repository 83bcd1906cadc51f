#include "options/command_line.h"

namespace quillet {
namespace {

constexpr std::string_view kInputFileName = "-inputfile";

}  // namespace

void locateInputFile(std::span<const std::string> args, MailOptions& options) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].find(kInputFileName) != std::string::npos) {
      options.inputFileGiven = true;
      options.inputFile = i + 1 < args.size() ? args[i + 1] : std::string();
      return;
    }
  }
}

std::vector<OptionAssignment> commandLineAssignments(std::span<const std::string> args) {
  std::vector<OptionAssignment> assignments;
  // Whether the argument before this one was written as an option, so that this one is its value:
  // it selected a row and was no value itself, or it was just an option's name (an option given
  // without its value), or it named the options file.
  bool afterOption = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    bool isValue = afterOption || (i >= 2 && args[i - 1].find(kInputFileName) != std::string::npos);
    std::optional<OptionMatch> match = findOption(args[i]);
    afterOption = match && (!isValue || args[i] == match->name);
    if (!match)
      continue;
    OptionAssignment& assignment = assignments.emplace_back();
    assignment.match = *match;
    assignment.piece = args[i];
    assignment.valueIsLastArgument = i + 1 == args.size();
    if (!assignment.valueIsLastArgument)
      assignment.value = args[i + 1];
    if (isValue) {
      std::optional<OptionMatch> outer = findOption(args[i - 1]);
      assignment.insideValue = true;
      assignment.outerOption = outer ? outer->name : kInputFileName;
      assignment.outerValue = args[i];
    }
  }
  return assignments;
}

bool applyCommandLine(std::span<const std::string> args, MailOptions& options,
                      FileSystem& fileSystem, std::ostream& out, std::ostream& err) {
  for (const OptionAssignment& assignment : commandLineAssignments(args)) {
    if (!applyOption(assignment.match.field, std::string(assignment.value), options,
                     OptionSource::commandLine, fileSystem, out, err))
      return false;
  }
  return true;
}

}  // namespace quillet
