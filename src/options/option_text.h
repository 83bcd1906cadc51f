// The options text: the content of an options file, option names each followed by a value in
// double quotes, written as on the command line. Only the double quote and the hyphen mean
// anything in it; blanks, tabs and line ends are ordinary text, and there is no escape.
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "options/mail_options.h"
#include "options/option_table.h"
#include "system/file_system.h"

namespace quillet {

// One entry of a split options text: the text in front of an opening quote (tested against the
// option table) and the text between that quote and the next one.
struct OptionEntry {
  std::string nameSegment;
  std::string value;

  bool operator==(const OptionEntry&) const = default;
};

// Splits `text` into entries, in text order. Entry 1's name segment runs from the start of the
// text to the first double quote (so a remark line at the top belongs to it); every later name
// segment starts at the first hyphen found from the start of the previous value, so a hyphen
// inside a value opens an extra entry. A value without its closing quote repeats the value taken
// before it (empty when there is none). When the text ends before an entry has a quote, that last
// entry is left with an empty name segment and value; it selects no option. There is no limit
// on the number of entries.
std::vector<OptionEntry> splitOptionText(std::string_view text);

// What `entries` set, in order: each entry whose name segment selects a row of the option table
// gives that row its value. An entry opened by a hyphen inside the value before it is marked
// insideValue, with that value and the option it was given to.
std::vector<OptionAssignment> entryAssignments(const std::vector<OptionEntry>& entries);

// Applies entryAssignments in order (source optionsFile), so of two entries for one option the
// later wins. Body files are read as their entries are applied. Returns false when a body file
// exists but cannot be opened: the failure line has been printed on `out` and its reason on
// `err`, later entries are not applied, and the run must end with exit status 1.
[[nodiscard]] bool applyEntries(const std::vector<OptionEntry>& entries, MailOptions& options,
                                FileSystem& fileSystem, std::ostream& out, std::ostream& err);

}  // namespace quillet
