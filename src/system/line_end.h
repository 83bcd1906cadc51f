// Line ends of text files the program writes for people (the log): "\n" on POSIX systems,
// "\r\n" on Windows, where the log is a text file like any other.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// The platform's line end.
std::string_view platformLineEnd();

// `text` with every line feed that is not already preceded by a carriage return written as
// `lineEnd`; everything else unchanged. Errors: none.
std::string withLineEnds(std::string_view text, std::string_view lineEnd);

}  // namespace quillet
