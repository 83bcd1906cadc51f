// Text between the program's UTF-8 strings and the UTF-16 of the Windows API (file names, the
// command line, environment values, console output). Plain code, the same on every platform, so
// that it is tested everywhere; only the Windows files use it.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// `text` as UTF-16 code units, one per wchar_t. Text that is valid UTF-8 is decoded as UTF-8; any
// other bytes are read as Windows-1252, as the program reads all its text, so that a name from an
// options file written in that code page still finds its file. Errors: none.
std::wstring widenedText(std::string_view text);

// UTF-16 code units (one per wchar_t) as UTF-8. A surrogate without its partner, which no valid
// text holds, becomes U+FFFD. Errors: none.
std::string narrowedText(std::wstring_view text);

}  // namespace quillet
