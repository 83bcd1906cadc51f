// Line ends of text files the program writes for people (the log): "\n" on POSIX systems,
// "\r\n" on Windows, where the log is a text file like any other; and the lines of their own that
// reasons and warnings are, whatever they quote.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// The platform's line end.
std::string_view platformLineEnd();

// `text` with every line feed that is not already preceded by a carriage return written as
// `lineEnd`; everything else unchanged. Errors: none.
std::string withLineEnds(std::string_view text, std::string_view lineEnd);

// `reason` with every CR and LF turned into a space. A reason or a warning may quote what came
// from outside (a server's reply, a file name, an argument), which must not be able to add lines
// of its own wherever it is shown. Errors: none.
std::string foldedToOneLine(std::string reason);

}  // namespace quillet
