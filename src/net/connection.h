// The connection to a peer as the byte channel (byte_channel.h) uses it: bytes out, bytes in,
// a bounded wait for either, and our end of the stream. Behind this seam sits a TCP socket
// (socket_connection.h), or a peer in memory (scripted_peer.h) for tests and fuzz targets of the
// protocols above, which then run without sockets, threads or real waits.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/protocol_trace.h"
#include "net/socket.h"
#include "report/run_state.h"

namespace quillet {

class Connection {
 public:
  virtual ~Connection() = default;

  // Sends some of `data` without waiting: `done` with *sent > 0 bytes taken, `wouldBlock` when
  // the peer takes nothing now (wait for writable). `failed` sets `error`; a peer that has gone
  // is a failure here, never a signal.
  virtual IoResult send(std::string_view data, std::size_t* sent, std::string* error) = 0;

  // Receives up to `capacity` bytes without waiting: `done` with *received > 0, `wouldBlock` when
  // none are there, `closed` at the peer's orderly end. `failed` sets `error`. The bytes are the
  // peer's: untrusted.
  virtual IoResult receive(char* buffer, std::size_t capacity, std::size_t* received,
                           std::string* error) = 0;

  // Waits at most `timeout` until the connection is readable (`wantRead`) or writable
  // (`wantWrite`); `ready` sets *readable and *writable to what it found. An error or a hang-up
  // counts as ready for both, so that the receive or send that follows shows it. `failed` sets
  // `error`.
  virtual WaitResult wait(bool wantRead, bool wantWrite, std::chrono::milliseconds timeout,
                          bool* readable, bool* writable, std::string* error) = 0;

  // Ends our direction of the stream (a FIN after what was sent); errors are ignored.
  virtual void shutdownSending() = 0;

  // Our end as an address literal for EHLO: "[192.0.2.1]" or "[IPv6:2001:db8::1]"; empty when
  // it cannot be read.
  virtual std::string localAddressLiteral() const = 0;
};

// Opens connections to servers by name and port.
class Connector {
 public:
  virtual ~Connector() = default;

  // Connects to `host` (a name or an address literal) on `port` within `timeout`. Null on
  // failure, with `error` for a person and `kind` (unknownHost or temporary) set. What is tried
  // goes to `trace`.
  virtual std::unique_ptr<Connection> connect(const std::string& host, std::uint16_t port,
                                              std::chrono::milliseconds timeout, std::string* error,
                                              FailureKind* kind, ProtocolTrace& trace) = 0;
};

}  // namespace quillet
