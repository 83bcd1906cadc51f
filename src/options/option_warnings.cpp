#include "options/option_warnings.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "options/command_line.h"
#include "options/option_table.h"

namespace quillet {
namespace {

constexpr std::string_view kInputFileName = "-inputfile";

// `text` in double quotes, on one line: line ends, tabs and other control bytes are shown as
// escapes, so that a value that spans lines in an options file cannot break the warning apart.
std::string inQuotes(std::string_view text) {
  std::string shown = "\"";
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", byte);
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown + "\"";
}

// `value` with the letter after the hyphen of every option name in it made a capital: names are
// found case-sensitively, so the result holds none of them and reads the same to a person.
std::string withoutOptionNames(std::string value) {
  while (std::optional<OptionMatch> match = findOption(value)) {
    char& letter = value[match->position + 1];
    letter = static_cast<char>(letter - 'a' + 'A');
  }
  return value;
}

bool isPasswordOption(std::string_view name) {
  return name == optionName(OptionField::password);
}

// How to write `value`, given to `outerOption`, so that the name `name` is not found in it, and
// why that works.
std::string remedy(std::string_view outerOption, std::string_view value, std::string_view name) {
  const std::string why = ": option names are found inside any value";
  std::optional<OptionMatch> outer = findOption(outerOption);
  OptionField field = outer ? outer->field : OptionField::subject;
  if (outerOption == kInputFileName || field == OptionField::attachment ||
      field == OptionField::bodyFile)
    return "give the file a name without \"" + std::string(name) + "\"" + why;
  if (field == OptionField::password)
    return "choose a password without \"" + std::string(name) + "\"" + why;
  return "write it as " + inQuotes(withoutOptionNames(std::string(value))) + " instead" +
         (field == OptionField::server ? " (host names ignore case)" : "") + why +
         ", and case counts";
}

// One option name found inside a value. `fileName` is the options file's name, or empty for the
// command line.
std::string valueCutWarning(const OptionAssignment& assignment, const std::string& fileName) {
  std::string_view name = assignment.match.name;
  std::string warning = "Warning: ";
  if (!fileName.empty())
    warning += "options file [" + fileName + "]: ";
  if (isPasswordOption(assignment.outerOption))
    warning += "the -pass value";
  else
    warning += "the value " + inQuotes(assignment.outerValue) +
               (assignment.outerOption.empty() ? std::string()
                                               : " of " + std::string(assignment.outerOption));
  warning +=
      " holds the option name " + std::string(name) + ", so " + std::string(name) + " was set to ";
  if (fileName.empty())
    warning += assignment.valueIsLastArgument ? "the empty value (no argument follows)"
                                              : "the argument after it";
  else
    warning += "the text after that value";
  if (!assignment.valueIsLastArgument && !isPasswordOption(name) &&
      !isPasswordOption(assignment.outerOption))
    warning += ", " + inQuotes(assignment.value);
  return warning + "; " + remedy(assignment.outerOption, assignment.outerValue, name);
}

// A name segment that names several options before one value: only the first took it.
std::string twoNamesWarning(const OptionAssignment& assignment, const std::string& fileName) {
  std::vector<OptionMatch> names = findAllOptions(assignment.piece);
  bool password = false;
  for (const OptionMatch& name : names)
    password = password || isPasswordOption(name.name);
  // Built on a stream: texts joined with + may be copied in pieces that the package's spelling
  // check reads as words of their own ("nam"); a stream keeps each text whole in the program.
  std::ostringstream warning;
  warning << "Warning: options file [" << fileName << "]: ";
  // A password written without its quotes stands in the name segment itself.
  if (!password)
    warning << inQuotes(assignment.piece) << " names ";
  for (std::size_t i = 0; i < names.size(); ++i)
    warning << (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") << names[i].name;
  warning << (password ? " are named before one value" : " before one value");
  if (!password)
    warning << ", " << inQuotes(assignment.value);
  warning << ", and only " << assignment.match.name
          << " took it; write each value in double quotes right after its option name";
  return warning.str();
}

std::string nothingReadWarning(const std::string& fileName,
                               const std::vector<OptionEntry>& entries) {
  std::string warning = "Warning: options file [" + fileName + "] ";
  if (fileName.find(".encrypt") != std::string::npos)
    return warning +
           "gave no option: most likely it was scrambled with another key than this run's "
           "(QUILLET_OPTIONS_KEY must be what it was when quillet -encrypt made the copy, and a "
           "scheduled job does not see the variables of your shell), or its values are not in "
           "double quotes";
  if (entries.size() == 1 && entries.front().nameSegment.empty())
    return warning +
           "is empty or holds no double quote, so it gave no option: write each option "
           "name followed by its value in double quotes, such as -server "
           "\"smtp.example.org\"";
  return warning +
         "gave no option: write each option name followed by its value in double "
         "quotes, such as -server \"smtp.example.org\" (names in lower case; a scrambled "
         "copy is unscrambled only when its name holds .encrypt)";
}

std::string switchWarning(const char* option, const std::string& value) {
  if (std::string_view(option) == "-auth")
    return "Warning: -auth " + inQuotes(value) +
           " is neither 1 nor 0: it counts as 0, so no login is made (only exactly 1 logs in)";
  return "Warning: -ssl " + inQuotes(value) +
         " is neither 0 nor 1: it counts as 1, so TLS is required (only exactly 0 turns it off)";
}

// Whether `assignment` is an option name found inside a word of a value, that matters: a value
// that is just an option name is an option given without its value, which the report shows; and
// the options text's last value repeated for the option it was given to changes nothing.
bool cutInsideWord(const OptionAssignment& assignment) {
  if (!assignment.insideValue || assignment.outerValue == assignment.match.name)
    return false;
  std::optional<OptionMatch> outer = findOption(assignment.outerOption);
  return !(outer && outer->field == assignment.match.field &&
           assignment.value == assignment.outerValue);
}

}  // namespace

std::vector<std::string> optionWarnings(std::span<const std::string> args,
                                        const std::vector<OptionEntry>& entries,
                                        const MailOptions& options) {
  std::vector<std::string> warnings;
  const std::string& fileName = options.inputFile;
  std::vector<OptionAssignment> fromFile;
  if (options.inputFileGiven)
    fromFile = entryAssignments(entries);
  std::vector<OptionAssignment> fromCommandLine = commandLineAssignments(args);

  // Which assignment each option kept: only a value that stays can surprise.
  std::map<OptionField, const OptionAssignment*> kept;
  for (const std::vector<OptionAssignment>* source : {&fromFile, &fromCommandLine}) {
    for (const OptionAssignment& assignment : *source)
      kept[assignment.match.field] = &assignment;
  }
  auto stays = [&](const OptionAssignment& assignment) {
    return kept[assignment.match.field] == &assignment;
  };

  if (options.inputFileGiven) {
    if (fromFile.empty())
      warnings.push_back(nothingReadWarning(fileName, entries));
    for (const OptionAssignment& assignment : fromFile) {
      if (!stays(assignment))
        continue;
      if (assignment.insideValue) {
        if (cutInsideWord(assignment))
          warnings.push_back(valueCutWarning(assignment, fileName));
      } else if (findAllOptions(assignment.piece).size() > 1) {
        warnings.push_back(twoNamesWarning(assignment, fileName));
      }
    }
    for (const OptionEntry& entry : entries) {
      if (entry.nameSegment.find(kInputFileName) != std::string::npos &&
          !matchOption(entry.nameSegment))
        warnings.push_back("Warning: options file [" + fileName +
                           "] names another options file with -inputfile, " +
                           inQuotes(entry.value) +
                           "; options files do not nest, so it was not read");
    }
  }

  for (const OptionAssignment& assignment : fromCommandLine) {
    if (stays(assignment) && cutInsideWord(assignment))
      warnings.push_back(valueCutWarning(assignment, {}));
  }

  bool firstSeen = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].find(kInputFileName) == std::string::npos)
      continue;
    if (firstSeen)
      warnings.push_back("Warning: only the first -inputfile is read, [" + fileName + "]; " +
                         (i + 1 < args.size() ? "[" + args[i + 1] + "]" : "the file") +
                         " named by a later one was not read: put all options in one file, or "
                         "give the rest on the command line");
    firstSeen = true;
    ++i;  // its value names the file, and is no second -inputfile even when it holds the word
  }

  if (options.auth != "1" && options.auth != "0")
    warnings.push_back(switchWarning("-auth", options.auth));
  if (options.ssl != "1" && options.ssl != "0")
    warnings.push_back(switchWarning("-ssl", options.ssl));
  return warnings;
}

}  // namespace quillet
