// Where the pictures of an HTML body come from: the src attributes of its <img> elements, found by
// the tokenizing rules of HTML so that the document can be changed in exactly those bytes and
// nowhere else. No parser that builds a tree and writes it out again: that would change the
// author's markup, white space and entities all over the document.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// The src attribute of one <img> start tag.
struct ImageSource {
  std::size_t begin = 0;  // the value's bytes in the document, [begin, end), without its quotes
  std::size_t end = 0;
  std::string value;  // the value as a reader takes it: character references decoded
};

// Every <img> start tag's src attribute in `html` (untrusted; any bytes), in document order, as
// an HTML reader tokenizes the document: tags inside comments, <!...> and <?...> declarations,
// the raw text of <script>, <style>, <textarea>, <title>, <xmp>, <iframe>, <noembed>, <noframes>
// and <noscript>, and everything after <plaintext> are text, not tags; a tag cut off by the end
// of the document does not count; of several src attributes the first counts, as for a reader.
// Names are matched in any case. Character references in a value are decoded where they are
// numeric or one of &amp; &lt; &gt; &quot; &apos;; any other stays as written. Never fails.
std::vector<ImageSource> findImageSources(std::string_view html);

// `html` with the bytes of each `sources[i]` span replaced by `values[i]`. The spans must be some
// of those findImageSources gave, in its order, and `values` as many; a new value must not
// hold a quote, white space or ">", which could end the attribute it goes into.
std::string replaceImageSources(std::string_view html, const std::vector<ImageSource>& sources,
                                const std::vector<std::string>& values);

}  // namespace quillet
