// The operating system's TCP sockets behind a narrow interface. This is the only part of the
// network code that differs between platforms (socket_posix.cpp, socket_windows.cpp): connecting
// to several addresses at once, TLS and the buffered channel above it are the same everywhere.
//
// Every socket is non-blocking; nothing here waits except waitForSockets. Error texts are for a
// person and come from the platform ("Connection refused").
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

// An IPv4 or IPv6 address with a port, as the resolver gives it. The bytes are the platform's
// own socket address; only the platform file reads them.
class SocketAddress {
 public:
  enum class Family { ipv4, ipv6 };

  SocketAddress() = default;
  SocketAddress(Family family, const void* bytes, std::size_t size);

  Family family() const { return family_; }
  const void* bytes() const { return storage_; }
  std::size_t size() const { return size_; }
  // The address for messages: "192.0.2.1", or "[2001:db8::1]" for IPv6.
  std::string text() const;

 private:
  Family family_ = Family::ipv4;
  alignas(8) unsigned char storage_[128] = {};
  std::size_t size_ = 0;
};

// Looks `name` up for a TCP connection to `port`. `name` is a host name or an address literal
// (IPv6 without brackets). The addresses come in the resolver's order of preference (RFC 6724),
// both families included even where one of them has no route, so that the caller can try them.
// False with `error` set when the name has no address.
bool resolveAddresses(const std::string& name, std::uint16_t port,
                      std::vector<SocketAddress>* addresses, std::string* error);

// Owns one socket; closes it when destroyed or replaced.
class Socket {
 public:
  // The platform's handle, wide enough for a POSIX descriptor and a Winsock SOCKET.
  using Native = std::intptr_t;
  static constexpr Native kInvalid = -1;

  Socket() = default;
  explicit Socket(Native native) : native_(native) {}
  Socket(Socket&& other) noexcept : native_(other.release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket();

  Native native() const { return native_; }
  bool valid() const { return native_ != kInvalid; }
  Native release();

 private:
  Native native_ = kInvalid;
};

// Starts connecting a new non-blocking socket to `address`, with TCP_NODELAY set: every write we
// make is a whole flight of commands, so Nagle's algorithm could only delay it. Returns the socket
// with *connected telling whether the connection is already up; while it is not, wait for the
// socket to become writable and ask connectError. An invalid socket with `error` set when the
// attempt failed at once.
Socket startConnecting(const SocketAddress& address, bool* connected, std::string* error);

// A new non-blocking socket listening on 127.0.0.1, on a port the system picks (*port), for
// connections from this machine only. An invalid socket with `error` set when it cannot be had.
Socket listenOnLoopback(std::uint16_t* port, std::string* error);

// For a socket from startConnecting that waitForSockets found writable: empty once connected,
// otherwise why the connection failed.
std::string connectError(const Socket& socket);

// What a caller waits for on one socket, and what it got.
struct SocketWait {
  const Socket* socket = nullptr;
  bool wantRead = false;
  bool wantWrite = false;
  // Set by waitForSockets. An error or a hang-up counts as ready for both, so that the read,
  // write or connectError that follows shows it.
  bool readable = false;
  bool writable = false;
};

enum class WaitResult { ready, timedOut, failed };

// Waits until at least one socket is ready for what it asks, for at most `timeout` (a signal
// does not end the wait early). `failed` sets `error`.
WaitResult waitForSockets(std::span<SocketWait> sockets, std::chrono::milliseconds timeout,
                          std::string* error);

enum class IoResult { done, wouldBlock, closed, failed };

// Sends some of `data`; `done` with *sent > 0 bytes taken. `failed` sets `error`; a peer that has
// gone is a failure here, never a signal.
IoResult sendSome(const Socket& socket, std::string_view data, std::size_t* sent,
                  std::string* error);

// Receives up to `capacity` bytes; `done` with *received > 0, `closed` at the peer's orderly end.
IoResult receiveSome(const Socket& socket, char* buffer, std::size_t capacity,
                     std::size_t* received, std::string* error);

// Takes the next connection waiting on `listener` into *accepted (non-blocking, TCP_NODELAY set):
// `done`, or `wouldBlock` when none is waiting (wait for the listener to become readable).
// `failed` sets `error`.
IoResult acceptConnection(const Socket& listener, Socket* accepted, std::string* error);

// Ends our direction of the connection (a FIN after what was sent); errors are ignored.
void shutdownSending(const Socket& socket);

// The local end of a connected socket as an address literal for EHLO/HELO: "[192.0.2.1]" or
// "[IPv6:2001:db8::1]". Empty when the address cannot be read.
std::string localAddressLiteral(const Socket& socket);

// This machine's host name as the system reports it; empty when it cannot be read.
std::string localHostName();

}  // namespace quillet
