// The connection to the server as a stream of bytes, plain or inside TLS, with every wait bounded.
//
// Output is queued and goes out when the caller flushes, when the queue grows large, or at the
// latest before the channel waits for input: whatever is sent between two waits for the server
// leaves in one write. TCP_NODELAY (set when connecting) then sends it at once.
//
// While a write waits for the server to take more, the channel keeps reading what the server sends
// (up to a bound), so that a server which answers early cannot deadlock a long flight, and so that
// its answer is still there to read after the server has hung up; its user may end that at a point
// of the stream before which the server has no cause to speak, to tell what it said before it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "net/connection.h"
#include "net/protocol_trace.h"
#include "net/socket.h"
#include "net/tls_session.h"

namespace quillet {

class ByteChannel {
 public:
  using Clock = std::chrono::steady_clock;

  // `connection`: connected, taken over. `stallTimeout`: how long a write may make no progress
  // before the send fails ("timed out sending to the server"). `trace` (borrowed) learns of every
  // write, of the certificates the server sent and of the TLS session once established.
  ByteChannel(std::unique_ptr<Connection> connection, std::chrono::milliseconds stallTimeout,
              ProtocolTrace& trace = noTrace());
  // The same over a connected socket (socket_connection.h).
  ByteChannel(Socket socket, std::chrono::milliseconds stallTimeout,
              ProtocolTrace& trace = noTrace());
  ~ByteChannel();

  bool secure() const { return tls_ != nullptr; }

  // Starts TLS on the connection and completes the handshake by `deadline`. Queued plain output
  // is sent first; plain input not yet read is an error (the server may not speak before the
  // handshake). Our last handshake message stays queued, to leave with the next command. False
  // with `error` on failure, after sending whatever alert TLS produced; the channel must then only
  // be closed.
  bool startTls(const std::string& host, Clock::time_point deadline, std::string* error);
  // After a failed startTls: whether TLS itself was refused (the certificate failed the check, or
  // the two sides could not agree), as opposed to a connection that failed or timed out.
  bool tlsRefused() const { return tlsRefused_; }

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

  // Bytes the server has sent already: like read, but sends nothing and never waits; `timedOut`
  // when there are none. For looking at what arrived before a failure, or before we asked.
  ReadStatus readAvailable(char* buffer, std::size_t capacity, std::size_t* received,
                           std::string* error);
  // The same for the bytes the channel has taken from the connection already, taking none: what
  // arrived while a write was waiting (see readAheadUntil).
  ReadStatus readReceived(char* buffer, std::size_t capacity, std::size_t* received,
                          std::string* error);

  // A point of the stream to the server (a queuedEnd()) before which the server has no cause to
  // speak, such as the end of message text: writes keep reading what the server sends only while
  // the connection has taken less than that, so that what readReceived finds once the point has
  // left arrived before it had. 0 (the default): writes always read ahead.
  void readAheadUntil(std::uint64_t end) { readAheadEnd_ = end; }

  // The bytes of the stream to the server (TLS records under TLS) that the connection has taken,
  // and the length of that stream once everything queued so far has gone: whether some queued
  // bytes left is known by comparing the second, noted when they were queued, with the first.
  std::uint64_t sentCount() const { return sentCount_; }
  std::uint64_t queuedEnd() const { return sentCount_ + pending().size(); }

  // Sends what is queued (and, under TLS, the close_notify alert) without waiting for the server
  // to take it for longer than a short grace period, then closes. Errors are ignored: this is
  // for the end of a conversation whose outcome is already known.
  void closeAfterSending();

 private:
  enum class Raw { data, nothing, closed, failed };
  // Receives once from the socket into the input (plain) or the TLS session, without waiting.
  Raw receiveRaw(std::string* error);
  bool mayReadAhead() const;
  // How far readFrom may go for bytes: wait for them, take what the connection has now, or only
  // what was taken from it already.
  enum class Reach { wait, connection, received };
  ReadStatus readFrom(char* buffer, std::size_t capacity, std::size_t* received,
                      Clock::time_point deadline, Reach reach, std::string* error);
  bool writeAll(std::string_view data, std::string* error);
  // Waits until the server has sent something, or has ended, or `deadline` has passed.
  WaitResult waitForInput(Clock::time_point deadline, std::string* error);
  // Traces the certificates the server sent, verified or not.
  void traceCertificates();
  // Sends what is queued, giving the server only a short grace to take it; errors are ignored.
  void flushBriefly();
  std::string_view pending() const;
  void consume(std::size_t count);

  std::unique_ptr<Connection> connection_;  // null once closed
  std::chrono::milliseconds stallTimeout_;
  std::unique_ptr<TlsSession> tls_;
  std::string plainOutput_;
  std::size_t plainSent_ = 0;
  std::uint64_t sentCount_ = 0;  // bytes the connection took, over the whole conversation
  // Plain bytes received while writing and not read yet; under TLS they go to the session.
  std::string plainInput_;
  bool inputEnded_ = false;  // the server closed its side, or receiving failed
  std::string inputError_;   // why receiving failed; empty after an orderly close
  ProtocolTrace& trace_;
  bool tlsRefused_ = false;
  std::uint64_t readAheadEnd_ = 0;  // see readAheadUntil
};

}  // namespace quillet
