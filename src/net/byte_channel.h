// The connection to the server as a stream of bytes, plain or inside TLS, with every wait bounded.
//
// Output is queued and goes out when the caller flushes, when the queue grows large, or at the
// latest before the channel waits for input: whatever is sent between two waits for the server
// leaves in one write. TCP_NODELAY (set when connecting) then sends it at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "net/tcp_connection.h"
#include "net/tls_session.h"

namespace quillet {

class ByteChannel {
 public:
  using Clock = std::chrono::steady_clock;

  // `stallTimeout`: how long a write may make no progress before the send fails.
  ByteChannel(SocketHandle socket, std::chrono::milliseconds stallTimeout);
  ~ByteChannel();

  bool secure() const { return tls_ != nullptr; }

  // Starts TLS on the connection and completes the handshake by `deadline`. Queued plain output
  // is sent first. Our last handshake message stays queued, to leave with the next command.
  // False with `error` on failure; the channel must then only be closed.
  bool startTls(const std::string& host, Clock::time_point deadline, std::string* error);

  // Queues bytes for sending; sends the queue when it has grown past a threshold, which bounds
  // the memory a long message needs. False with `error` when the connection fails.
  bool queue(std::string_view data, std::string* error);

  // Sends everything queued.
  bool flush(std::string* error);

  enum class ReadStatus { data, closed, timedOut, failed };
  // Sends what is queued, then waits until `deadline` for bytes from the server and stores up to
  // `capacity` of them in `buffer`. `failed` sets `error`.
  ReadStatus read(char* buffer, std::size_t capacity, std::size_t* received,
                  Clock::time_point deadline, std::string* error);

  // Sends what is queued (and, under TLS, the close_notify alert) without waiting for the server
  // to take it for longer than a short grace period, then closes. Errors are ignored: this is
  // for the end of a conversation whose outcome is already known.
  void closeAfterSending();

 private:
  enum class Wait { ready, timedOut, failed };
  Wait waitFor(short events, Clock::time_point deadline, std::string* error);
  bool writeAll(std::string_view data, std::string* error);
  std::string_view pending() const;
  void consume(std::size_t count);

  SocketHandle socket_;
  std::chrono::milliseconds stallTimeout_;
  std::unique_ptr<TlsSession> tls_;
  std::string plainOutput_;
  std::size_t plainSent_ = 0;
};

}  // namespace quillet
