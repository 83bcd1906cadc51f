// Whether a body file is HTML or plain text. Both body-file options send the file the same way,
// so the content decides: a file with HTML markup goes as HTML, a file without it is plain text
// and goes so that it reads as written. Decided without an HTML parser, which only HTML bodies
// then need to load.
#pragma once

#include <string_view>

namespace quillet {

// True when `text` (UTF-8 or any 8-bit text) holds HTML markup:
//  - a tag of an element that marks up mail ("<p>", "</b>", "<br/>", "<a href=...>", "<HTML>",
//    "<td>"): "<", an optional "/", the element's name in any case, then ">", "/" or white space,
//    and a ">" before the next "<";
//  - the closing tag of any other element of HTML ("</code>", "</section>"); their opening tags
//    look like the placeholders of plain text ("<source>", "<input>") and do not count;
//  - a document type ("<!DOCTYPE"), a comment ("<!--"), or a character reference ("&amp;",
//    "&lt;", "&gt;", "&quot;", "&apos;", "&nbsp;", "&#NNN;", "&#xHHH;").
// Angle brackets around anything else are text: "a < b", "x<3", "<none>", "<ann@example.org>",
// "List<String>". A tag anywhere counts, even in prose, so that an HTML fragment such as
// "Backup failed<br>3 files" keeps going out as HTML; a text that merely mentions a tag ("write
// <br> to break lines") goes as HTML too, as every body file did before.
bool hasHtmlMarkup(std::string_view text);

}  // namespace quillet
