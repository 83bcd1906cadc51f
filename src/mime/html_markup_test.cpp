#include "mime/html_markup.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

struct MarkupCase {
  const char* name;
  std::string text;
  bool html;
};

class HtmlMarkupTest : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(HtmlMarkupTest, Decides) {
  EXPECT_EQ(hasHtmlMarkup(GetParam().text), GetParam().html) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, HtmlMarkupTest,
    ::testing::Values(
        // Plain text, angle brackets and ampersands included.
        MarkupCase{"prose", "Backups ran.\nAll 3 disks are fine.\n", false},
        MarkupCase{"lone_less_than", "Use it if a < b and c > d, or x<3.\n", false},
        MarkupCase{"addresses_in_brackets", "From: Ann <ann@example.org>\n", false},
        MarkupCase{"placeholders",
                   "Usage: copy <source> <target> [<none>] from <input> at <time>\n", false},
        MarkupCase{"generic_type", "List<String> names; Map<K, V> m;\n", false},
        MarkupCase{"ampersands", "AT&T, R&D; Q&A and a && b\n", false},
        MarkupCase{"unknown_reference", "&copy; is not among the ones we count\n", false},
        MarkupCase{"shell", "cat <<EOF > out.txt\n", false},
        MarkupCase{"tag_never_closed", "a <b and c\n", false}, MarkupCase{"empty", "", false},
        // Markup, however little.
        MarkupCase{"a_b_c", "a<b>c", true},
        MarkupCase{"html_without_body", "<html>\n<p>Report</p>\n</html>\n", true},
        MarkupCase{"mentions_br", "To break a line in HTML, write <br> where it should end.\n",
                   true},
        MarkupCase{"fragment", "Backup failed<br>\nDisk full\n", true},
        MarkupCase{"self_closing", "one<br/>two", true},
        MarkupCase{"upper_case_with_attributes", "<TABLE border=1><TR><TD>1</TD></TR></TABLE>",
                   true},
        MarkupCase{"closing_tag_only", "done</p>", true},
        MarkupCase{"closing_tag_of_any_element", "<code>make</code>", true},
        MarkupCase{"attribute_over_lines", "<a\nhref=\"https://example.org\">x</a>", true},
        MarkupCase{"doctype", "<!doctype html>", true},
        MarkupCase{"comment", "<!-- generated -->text", true},
        MarkupCase{"entity", "Tom &amp; Jerry", true},
        MarkupCase{"numeric_reference", "5 &#8364; or &#x20AC;", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet
