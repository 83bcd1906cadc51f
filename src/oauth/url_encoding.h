// The text forms of URLs and HTML forms that the sign-in speaks (RFC 3986, and the
// application/x-www-form-urlencoded body that OAuth 2.0 endpoints take).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillet {

// `text` with every byte but the unreserved characters (A-Z a-z 0-9 - . _ ~) as %XX.
std::string percentEncoded(std::string_view text);

// name=value pairs joined with "&", both sides percent-encoded: a form body or a URL's query.
std::string formEncoded(const std::vector<std::pair<std::string, std::string>>& fields);

// The fields of a query or form body (the text after "?", without a "#" part): "+" and %XX
// decoded. A name given twice keeps its first value. Malformed escapes are kept as they are.
// The text is untrusted; nothing in it is limited here beyond what the caller read.
std::map<std::string, std::string> parsedQuery(std::string_view query);

// `address` with the query fields appended, after "?" or, when it has a query already, "&".
std::string withQuery(const std::string& address,
                      const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace quillet
