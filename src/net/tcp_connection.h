// Opening the TCP connection to the mail server: name resolution, one attempt per address, and the
// socket options that keep a chatty protocol fast.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace quillet {

// Owns one socket descriptor; closes it when destroyed.
class SocketHandle {
 public:
  SocketHandle() = default;
  explicit SocketHandle(int fd) : fd_(fd) {}
  SocketHandle(SocketHandle&& other) noexcept : fd_(other.release()) {}
  SocketHandle& operator=(SocketHandle&& other) noexcept;
  SocketHandle(const SocketHandle&) = delete;
  SocketHandle& operator=(const SocketHandle&) = delete;
  ~SocketHandle();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release();

 private:
  int fd_ = -1;
};

// The port setting as a number: empty means 25; otherwise decimal digits only, 1 to 65535.
// Returns 0 when the text is not such a port.
std::uint16_t parsePort(std::string_view text);

// Connects to `host` (a name, an IPv4 literal, or an IPv6 literal with or without brackets) on
// `port`. Tries every address the name resolves to, in the resolver's order, each for at most
// `timeoutPerAddress`. The socket comes back non-blocking, with TCP_NODELAY set: every write we
// make is a whole flight of commands, so Nagle's algorithm could only delay it.
// On failure the handle is invalid and `error` says why, for a person: the name that cannot be
// resolved, or what happened at the last address tried.
SocketHandle connectTcp(const std::string& host, std::uint16_t port,
                        std::chrono::milliseconds timeoutPerAddress, std::string* error);

// The local end of a connected socket as an address literal for EHLO/HELO: "[192.0.2.1]" or
// "[IPv6:2001:db8::1]". Empty when the address cannot be read.
std::string localAddressLiteral(int fd);

}  // namespace quillet
