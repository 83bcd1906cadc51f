#include "net/protocol_trace.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "system/file_system.h"
#include "system/line_end.h"
#include "system/standard_streams.h"

namespace quillet {
namespace {

const char* label(ProtocolTrace::Event event) {
  switch (event) {
    case ProtocolTrace::Event::connect:
      return "connect: ";
    case ProtocolTrace::Event::tls:
      return "TLS: ";
    case ProtocolTrace::Event::sent:
      return "C: ";
    case ProtocolTrace::Event::received:
      return "S: ";
    case ProtocolTrace::Event::written:
      return "written: ";
    case ProtocolTrace::Event::note:
      return "-- ";
  }
  return "";
}

// Printable ASCII as it is, every other byte as \xNN (a backslash too, so the form is unambiguous).
std::string shown(std::string_view text) {
  static const char digits[] = "0123456789abcdef";
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      result += c;
    } else {
      result += "\\x";
      result += digits[byte >> 4];
      result += digits[byte & 0xf];
    }
  }
  return result;
}

}  // namespace

ProtocolTrace& noTrace() {
  static ProtocolTrace nothing;
  return nothing;
}

TextTrace::TextTrace(std::ostream& out, std::unique_ptr<std::ostream> owned)
    : owned_(std::move(owned)), out_(out), start_(std::chrono::steady_clock::now()) {}

void TextTrace::record(Event event, std::string_view text) {
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start_);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "[%5lld ms] ", static_cast<long long>(elapsed.count()));
  out_ << stamp << label(event) << shown(text) << '\n';
  out_.flush();
}

std::unique_ptr<ProtocolTrace> traceFor(const char* value, std::string* warning) {
  if (value == nullptr || *value == '\0')
    return nullptr;
  if (std::strcmp(value, "-") == 0)
    return std::make_unique<TextTrace>(standardError());
  errno = 0;
  auto file =
      std::make_unique<std::ofstream>(nativePath(value), std::ios::binary | std::ios::trunc);
  if (!*file) {
    *warning = std::string("Warning: cannot write the trace to [") + foldedToOneLine(value) +
               "]: " + (errno != 0 ? std::strerror(errno) : "cannot open it") +
               "; the run goes on without a trace";
    return nullptr;
  }
  std::ostream& out = *file;
  return std::make_unique<TextTrace>(out, std::move(file));
}

}  // namespace quillet
