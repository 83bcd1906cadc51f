// Opening the TCP connection to the mail server: the port setting, name resolution, and the
// connection attempts to the addresses found.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/socket.h"

namespace quillet {

// The port setting as a number: empty means 25; otherwise decimal digits only, 1 to 65535.
// Returns 0 when the text is not such a port.
std::uint16_t parsePort(std::string_view text);

// Connects to `host` (a name, an IPv4 literal, or an IPv6 literal with or without brackets) on
// `port`, within `timeout` in all. The socket comes back connected and non-blocking, with
// TCP_NODELAY set. On failure the socket is invalid and `error` says why, for a person: the name
// that cannot be resolved, or every address tried with what happened there.
Socket connectTcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                  std::string* error);

}  // namespace quillet
