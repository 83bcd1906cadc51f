#include "net/byte_channel.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "net/socket_connection.h"

namespace quillet {

namespace {

// Large enough that a big message goes out in few, large writes; small enough to bound memory.
constexpr std::size_t kFlushThreshold = 256 * 1024;
// What the server may send while we write before we stop reading it: far more than the replies to
// any flight of ours, and a bound on the memory a server that talks without end can take.
constexpr std::size_t kReadAheadLimit = 1024 * 1024;
// How long the last words of a conversation may take to leave (its end, or a TLS alert).
constexpr std::chrono::milliseconds kClosingGrace(5000);

std::chrono::milliseconds timeLeft(ByteChannel::Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ByteChannel::Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

}  // namespace

ByteChannel::ByteChannel(std::unique_ptr<Connection> connection,
                         std::chrono::milliseconds stallTimeout, ProtocolTrace& trace)
    : connection_(std::move(connection)), stallTimeout_(stallTimeout), trace_(trace) {}

ByteChannel::ByteChannel(Socket socket, std::chrono::milliseconds stallTimeout,
                         ProtocolTrace& trace)
    : ByteChannel(std::make_unique<SocketConnection>(std::move(socket)), stallTimeout, trace) {}

ByteChannel::~ByteChannel() = default;

std::string_view ByteChannel::pending() const {
  if (tls_) {
    return tls_->pendingOutput();
  }
  return std::string_view(plainOutput_).substr(plainSent_);
}

void ByteChannel::consume(std::size_t count) {
  if (tls_) {
    tls_->consumeOutput(count);
    return;
  }
  plainSent_ += count;
  if (plainSent_ == plainOutput_.size()) {
    plainOutput_.clear();
    plainSent_ = 0;
  }
}

bool ByteChannel::mayReadAhead() const {
  std::size_t held = tls_ ? tls_->bufferedInput() : plainInput_.size();
  return !inputEnded_ && held < kReadAheadLimit &&
         (readAheadEnd_ == 0 || sentCount_ < readAheadEnd_);
}

ByteChannel::Raw ByteChannel::receiveRaw(std::string* error) {
  if (inputEnded_) {
    *error = inputError_;
    return inputError_.empty() ? Raw::closed : Raw::failed;
  }
  char block[16384];
  std::size_t received = 0;
  std::string why;
  switch (connection_->receive(block, sizeof block, &received, &why)) {
    case IoResult::done:
      if (!tls_) {
        plainInput_.append(block, received);
      } else if (!tls_->receive(std::string_view(block, received))) {
        inputEnded_ = true;
        inputError_ = "cannot store what the server sent";
        *error = inputError_;
        return Raw::failed;
      }
      return Raw::data;
    case IoResult::wouldBlock:
      return Raw::nothing;
    case IoResult::closed:
      inputEnded_ = true;
      break;
    case IoResult::failed:
      inputEnded_ = true;
      inputError_ = "connection lost: " + why;
      break;
  }
  if (tls_) {
    tls_->endOfInput();
  }
  *error = inputError_;
  return inputError_.empty() ? Raw::closed : Raw::failed;
}

bool ByteChannel::writeAll(std::string_view data, std::string* error) {
  if (data.empty())
    return true;
  const std::size_t total = data.size();
  Clock::time_point lastProgress = Clock::now();
  while (!data.empty()) {
    std::size_t sent = 0;
    std::string why;
    switch (connection_->send(data, &sent, &why)) {
      case IoResult::done:
        data.remove_prefix(sent);
        sentCount_ += sent;
        lastProgress = Clock::now();
        continue;
      case IoResult::wouldBlock:
        break;
      case IoResult::closed:
      case IoResult::failed:
        *error = "connection lost while sending: " + why;
        return false;
    }
    // The stall timeout restarts with every write that makes progress; what the server sends
    // meanwhile is kept for later, and does not count as progress.
    const bool readingAhead = mayReadAhead();
    bool readable = false;
    bool writable = false;
    switch (connection_->wait(readingAhead, true, timeLeft(lastProgress + stallTimeout_), &readable,
                              &writable, error)) {
      case WaitResult::ready:
        break;
      case WaitResult::timedOut:
        *error = "timed out sending to the server";
        return false;
      case WaitResult::failed:
        return false;
    }
    // A hang-up counts as readable even when reading was not asked for.
    if (readable && readingAhead) {
      std::string ignored;  // a failed receive shows again when the input is read
      receiveRaw(&ignored);
    }
  }
  trace_.record(ProtocolTrace::Event::written, std::to_string(total) + " bytes");
  return true;
}

WaitResult ByteChannel::waitForInput(Clock::time_point deadline, std::string* error) {
  bool readable = false;
  bool writable = false;
  return connection_->wait(true, false, timeLeft(deadline), &readable, &writable, error);
}

bool ByteChannel::flush(std::string* error) {
  std::string_view data = pending();
  if (data.empty()) {
    return true;
  }
  // After a failure the connection is of no further use, so what is dropped does not matter.
  bool sent = writeAll(data, error);
  consume(data.size());
  return sent;
}

void ByteChannel::flushBriefly() {
  auto saved = stallTimeout_;
  stallTimeout_ = std::min(stallTimeout_, kClosingGrace);
  std::string ignored;
  flush(&ignored);
  stallTimeout_ = saved;
}

bool ByteChannel::queue(std::string_view data, std::string* error) {
  if (tls_) {
    if (!tls_->write(data, error)) {
      return false;
    }
  } else if (plainOutput_.empty() && data.size() >= kFlushThreshold) {
    // A large block of message data: send it from where it is rather than copy it.
    return writeAll(data, error);
  } else {
    plainOutput_.append(data);
  }
  return pending().size() < kFlushThreshold || flush(error);
}

void ByteChannel::traceCertificates() {
  std::vector<std::string> chain = tls_->certificateChain();
  for (std::size_t i = 0; i < chain.size(); ++i) {
    trace_.record(ProtocolTrace::Event::tls, "certificate " + std::to_string(i + 1) + " of " +
                                                 std::to_string(chain.size()) + ": " + chain[i]);
  }
}

bool ByteChannel::startTls(const std::string& host, Clock::time_point deadline,
                           std::string* error) {
  if (!flush(error)) {
    return false;
  }
  if (!plainInput_.empty()) {
    *error = "protocol error: the server sent data before the TLS handshake";
    return false;
  }
  tls_ = TlsSession::create(host, error);
  if (!tls_) {
    return false;
  }
  for (;;) {
    TlsSession::Progress progress = tls_->handshake(error);
    switch (progress) {
      case TlsSession::Progress::done:
        traceCertificates();
        trace_.record(ProtocolTrace::Event::tls, tls_->describe());
        return true;
      case TlsSession::Progress::wantRead:
        break;
      case TlsSession::Progress::closed:
      case TlsSession::Progress::failed: {
        traceCertificates();  // a chain that does not verify is what a person needs to see
        if (!inputError_.empty()) {
          *error = inputError_ + " during the TLS handshake";
        } else {
          // The certificate, or no version or cipher that both sides accept.
          tlsRefused_ = progress == TlsSession::Progress::failed;
        }
        // Tell the server why (an alert such as "unknown CA"), as far as it still listens.
        flushBriefly();
        return false;
      }
    }
    if (inputEnded_) {
      *error = inputError_.empty() ? "the server closed the connection during the TLS handshake"
                                   : inputError_ + " during the TLS handshake";
      return false;
    }
    if (!flush(error)) {
      return false;
    }
    std::string ignored;
    if (receiveRaw(&ignored) != Raw::nothing) {
      continue;  // new bytes, or the end of the input: the handshake tells what they mean
    }
    switch (waitForInput(deadline, error)) {
      case WaitResult::ready:
        break;
      case WaitResult::timedOut:
        *error = "timed out during the TLS handshake";
        return false;
      case WaitResult::failed:
        return false;
    }
  }
}

ByteChannel::ReadStatus ByteChannel::readFrom(char* buffer, std::size_t capacity,
                                              std::size_t* received, Clock::time_point deadline,
                                              Reach reach, std::string* error) {
  *received = 0;
  for (;;) {
    if (tls_) {
      switch (tls_->read(buffer, capacity, received, error)) {
        case TlsSession::Progress::done:
          return ReadStatus::data;
        case TlsSession::Progress::closed:
          if (inputError_.empty()) {
            return ReadStatus::closed;
          }
          *error = inputError_;
          return ReadStatus::failed;
        case TlsSession::Progress::failed:
          if (!inputError_.empty()) {
            *error = inputError_;  // the connection's failure, not its effect on TLS
          }
          return ReadStatus::failed;
        case TlsSession::Progress::wantRead:
          // Reading may have produced records of ours (e.g. a key update answer).
          if (reach == Reach::wait && !flush(error)) {
            return ReadStatus::failed;
          }
          break;
      }
    } else if (!plainInput_.empty()) {
      std::size_t count = std::min(capacity, plainInput_.size());
      std::memcpy(buffer, plainInput_.data(), count);
      plainInput_.erase(0, count);
      *received = count;
      return ReadStatus::data;
    }
    if (inputEnded_) {
      // Everything received has been read (TLS asks for more after the end only if it ignores
      // it): the end itself is the answer.
      *error = inputError_;
      return inputError_.empty() ? ReadStatus::closed : ReadStatus::failed;
    }
    if (reach == Reach::received) {
      return ReadStatus::timedOut;
    }
    if (receiveRaw(error) != Raw::nothing) {
      continue;  // new bytes, or the end of the input, which the next turn reports
    }
    if (reach == Reach::connection) {
      return ReadStatus::timedOut;
    }
    switch (waitForInput(deadline, error)) {
      case WaitResult::ready:
        break;
      case WaitResult::timedOut:
        return ReadStatus::timedOut;
      case WaitResult::failed:
        return ReadStatus::failed;
    }
  }
}

ByteChannel::ReadStatus ByteChannel::read(char* buffer, std::size_t capacity, std::size_t* received,
                                          Clock::time_point deadline, std::string* error) {
  *received = 0;
  if (!flush(error)) {
    return ReadStatus::failed;
  }
  return readFrom(buffer, capacity, received, deadline, Reach::wait, error);
}

ByteChannel::ReadStatus ByteChannel::readAvailable(char* buffer, std::size_t capacity,
                                                   std::size_t* received, std::string* error) {
  return readFrom(buffer, capacity, received, Clock::now(), Reach::connection, error);
}

ByteChannel::ReadStatus ByteChannel::readReceived(char* buffer, std::size_t capacity,
                                                  std::size_t* received, std::string* error) {
  return readFrom(buffer, capacity, received, Clock::now(), Reach::received, error);
}

void ByteChannel::closeAfterSending() {
  if (!connection_) {
    return;
  }
  if (tls_) {
    tls_->shutdown();
  }
  flushBriefly();
  // FIN after the data, so the server sees our last command before the end.
  connection_->shutdownSending();
  connection_.reset();
}

}  // namespace quillet
