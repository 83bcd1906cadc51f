#include "oauth/url_encoding.h"

#include "mime/percent_escapes.h"

namespace quillet {
namespace {

// A form field's text: "+" stands for a space, and an escaped "+" ("%2B") for itself.
std::string decoded(std::string_view text) {
  std::string spaced(text);
  for (char& c : spaced) {
    if (c == '+')
      c = ' ';
  }
  return percentDecoded(spaced);
}

}  // namespace

std::string percentEncoded(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0f];
    }
  }
  return out;
}

std::string formEncoded(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty())
      out += '&';
    out += percentEncoded(name);
    out += '=';
    out += percentEncoded(value);
  }
  return out;
}

std::map<std::string, std::string> parsedQuery(std::string_view query) {
  std::map<std::string, std::string> fields;
  while (!query.empty()) {
    std::size_t end = query.find('&');
    std::string_view pair = query.substr(0, end);
    query = end == std::string_view::npos ? std::string_view() : query.substr(end + 1);
    if (pair.empty())
      continue;
    std::size_t equals = pair.find('=');
    std::string name = decoded(pair.substr(0, equals));
    std::string value =
        equals == std::string_view::npos ? std::string() : decoded(pair.substr(equals + 1));
    fields.emplace(std::move(name), std::move(value));
  }
  return fields;
}

std::string withQuery(const std::string& address,
                      const std::vector<std::pair<std::string, std::string>>& fields) {
  return address + (address.find('?') == std::string::npos ? "?" : "&") + formEncoded(fields);
}

}  // namespace quillet
