#include "net/byte_channel.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace quillet {

namespace {

// Large enough that a big message goes out in few, large writes; small enough to bound memory.
constexpr std::size_t kFlushThreshold = 256 * 1024;

}  // namespace

ByteChannel::ByteChannel(SocketHandle socket, std::chrono::milliseconds stallTimeout)
    : socket_(std::move(socket)), stallTimeout_(stallTimeout) {}

ByteChannel::~ByteChannel() = default;

ByteChannel::Wait ByteChannel::waitFor(short events, Clock::time_point deadline,
                                       std::string* error) {
  for (;;) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      return Wait::timedOut;
    }
    pollfd waiter{socket_.get(), events, 0};
    int ready = ::poll(&waiter, 1, static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (ready > 0) {
      return Wait::ready;  // errors and hang-ups show in the read or write that follows
    }
    if (ready < 0 && errno != EINTR) {
      *error = std::string("cannot wait for the server: ") + std::strerror(errno);
      return Wait::failed;
    }
  }
}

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

bool ByteChannel::writeAll(std::string_view data, std::string* error) {
  while (!data.empty()) {
    ssize_t sent = ::send(socket_.get(), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      data.remove_prefix(static_cast<std::size_t>(sent));
      continue;
    }
    if (sent < 0 && errno == EINTR) {
      continue;
    }
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // The stall timeout restarts with every write that makes progress.
      Wait wait = waitFor(POLLOUT, Clock::now() + stallTimeout_, error);
      if (wait == Wait::timedOut) {
        *error = "timed out sending to the server (no progress for " +
                 std::to_string(stallTimeout_.count()) + " ms)";
        return false;
      }
      if (wait == Wait::failed) {
        return false;
      }
      continue;
    }
    *error = std::string("connection lost while sending: ") + std::strerror(errno);
    return false;
  }
  return true;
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

bool ByteChannel::startTls(const std::string& host, Clock::time_point deadline,
                           std::string* error) {
  if (!flush(error)) {
    return false;
  }
  tls_ = TlsSession::create(socket_.get(), host, error);
  if (!tls_) {
    return false;
  }
  for (;;) {
    switch (tls_->handshake(error)) {
      case TlsSession::Progress::done:
        return true;
      case TlsSession::Progress::wantRead:
        break;
      case TlsSession::Progress::closed:
      case TlsSession::Progress::failed:
        return false;
    }
    if (!flush(error)) {
      return false;
    }
    Wait wait = waitFor(POLLIN, deadline, error);
    if (wait == Wait::timedOut) {
      *error = "timed out during the TLS handshake";
      return false;
    }
    if (wait == Wait::failed) {
      return false;
    }
  }
}

ByteChannel::ReadStatus ByteChannel::read(char* buffer, std::size_t capacity, std::size_t* received,
                                          Clock::time_point deadline, std::string* error) {
  *received = 0;
  if (!flush(error)) {
    return ReadStatus::failed;
  }
  for (;;) {
    if (tls_) {
      switch (tls_->read(buffer, capacity, received, error)) {
        case TlsSession::Progress::done:
          return ReadStatus::data;
        case TlsSession::Progress::closed:
          return ReadStatus::closed;
        case TlsSession::Progress::failed:
          return ReadStatus::failed;
        case TlsSession::Progress::wantRead:
          // Reading may have produced records of ours (e.g. a key update answer).
          if (!flush(error)) {
            return ReadStatus::failed;
          }
          break;
      }
    } else {
      ssize_t count = ::recv(socket_.get(), buffer, capacity, 0);
      if (count > 0) {
        *received = static_cast<std::size_t>(count);
        return ReadStatus::data;
      }
      if (count == 0) {
        return ReadStatus::closed;
      }
      if (errno == EINTR) {
        continue;
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) {
        *error = std::string("connection lost: ") + std::strerror(errno);
        return ReadStatus::failed;
      }
    }
    Wait wait = waitFor(POLLIN, deadline, error);
    if (wait == Wait::timedOut) {
      return ReadStatus::timedOut;
    }
    if (wait == Wait::failed) {
      return ReadStatus::failed;
    }
  }
}

void ByteChannel::closeAfterSending() {
  if (!socket_.valid()) {
    return;
  }
  if (tls_) {
    tls_->shutdown();
  }
  std::string ignored;
  auto saved = stallTimeout_;
  stallTimeout_ = std::min(stallTimeout_, std::chrono::milliseconds(5000));
  flush(&ignored);
  stallTimeout_ = saved;
  // FIN after the data, so the server sees our last command before the end.
  ::shutdown(socket_.get(), SHUT_WR);
  socket_ = SocketHandle();
}

}  // namespace quillet
