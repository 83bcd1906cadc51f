// A plain-text body file as the HTML part of a message, so that it reads as written.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// A small HTML document (UTF-8) that shows `utf8Text` exactly: its characters with "&", "<" and
// ">" escaped, its line breaks and runs of spaces kept. The text sits in one <pre>, which every
// mail reader honours and which keeps the columns of a report aligned, as readers show plain text;
// lines too long for the window wrap where the reader knows "white-space: pre-wrap". Never fails.
std::string plainTextAsHtml(std::string_view utf8Text);

}  // namespace quillet
