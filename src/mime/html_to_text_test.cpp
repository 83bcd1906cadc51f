#include "mime/html_to_text.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

struct HtmlCase {
  const char* name;
  std::string html;
  std::string text;
};

class HtmlToTextTest : public ::testing::TestWithParam<HtmlCase> {};

TEST_P(HtmlToTextTest, Renders) {
  EXPECT_EQ(htmlToText(GetParam().html), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Documents, HtmlToTextTest,
    ::testing::Values(
        HtmlCase{"empty", "", ""},
        HtmlCase{"plain_text_collapses", "Hello\n  world\n", "Hello world\n"},
        HtmlCase{"paragraphs_blank_line", "<p>One</p><p>Two</p>", "One\n\nTwo\n"},
        HtmlCase{"br_breaks", "a<br>b<br/><br>c", "a\nb\n\nc\n"},
        HtmlCase{"divs_single_break", "<div>a</div><div>b</div>", "a\nb\n"},
        HtmlCase{"head_script_style_comments_dropped",
                 "<html><head><title>T</title><style>p{color:red}</style></head><body>"
                 "<script>alert(1)</script><!-- note -->Shown</body></html>",
                 "Shown\n"},
        HtmlCase{"entities", "<p>Fish &amp; chips &lt;3 &eacute;&#233;&#x20AC; a&nbsp;&nbsp;b</p>",
                 "Fish & chips <3 \xC3\xA9\xC3\xA9\xE2\x82\xAC a  b\n"},
        HtmlCase{"link_with_text", "See <a href=\"https://x.org/a?b=1\">the page</a>.",
                 "See the page (https://x.org/a?b=1).\n"},
        HtmlCase{"link_text_is_url", "<a href=\"https://x.org/\">https://x.org/</a>",
                 "https://x.org/\n"},
        HtmlCase{"mailto", "<a href=\"mailto:a@x.org\">a@x.org</a>", "a@x.org\n"},
        HtmlCase{"anchor_link_no_url", "<a href=\"#top\">Top</a>", "Top\n"},
        HtmlCase{"lists",
                 "<p>Items:</p><ul><li>one</li><li>two<ol><li>a</li><li>b</li></ol></li></ul>"
                 "<p>End</p>",
                 "Items:\n\n- one\n- two\n  1. a\n  2. b\n\nEnd\n"},
        HtmlCase{"headings", "<h1>Title</h1>Body", "Title\n\nBody\n"},
        HtmlCase{"table_cells", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>",
                 "a b\nc\n"},
        HtmlCase{"pre_kept", "<pre>x  y\n  z</pre>after", "x  y\n  z\n\nafter\n"},
        HtmlCase{"img_alt", "Logo: <img src=\"l.png\" alt=\"ACME\">", "Logo: ACME\n"},
        HtmlCase{"broken_markup", "<p>open <b>bold <i>both</p> tail", "open bold both\n\ntail\n"},
        HtmlCase{"meta_charset_ignored",
                 "<html><head><meta charset=\"iso-8859-1\"></head><body>\xC3\xA9</body></html>",
                 "\xC3\xA9\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet
