#include "mime/html_to_text.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace quillet {

namespace {

bool isOneOf(const char* name, std::initializer_list<const char*> names) {
  return std::any_of(names.begin(), names.end(),
                     [name](const char* n) { return std::strcmp(name, n) == 0; });
}

bool isSkipped(const char* name) {
  return isOneOf(name, {"head", "script", "style", "noscript", "template", "title", "object",
                        "embed", "iframe", "svg", "select"});
}

// Blocks set off by a blank line.
bool isSpacedBlock(const char* name) {
  return isOneOf(name, {"p", "h1", "h2", "h3", "h4", "h5", "h6", "blockquote", "pre", "table", "ul",
                        "ol", "dl", "hr", "figure", "fieldset", "address"});
}

bool isBlock(const char* name) {
  return isOneOf(name,
                 {"div",     "li",     "tr",   "dt",    "dd",    "section", "article",    "header",
                  "footer",  "nav",    "main", "aside", "form",  "caption", "figcaption", "details",
                  "summary", "center", "body", "html",  "thead", "tbody",   "tfoot"});
}

std::string attribute(xmlNode* node, const char* name) {
  xmlChar* value = xmlGetProp(node, reinterpret_cast<const xmlChar*>(name));
  if (value == nullptr)
    return {};
  std::string out(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return out;
}

class TextRenderer {
 public:
  std::string finish() {
    // Drop trailing spaces of lines and blank lines at the end.
    std::string clean;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i <= out_.size(); ++i) {
      if (i == out_.size() || out_[i] == '\n') {
        std::string_view line(out_.data() + lineStart, i - lineStart);
        while (!line.empty() && line.back() == ' ')
          line.remove_suffix(1);
        clean.append(line);
        if (i < out_.size())
          clean += '\n';
        lineStart = i + 1;
      }
    }
    while (!clean.empty() && clean.back() == '\n')
      clean.pop_back();
    if (!clean.empty())
      clean += '\n';
    return clean;
  }

  void render(xmlNode* node) {
    for (; node != nullptr; node = node->next) {
      if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
        if (node->content != nullptr)
          text(reinterpret_cast<const char*>(node->content));
      } else if (node->type == XML_ELEMENT_NODE) {
        element(node);
      }
    }
  }

 private:
  void element(xmlNode* node) {
    const char* name = reinterpret_cast<const char*>(node->name);
    if (isSkipped(name))
      return;
    if (std::strcmp(name, "br") == 0) {
      flushBreaks();
      out_ += '\n';
      pendingSpace_ = false;
      return;
    }
    if (std::strcmp(name, "img") == 0) {
      std::string alt = attribute(node, "alt");
      if (!alt.empty())
        text(alt.c_str());
      return;
    }
    if (std::strcmp(name, "td") == 0 || std::strcmp(name, "th") == 0) {
      if (!atLineStart())
        pendingSpace_ = true;
      render(node->children);
      pendingSpace_ = true;
      return;
    }
    if (std::strcmp(name, "ul") == 0 || std::strcmp(name, "ol") == 0) {
      lists_.push_back(std::strcmp(name, "ol") == 0 ? 1 : 0);
      requestBreak(lists_.size() == 1 ? 2 : 1);
      render(node->children);
      lists_.pop_back();
      requestBreak(lists_.empty() ? 2 : 1);
      return;
    }
    if (std::strcmp(name, "li") == 0) {
      requestBreak(1);
      flushBreaks();
      std::string marker(lists_.empty() ? 0 : 2 * (lists_.size() - 1), ' ');
      if (!lists_.empty() && lists_.back() > 0) {
        marker += std::to_string(lists_.back()++) + ". ";
      } else {
        marker += "- ";
      }
      out_ += marker;
      pendingSpace_ = false;
      render(node->children);
      requestBreak(1);
      return;
    }
    if (std::strcmp(name, "a") == 0) {
      std::size_t start = out_.size();
      render(node->children);
      link(attribute(node, "href"), start);
      return;
    }
    bool spaced = isSpacedBlock(name);
    bool block = spaced || isBlock(name);
    bool pre = std::strcmp(name, "pre") == 0;
    if (block)
      requestBreak(spaced ? 2 : 1);
    if (std::strcmp(name, "hr") == 0) {
      flushBreaks();
      out_ += "----------";
    }
    if (pre)
      ++preDepth_;
    render(node->children);
    if (pre)
      --preDepth_;
    if (block)
      requestBreak(spaced ? 2 : 1);
  }

  void link(const std::string& href, std::size_t start) {
    if (href.empty() || href[0] == '#' || href.starts_with("javascript:"))
      return;
    std::string shown = start < out_.size() ? out_.substr(start) : std::string();
    std::string_view target = href;
    if (target.starts_with("mailto:"))
      target.remove_prefix(7);
    auto trimmed = [](std::string_view s) {
      while (!s.empty() && (s.front() == ' ' || s.front() == '\n'))
        s.remove_prefix(1);
      while (!s.empty() && (s.back() == ' ' || s.back() == '\n'))
        s.remove_suffix(1);
      return s;
    };
    if (trimmed(shown) == trimmed(target) || trimmed(shown) == trimmed(href))
      return;
    std::string suffix = "(" + href + ")";
    if (shown.empty()) {
      text(href.c_str());
    } else {
      pendingSpace_ = true;
      text(suffix.c_str());
    }
  }

  bool atLineStart() const { return out_.empty() || out_.back() == '\n'; }

  void requestBreak(int lines) {
    if (!out_.empty())
      pendingBreaks_ = std::max(pendingBreaks_, lines);
    pendingSpace_ = false;
  }

  void flushBreaks() {
    int present = 0;
    for (auto it = out_.rbegin(); it != out_.rend() && *it == '\n' && present < 2; ++it) {
      ++present;
    }
    for (int i = present; i < pendingBreaks_; ++i)
      out_ += '\n';
    pendingBreaks_ = 0;
  }

  void text(const char* utf8) {
    for (const char* p = utf8; *p != '\0'; ++p) {
      char c = *p;
      bool nbsp = static_cast<unsigned char>(c) == 0xC2 && static_cast<unsigned char>(p[1]) == 0xA0;
      if (preDepth_ > 0) {
        flushBreaks();
        if (nbsp) {
          out_ += ' ';
          ++p;
        } else if (c != '\r') {
          out_ += c;
        }
        continue;
      }
      if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
        if (!atLineStart() || pendingBreaks_ > 0)
          pendingSpace_ = true;
        continue;
      }
      if (pendingBreaks_ > 0) {
        flushBreaks();
        pendingSpace_ = false;
      }
      if (pendingSpace_ && !atLineStart())
        out_ += ' ';
      pendingSpace_ = false;
      if (nbsp) {
        out_ += ' ';
        ++p;
      } else {
        out_ += c;
      }
    }
  }

  std::string out_;
  int pendingBreaks_ = 0;
  bool pendingSpace_ = false;
  int preDepth_ = 0;
  std::vector<int> lists_;  // per open list: 0 for <ul>, else the next number of an <ol>
};

struct DocumentDeleter {
  void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};

}  // namespace

std::string htmlToText(std::string_view utf8Html) {
  if (utf8Html.empty())
    return {};
  xmlInitParser();
  std::unique_ptr<xmlDoc, DocumentDeleter> document(htmlReadMemory(
      utf8Html.data(), static_cast<int>(std::min<std::size_t>(utf8Html.size(), INT32_MAX)), nullptr,
      "UTF-8", HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET));
  if (!document)
    return std::string(utf8Html);
  TextRenderer renderer;
  renderer.render(xmlDocGetRootElement(document.get()));
  return renderer.finish();
}

}  // namespace quillet
