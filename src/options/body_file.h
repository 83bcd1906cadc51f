// Body files: the files named by -textbody and -htmlbody, whose text becomes the HTML body.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "options/mail_options.h"
#include "system/file_system.h"

namespace quillet {

// Names this long or longer are taken as not found, as on the systems where such names cannot be
// opened; the user gets the "unable to find" warning and an empty body.
inline constexpr std::size_t kLongestBodyFileName = 259;

// Reads the file named options.bodyFile into options.bodyFileText. The file is read whole.
//  - no file of that name (empty name, name of kLongestBodyFileName + 1 characters or more,
//    nothing there): prints the "Unable to find mail body input file" warning on `out`, leaves
//    the text empty and returns true;
//  - the name exists but cannot be opened (no permission, a directory): prints the open-failure
//    line whose wording `source` selects, and the system's reason in one line on `err` (line
//    breaks in the name it quotes shown as spaces), and returns false: the run must end with exit
//    status 1;
//  - nothing could be read (empty file, a file that begins with 0x1A, a read error): prints
//    "Problem reading text body file", leaves the text empty and returns true.
// Otherwise the text is what decodeBodyText makes of the file's bytes.
[[nodiscard]] bool loadBodyFile(MailOptions& options, OptionSource source, FileSystem& fileSystem,
                                std::ostream& out, std::ostream& err);

// Once every option is applied: when the body file that decides the body (the last one named) was
// not found, one warning line for standard error saying that the message has an empty body (the
// "unable to find" line on standard output does not tell a script's reader, and a -body text is
// silently passed over). Nothing when no body file was named or it was found.
std::optional<std::string> missingBodyFileWarning(const MailOptions& options,
                                                  FileSystem& fileSystem);

// The text of a body file as the text reader delivers it: each CR LF pair becomes one LF (a lone
// CR stays), and the first 0x1A ends the text. `delivered` receives the number of bytes
// delivered, which tells an empty read apart from a text that merely starts with a zero byte.
// The text returned ends at its first zero byte.
std::string decodeBodyText(std::string_view raw, std::size_t* delivered);

}  // namespace quillet
