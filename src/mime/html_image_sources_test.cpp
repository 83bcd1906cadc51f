/*
 * Tests finding the src values of img tags in an HTML text and replacing them in place. The table
 * runs findImageSources over small documents and compares both the byte span and the decoded value
 * of each result. The last test passes some of the spans found on to replaceImageSources and
 * compares the whole document, so that a change outside the spans shows up.
 */
#include "mime/html_image_sources.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

struct SourcesCase {
  const char* name;
  std::string html;
  // Each src found: its bytes as written in the document, and its value as a reader takes it.
  std::vector<std::pair<std::string, std::string>> found;
};

class HtmlImageSourcesTest : public ::testing::TestWithParam<SourcesCase> {};

TEST_P(HtmlImageSourcesTest, FindsTheSrcOfImgTagsAsAReaderTokenizes) {
  const SourcesCase& c = GetParam();
  std::vector<ImageSource> sources = findImageSources(c.html);
  // Fatal, because the loop uses the same index for both lists.
  ASSERT_EQ(sources.size(), c.found.size()) << c.html;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // The span leaves out the quotes and is taken from the undecoded document, so "a&amp;b" is
    // expected here and "a&b" in the value below.
    EXPECT_EQ(c.html.substr(sources[i].begin, sources[i].end - sources[i].begin), c.found[i].first);
    EXPECT_EQ(sources[i].value, c.found[i].second);
  }
}

// An unquoted value runs to white space or ">", so "z.gif/" keeps its slash. "&#99" is decoded
// without its semicolon, while "&copy;" stays as written. In "--->" the first pair of dashes is
// not followed by ">", so the search moves on one dash and finds the end. "</scripts>" does not
// close the script, as the name must be followed by a space, "/" or ">". "src=>" yields no source,
// but an empty quoted value does.
INSTANTIATE_TEST_SUITE_P(
    Documents, HtmlImageSourcesTest,
    ::testing::Values(
        SourcesCase{"quotes_and_none",
                    "<p><img src=\"a.png\"><IMG SRC='b.png' alt=x><img src=c.png>"
                    "<img alt='no src'>",
                    {{"a.png", "a.png"}, {"b.png", "b.png"}, {"c.png", "c.png"}}},
        SourcesCase{"spaces_slashes_and_other_attributes",
                    "<img\n alt=\"a > b\" width=3\tsrc = \"x y.png\" /><img/src=z.gif/>",
                    {{"x y.png", "x y.png"}, {"z.gif/", "z.gif/"}}},
        SourcesCase{
            "first_src_counts", "<img src=\"one.png\" src=\"two.png\">", {{"one.png", "one.png"}}},
        SourcesCase{"references_decoded",
                    "<img src=\"a&amp;b&#46;png\"><img src='&#x63;&#99&copy;.png'>",
                    {{"a&amp;b&#46;png", "a&b.png"}, {"&#x63;&#99&copy;.png", "cc&copy;.png"}}},
        SourcesCase{
            "not_tags",
            "<!-- <img src=c1.png> --><!--><img src=after-empty-comment.png>"
            "<script>if (a<b) x='<img src=s.png>'</script>"
            "<style>/* <img src=t.png> */</style><textarea><img src=u.png></textarea>"
            "<![CDATA[<img src=v.png>]]><?php <img src=w.png> ?>"
            "<imgx src=x.png><p src=p.png></img src=end.png><img src=last.png>",
            {{"after-empty-comment.png", "after-empty-comment.png"}, {"last.png", "last.png"}}},
        SourcesCase{"comment_ends",
                    "<!-- a --!><img src=1.png><!-- b ---><img src=2.png>",
                    {{"1.png", "1.png"}, {"2.png", "2.png"}}},
        SourcesCase{"raw_text_ends_only_at_its_own_end_tag",
                    "<SCRIPT>'</scripts><img src=in.png>'</Script ><img src=out.png>",
                    {{"out.png", "out.png"}}},
        SourcesCase{"plaintext_takes_the_rest", "<plaintext><img src=a.png>", {}},
        SourcesCase{"cut_off_tags", "<img src=\"a.png\"", {}},
        SourcesCase{"cut_off_value", "<img src=\"a.png>", {}},
        SourcesCase{"empty_value", "<img src=><img src=\"\">", {{"", ""}}},
        SourcesCase{"data_uri_kept_whole",
                    "<img src=\"data:image/png;base64,iVBO\nRw0K\">",
                    {{"data:image/png;base64,iVBO\nRw0K", "data:image/png;base64,iVBO\nRw0K"}}},
        SourcesCase{"text_only", "a < b > c & d", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HtmlImageSources, ReplacingChangesTheValuesAndNothingElse) {
  // Holds what a parser that rewrites the document might alter: a double space in a tag, a named
  // entity, spaces around "=" and three ways of quoting.
  const std::string html =
      "<!DOCTYPE html>\n<p  class=x>T&eacute;st</p>\n<img alt=\"one\" src = 'a.png'>"
      "<img src=b.png><img src=\"c.png\" >\n";
  std::vector<ImageSource> sources = findImageSources(html);
  // Fatal, since entries 0 and 2 are used next. The span left out is copied along with the text
  // between its neighbours, so "b.png" stays.
  ASSERT_EQ(sources.size(), 3u);
  // The first and the last change; the middle one stays.
  EXPECT_EQ(replaceImageSources(html, {sources[0], sources[2]}, {"cid:1", "cid:3"}),
            "<!DOCTYPE html>\n<p  class=x>T&eacute;st</p>\n<img alt=\"one\" src = 'cid:1'>"
            "<img src=b.png><img src=\"cid:3\" >\n");
  // With no spans the loop does not run and the final append copies the whole document.
  EXPECT_EQ(replaceImageSources(html, {}, {}), html);
}

}  // namespace
}  // namespace quillet
