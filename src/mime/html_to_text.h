// The text/plain rendition of an HTML body, for readers that do not show HTML.
#pragma once

#include <string>
#include <string_view>

namespace quillet {

// Renders `utf8Html` (untrusted; UTF-8; may be any text, also plain text or broken markup) as
// plain UTF-8 text with LF line ends, using libxml2's forgiving HTML parser. White space is
// collapsed as a browser would; block elements start new lines, paragraphs, headings, lists and
// tables are set off by a blank line, <br> breaks the line; list items begin with "- " (or
// "1. " in ordered lists), indented by nesting; a link shows as "text (url)" unless its text is
// the url; images show their alt text; head, script, style and comments are dropped; <pre> keeps
// its line breaks and spaces; entities are decoded, a no-break space becomes a plain space.
// Lines carry no trailing spaces; the result ends in one LF unless it is empty. Never fails: what
// the parser cannot make sense of comes out as text.
std::string htmlToText(std::string_view utf8Html);

}  // namespace quillet
