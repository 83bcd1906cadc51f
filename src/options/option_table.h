// The option table: the options that carry a value, in the order in which a piece of text is
// tested against their names. Both the options text and the command line go through it, so a
// name means the same wherever it is written.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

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

// Stores `value` in the field of `field`, replacing any earlier value, then applies the row's
// further effect: -attachment sets attachmentGiven; -textbody/-htmlbody set bodyFromFile and read
// the body file at once through `fileSystem` (see loadBodyFile), printing its messages on `out`.
// Returns false only when a body file exists but cannot be opened: the failure line has been
// printed and the run must end with exit status 1.
[[nodiscard]] bool applyOption(OptionField field, std::string value, MailOptions& options,
                               OptionSource source, FileSystem& fileSystem, std::ostream& out);

}  // namespace quillet
