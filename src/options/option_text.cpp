#include "options/option_text.h"

#include "options/option_table.h"

namespace quillet {

std::vector<OptionEntry> splitOptionText(std::string_view text) {
  std::vector<OptionEntry> entries;
  std::string_view rest = text;
  std::string_view lastValue;
  for (;;) {
    OptionEntry& entry = entries.emplace_back();
    std::size_t openingQuote = rest.find('"');
    if (openingQuote == std::string_view::npos)
      break;
    entry.nameSegment = rest.substr(0, openingQuote);
    std::string_view behindQuote = rest.substr(openingQuote + 1);
    std::size_t closingQuote = behindQuote.find('"');
    if (closingQuote == std::string_view::npos) {
      entry.value = lastValue;
      break;
    }
    lastValue = behindQuote.substr(0, closingQuote);
    entry.value = lastValue;
    // The next name is looked for from the start of this value, not behind its closing quote:
    // that is what lets a hyphen inside a value open an entry of its own.
    std::size_t hyphen = behindQuote.find('-');
    if (hyphen == std::string_view::npos)
      break;
    rest = behindQuote.substr(hyphen);
  }
  return entries;
}

std::vector<OptionAssignment> entryAssignments(const std::vector<OptionEntry>& entries) {
  std::vector<OptionAssignment> assignments;
  // The splitter looks for the next name from the start of a value, so an entry follows from
  // inside the value before it exactly when that value holds a hyphen. The "value" of such an
  // entry is the text between two quoted values (normally the next option's name), not one.
  bool afterWrittenValue = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    bool insideValue = afterWrittenValue && entries[i - 1].value.find('-') != std::string::npos;
    afterWrittenValue = !insideValue;
    std::optional<OptionMatch> match = findOption(entries[i].nameSegment);
    if (!match)
      continue;
    OptionAssignment& assignment = assignments.emplace_back();
    assignment.match = *match;
    assignment.piece = entries[i].nameSegment;
    assignment.value = entries[i].value;
    if (insideValue) {
      const OptionEntry& outer = entries[i - 1];
      std::optional<OptionMatch> outerMatch = findOption(outer.nameSegment);
      assignment.insideValue = true;
      assignment.outerValue = outer.value;
      if (outerMatch)
        assignment.outerOption = outerMatch->name;
      else if (outer.nameSegment.find("-inputfile") != std::string::npos)
        assignment.outerOption = "-inputfile";
    }
  }
  return assignments;
}

bool applyEntries(const std::vector<OptionEntry>& entries, MailOptions& options,
                  FileSystem& fileSystem, std::ostream& out, std::ostream& err) {
  for (const OptionAssignment& assignment : entryAssignments(entries)) {
    if (!applyOption(assignment.match.field, std::string(assignment.value), options,
                     OptionSource::optionsFile, fileSystem, out, err))
      return false;
  }
  return true;
}

}  // namespace quillet
