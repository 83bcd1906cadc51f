// The option table: the options that carry a value, in the order in which a piece of text is
// tested against their names. Both the options text and the command line go through it, so a
// name means the same wherever it is written.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "options/mail_options.h"
#include "system/file_system.h"

namespace quillet {

// One row of the table, in table order. `bodyFile` stands for both -textbody and -htmlbody.
enum class OptionField {
  server,
  port,
  userName,
  password,
  from,
  to,
  cc,
  bcc,
  replyTo,
  subject,
  bodyText,
  bodyFile,
  attachment,
  auth,
  ssl,
};

// The row that `piece` (one argument, or one name segment of an options text) selects: the first
// row, in table order, whose name occurs anywhere in the piece as a case-sensitive substring. So
// "-token" selects `to` and "-to-cc" selects `to` only. Returns nothing when no name occurs;
// such a piece is ignored by the callers without a message.
std::optional<OptionField> matchOption(std::string_view piece);

// How a piece selects its row: the row, the name found ("-htmlbody" or "-textbody" for the body
// file) and where it first occurs in the piece.
struct OptionMatch {
  OptionField field;
  std::string_view name;
  std::size_t position = 0;
};

// matchOption with the name and its place; nothing when no name occurs.
std::optional<OptionMatch> findOption(std::string_view piece);

// Every row whose name occurs in `piece`, in table order: the first is the one the piece selects.
std::vector<OptionMatch> findAllOptions(std::string_view piece);

// The name a person writes for `field`; "-textbody" for the body file.
std::string_view optionName(OptionField field);

// One value given to an option, by the options text or the command line: the unit that both
// parsers apply, in order, and that the warnings about surprising values look at. The views point
// into the argument list or the split entries it was made from.
struct OptionAssignment {
  OptionMatch match;       // the row, and the name that selected it
  std::string_view piece;  // the argument or name segment that name was found in
  std::string_view value;
  // Set when the piece is itself a value: the argument after an option (or after -inputfile), or
  // the options text's quoted value that holds a hyphen and so opened an entry of its own.
  bool insideValue = false;
  std::string_view outerOption;      // the option that value was given to ("-body"); may be empty
  std::string_view outerValue;       // that value, whole
  bool valueIsLastArgument = false;  // command line: no argument follows, so the value is empty
};

// Stores `value` in the field of `field`, replacing any earlier value, then applies the row's
// further effect: -attachment sets attachmentGiven; -textbody/-htmlbody set bodyFromFile and read
// the body file at once through `fileSystem` (see loadBodyFile), printing its messages on `out`
// and why it cannot be opened on `err`. Returns false only when a body file exists but cannot be
// opened: the failure line has been printed and the run must end with exit status 1.
[[nodiscard]] bool applyOption(OptionField field, std::string value, MailOptions& options,
                               OptionSource source, FileSystem& fileSystem, std::ostream& out,
                               std::ostream& err);

}  // namespace quillet
