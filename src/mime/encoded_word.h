// RFC 2047 encoded-words: how header text that is not plain ASCII travels in a header.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// True when `text` (UTF-8) cannot stand in a header as it is: it holds bytes outside printable
// ASCII (tab and space allowed), holds "=?" (which a reader would take for the start of an
// encoded-word), or holds a run of more than `longestWord` characters without a space, which no
// folding could bring under the line limits, or a run of more than `longestWord` spaces and tabs,
// inside which no fold may go (it would leave a line holding nothing but white space).
bool needsEncodedWords(std::string_view text, std::size_t longestWord = 70);

// `text` (UTF-8) as a sequence of "=?utf-8?B?...?=" encoded-words, each at most 64 characters
// and holding whole characters only, which decode back to exactly `text` when they are joined
// by white space (readers drop white space between adjacent encoded-words). A word ends just
// after a space of the text wherever one falls within its length, so only a run without spaces
// longer than one word (13 characters of CJK text, for instance) is cut inside. Empty `text` gives
// no words. B encoding throughout: it is the same length for every byte, so words never have to
// be re-split, and it carries any byte safely.
std::vector<std::string> encodeWords(std::string_view text);

}  // namespace quillet
