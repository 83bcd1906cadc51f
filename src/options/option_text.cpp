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

bool applyEntries(const std::vector<OptionEntry>& entries, MailOptions& options,
                  FileSystem& fileSystem, std::ostream& out) {
  for (const OptionEntry& entry : entries) {
    std::optional<OptionField> field = matchOption(entry.nameSegment);
    if (field &&
        !applyOption(*field, entry.value, options, OptionSource::optionsFile, fileSystem, out))
      return false;
  }
  return true;
}

}  // namespace quillet
