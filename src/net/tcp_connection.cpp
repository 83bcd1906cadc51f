#include "net/tcp_connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace quillet {

SocketHandle& SocketHandle::operator=(SocketHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) {
      ::close(fd_);
    }
    fd_ = other.release();
  }
  return *this;
}

SocketHandle::~SocketHandle() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

int SocketHandle::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

std::uint16_t parsePort(std::string_view text) {
  if (text.empty()) {
    return 25;
  }
  if (text.size() > 5) {
    return 0;
  }
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') {
      return 0;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value >= 1 && value <= 65535 ? static_cast<std::uint16_t>(value) : 0;
}

namespace {

std::string describeAddress(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr, text,
              sizeof text);
    return std::string("[") + text + "]";
  }
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
  return text;
}

// One attempt; returns the connected socket or sets `error`.
SocketHandle connectOne(const addrinfo& address, std::chrono::milliseconds timeout,
                        std::string* error) {
  SocketHandle socket(::socket(
      address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
  if (!socket.valid()) {
    *error = std::string("cannot create a socket: ") + std::strerror(errno);
    return {};
  }
  int one = 1;
  setsockopt(socket.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  if (::connect(socket.get(), address.ai_addr, address.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      *error = std::strerror(errno);
      return {};
    }
    pollfd waiter{socket.get(), POLLOUT, 0};
    int ready;
    do {
      ready = ::poll(&waiter, 1, static_cast<int>(timeout.count()));
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      *error = "timed out";
      return {};
    }
    int socketError = 0;
    socklen_t length = sizeof socketError;
    if (ready < 0 || getsockopt(socket.get(), SOL_SOCKET, SO_ERROR, &socketError, &length) != 0) {
      *error = std::strerror(errno);
      return {};
    }
    if (socketError != 0) {
      *error = std::strerror(socketError);
      return {};
    }
  }
  return socket;
}

}  // namespace

SocketHandle connectTcp(const std::string& host, std::uint16_t port,
                        std::chrono::milliseconds timeoutPerAddress, std::string* error) {
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (name.empty()) {
    *error = "no server name given";
    return {};
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_ADDRCONFIG;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int status = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (status == EAI_ADDRFAMILY || status == EAI_NONAME) {
    // AI_ADDRCONFIG hides loopback-only families; a literal like ::1 must still work.
    hints.ai_flags = 0;
    status = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  }
  if (status != 0) {
    *error = "cannot resolve " + name + ": " + gai_strerror(status);
    return {};
  }
  std::string lastError = "no address";
  std::string lastAddress;
  for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
    SocketHandle socket = connectOne(*address, timeoutPerAddress, &lastError);
    lastAddress = describeAddress(address->ai_addr);
    if (socket.valid()) {
      freeaddrinfo(found);
      return socket;
    }
  }
  freeaddrinfo(found);
  *error =
      "cannot connect to " + name + " (" + lastAddress + ") port " + service + ": " + lastError;
  return {};
}

std::string localAddressLiteral(int fd) {
  sockaddr_storage local{};
  socklen_t length = sizeof local;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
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

}  // namespace quillet
