/*
 * Each line after the greeting is put in upper case, has "=" and tabs turned into spaces, and is
 * split into words: the first picks the capability, the rest are its parameters.
 */
#include "smtp/ehlo_capabilities.h"

#include <sstream>

namespace quillet {

namespace {

// Changes ASCII letters only, so the result does not depend on the locale and other bytes pass
// through.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    }
  }
  return text;
}

}  // namespace

EhloCapabilities parseEhloCapabilities(const SmtpReply& reply) {
  EhloCapabilities capabilities;
  for (std::size_t i = 1; i < reply.lines.size(); ++i) {
    std::string line = upper(reply.lines[i]);
    for (char& c : line) {
      if (c == '=' || c == '\t') {
        c = ' ';
      }
    }
    std::istringstream words(line);
    std::string keyword;
    words >> keyword;
    if (keyword == "STARTTLS") {
      capabilities.startTls = true;
    } else if (keyword == "PIPELINING") {
      capabilities.pipelining = true;
    } else if (keyword == "8BITMIME") {
      capabilities.eightBitMime = true;
    } else if (keyword == "SMTPUTF8") {
      capabilities.smtpUtf8 = true;
    } else if (keyword == "SIZE") {
      capabilities.size = true;
      std::string limit;
      // Nineteen digits stay below 2^64, about 1.8e19, so stoull cannot throw; a longer, missing
      // or non-numeric limit leaves sizeLimit as it was.
      if (words >> limit && limit.size() <= 19 &&
          limit.find_first_not_of("0123456789") == std::string::npos) {
        capabilities.sizeLimit = std::stoull(limit);
      }
    } else if (keyword == "AUTH") {
      capabilities.auth = true;
      std::string mechanism;
      // A set, so mechanisms from several AUTH lines add up and repeats collapse.
      while (words >> mechanism) {
        capabilities.authMechanisms.insert(mechanism);
      }
    }
  }
  return capabilities;
}

}  // namespace quillet
