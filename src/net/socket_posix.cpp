#include "net/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quillet {

namespace {

int fd(const Socket& socket) {
  return static_cast<int>(socket.native());
}

std::string errorText(int code) {
  return std::strerror(code);
}

}  // namespace

SocketAddress::SocketAddress(Family family, const void* bytes, std::size_t size)
    : family_(family), size_(std::min(size, sizeof storage_)) {
  std::memcpy(storage_, bytes, size_);
}

std::string SocketAddress::text() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (family_ == Family::ipv6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(storage_)->sin6_addr, text,
              sizeof text);
    return std::string("[") + text + "]";
  }
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(storage_)->sin_addr, text, sizeof text);
  return text;
}

bool resolveAddresses(const std::string& name, std::uint16_t port,
                      std::vector<SocketAddress>* addresses, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int status = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (status != 0) {
    *error = gai_strerror(status);
    if (status == EAI_SYSTEM) {
      *error += std::string(": ") + errorText(errno);
    }
    return false;
  }
  addresses->clear();
  for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
    if (entry->ai_family == AF_INET || entry->ai_family == AF_INET6) {
      addresses->emplace_back(
          entry->ai_family == AF_INET6 ? SocketAddress::Family::ipv6 : SocketAddress::Family::ipv4,
          entry->ai_addr, entry->ai_addrlen);
    }
  }
  freeaddrinfo(found);
  if (addresses->empty()) {
    *error = "no IPv4 or IPv6 address";
    return false;
  }
  return true;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    if (valid()) {
      ::close(fd(*this));
    }
    native_ = other.release();
  }
  return *this;
}

Socket::~Socket() {
  if (valid()) {
    ::close(fd(*this));
  }
}

Socket::Native Socket::release() {
  Native native = native_;
  native_ = kInvalid;
  return native;
}

Socket startConnecting(const SocketAddress& address, bool* connected, std::string* error) {
  *connected = false;
  int family = address.family() == SocketAddress::Family::ipv6 ? AF_INET6 : AF_INET;
  Socket socket(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  if (!socket.valid()) {
    *error = "cannot create a socket: " + errorText(errno);
    return {};
  }
  int one = 1;
  setsockopt(fd(socket), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd(socket), static_cast<const sockaddr*>(address.bytes()),
                static_cast<socklen_t>(address.size())) == 0) {
    *connected = true;
    return socket;
  }
  if (errno != EINPROGRESS && errno != EINTR) {
    *error = errorText(errno);
    return {};
  }
  return socket;
}

Socket listenOnLoopback(std::uint16_t* port, std::string* error) {
  Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!socket.valid() ||
      ::bind(fd(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd(socket), 8) != 0 ||
      ::getsockname(fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = "cannot listen on 127.0.0.1: " + errorText(errno);
    return {};
  }
  *port = ntohs(address.sin_port);
  return socket;
}

IoResult acceptConnection(const Socket& listener, Socket* accepted, std::string* error) {
  Socket connection(::accept4(fd(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
  if (!connection.valid()) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
      return IoResult::wouldBlock;
    *error = errorText(errno);
    return IoResult::failed;
  }
  int one = 1;
  setsockopt(fd(connection), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  *accepted = std::move(connection);
  return IoResult::done;
}

std::string connectError(const Socket& socket) {
  int code = 0;
  socklen_t length = sizeof code;
  if (getsockopt(fd(socket), SOL_SOCKET, SO_ERROR, &code, &length) != 0) {
    return errorText(errno);
  }
  return code == 0 ? std::string() : errorText(code);
}

WaitResult waitForSockets(std::span<SocketWait> sockets, std::chrono::milliseconds timeout,
                          std::string* error) {
  std::vector<pollfd> waiters;
  waiters.reserve(sockets.size());
  for (const SocketWait& wait : sockets) {
    short events =
        static_cast<short>((wait.wantRead ? POLLIN : 0) | (wait.wantWrite ? POLLOUT : 0));
    waiters.push_back({fd(*wait.socket), events, 0});
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) {
      left = std::chrono::milliseconds(0);
    }
    int ready = ::poll(waiters.data(), waiters.size(),
                       static_cast<int>(std::min<long long>(left.count(), 1 << 30)));
    if (ready > 0) {
      for (std::size_t i = 0; i < sockets.size(); ++i) {
        short got = waiters[i].revents;
        bool trouble = (got & (POLLERR | POLLHUP | POLLNVAL)) != 0;
        sockets[i].readable = sockets[i].wantRead && ((got & POLLIN) != 0 || trouble);
        sockets[i].writable = sockets[i].wantWrite && ((got & POLLOUT) != 0 || trouble);
      }
      return WaitResult::ready;
    }
    if (ready == 0) {
      if (left.count() == 0) {
        return WaitResult::timedOut;
      }
      continue;  // poll may wake a little early; the deadline decides
    }
    if (errno != EINTR) {
      *error = "cannot wait for the server: " + errorText(errno);
      return WaitResult::failed;
    }
  }
}

IoResult sendSome(const Socket& socket, std::string_view data, std::size_t* sent,
                  std::string* error) {
  *sent = 0;
  for (;;) {
    ssize_t count = ::send(fd(socket), data.data(), data.size(), MSG_NOSIGNAL);
    if (count > 0) {
      *sent = static_cast<std::size_t>(count);
      return IoResult::done;
    }
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return IoResult::wouldBlock;
    }
    *error = errorText(count < 0 ? errno : EPIPE);
    return IoResult::failed;
  }
}

IoResult receiveSome(const Socket& socket, char* buffer, std::size_t capacity,
                     std::size_t* received, std::string* error) {
  *received = 0;
  for (;;) {
    ssize_t count = ::recv(fd(socket), buffer, capacity, 0);
    if (count > 0) {
      *received = static_cast<std::size_t>(count);
      return IoResult::done;
    }
    if (count == 0) {
      return IoResult::closed;
    }
    if (errno == EINTR) {
      continue;
    }
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return IoResult::wouldBlock;
    }
    *error = errorText(errno);
    return IoResult::failed;
  }
}

void shutdownSending(const Socket& socket) {
  ::shutdown(fd(socket), SHUT_WR);
}

std::string localAddressLiteral(const Socket& socket) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(fd(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return {};
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (local.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&local);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
      return std::string("[") + text + "]";
    }
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return std::string("[IPv6:") + text + "]";
  }
  if (local.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, text, sizeof text);
    return std::string("[") + text + "]";
  }
  return {};
}

std::string localHostName() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    return {};
  }
  return name;
}

}  // namespace quillet
