#include "mime/text_as_html.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(PlainTextAsHtml, EscapesAndKeepsTheTextAsWritten) {
  std::string html = plainTextAsHtml("\nName    Size\n<a> & <b>\n");
  EXPECT_TRUE(html.starts_with("<!DOCTYPE html>\n")) << html;
  // The line break after <pre> is dropped by HTML itself, so the text's own first one stays.
  EXPECT_NE(html.find("<pre style=\"white-space: pre-wrap; word-wrap: break-word\">\n\nName    "
                      "Size\n&lt;a&gt; &amp; &lt;b&gt;\n</pre>"),
            std::string::npos)
      << html;
  EXPECT_TRUE(html.ends_with("</pre>\n</body>\n</html>\n")) << html;
}

}  // namespace
}  // namespace quillet
