#include "net/socket.h"

// winsock2.h must come before windows.h, which windows_api.h brings.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "system/windows_api.h"

namespace quillet {

namespace {

SOCKET handle(const Socket& socket) {
  return static_cast<SOCKET>(socket.native());
}

std::string errorText(int code) {
  return windowsErrorText(static_cast<DWORD>(code));
}

std::string lastSocketError() {
  return errorText(WSAGetLastError());
}

// Winsock serves a process only once asked to; it stays up until the process ends.
bool winsockReady(std::string* error) {
  static int status = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (status != 0 && error != nullptr)
    *error = "cannot start Windows Sockets: " + errorText(status);
  return status == 0;
}

// A new non-blocking TCP socket that no child process inherits, with TCP_NODELAY set.
Socket newSocket(int family, std::string* error) {
  if (!winsockReady(error))
    return {};
  SOCKET raw = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (raw == INVALID_SOCKET) {
    *error = "cannot create a socket: " + lastSocketError();
    return {};
  }
  Socket socket(static_cast<Socket::Native>(raw));
  u_long nonBlocking = 1;
  if (ioctlsocket(raw, FIONBIO, &nonBlocking) != 0) {
    *error = "cannot create a socket: " + lastSocketError();
    return {};
  }
  BOOL one = TRUE;
  setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return socket;
}

// The address as text between `before` and `after` ("[", "]"); empty when it cannot be shown.
std::string addressText(int family, const void* address, const char* before = "",
                        const char* after = "") {
  char text[INET6_ADDRSTRLEN] = {};
  if (inet_ntop(family, const_cast<void*>(address), text, sizeof text) == nullptr)
    return {};
  std::string shown(before);
  shown.append(text).append(after);
  return shown;
}

}  // namespace

SocketAddress::SocketAddress(Family family, const void* bytes, std::size_t size)
    : family_(family), size_(std::min(size, sizeof storage_)) {
  std::memcpy(storage_, bytes, size_);
}

std::string SocketAddress::text() const {
  if (family_ == Family::ipv6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(storage_);
    return addressText(AF_INET6, &v6->sin6_addr, "[", "]");
  }
  return addressText(AF_INET, &reinterpret_cast<const sockaddr_in*>(storage_)->sin_addr);
}

bool resolveAddresses(const std::string& name, std::uint16_t port,
                      std::vector<SocketAddress>* addresses, std::string* error) {
  if (!winsockReady(error))
    return false;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  // The ANSI call takes the name as it is: host names that reach here are ASCII (IDNA done).
  int status = getaddrinfo(name.c_str(), service.c_str(), &hints, &found);
  if (status != 0) {
    *error = errorText(status);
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
      closesocket(handle(*this));
    }
    native_ = other.release();
  }
  return *this;
}

Socket::~Socket() {
  if (valid()) {
    closesocket(handle(*this));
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
  Socket socket = newSocket(family, error);
  if (!socket.valid())
    return {};
  if (::connect(handle(socket), static_cast<const sockaddr*>(address.bytes()),
                static_cast<int>(address.size())) == 0) {
    *connected = true;
    return socket;
  }
  int code = WSAGetLastError();
  if (code != WSAEWOULDBLOCK && code != WSAEINPROGRESS) {
    *error = errorText(code);
    return {};
  }
  return socket;
}

Socket listenOnLoopback(std::uint16_t* port, std::string* error) {
  Socket socket = newSocket(AF_INET, error);
  if (!socket.valid())
    return {};
  // No other program may bind the same port beside us and take the connection meant for us.
  BOOL exclusive = TRUE;
  setsockopt(handle(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
             reinterpret_cast<const char*>(&exclusive), sizeof exclusive);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (::bind(handle(socket), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(handle(socket), 8) != 0 ||
      ::getsockname(handle(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    *error = "cannot listen on 127.0.0.1: " + lastSocketError();
    return {};
  }
  *port = ntohs(address.sin_port);
  return socket;
}

IoResult acceptConnection(const Socket& listener, Socket* accepted, std::string* error) {
  SOCKET raw = ::accept(handle(listener), nullptr, nullptr);
  if (raw == INVALID_SOCKET) {
    int code = WSAGetLastError();
    if (code == WSAEWOULDBLOCK || code == WSAECONNRESET || code == WSAEINTR)
      return IoResult::wouldBlock;
    *error = errorText(code);
    return IoResult::failed;
  }
  Socket connection(static_cast<Socket::Native>(raw));
  // An accepted socket has its listener's properties, non-blocking included; inheritance by
  // child processes is turned off as for every other socket.
  SetHandleInformation(reinterpret_cast<HANDLE>(raw), HANDLE_FLAG_INHERIT, 0);
  u_long nonBlocking = 1;
  ioctlsocket(raw, FIONBIO, &nonBlocking);
  BOOL one = TRUE;
  setsockopt(raw, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  *accepted = std::move(connection);
  return IoResult::done;
}

std::string connectError(const Socket& socket) {
  int code = 0;
  int length = sizeof code;
  if (getsockopt(handle(socket), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&code), &length) !=
      0) {
    return lastSocketError();
  }
  return code == 0 ? std::string() : errorText(code);
}

WaitResult waitForSockets(std::span<SocketWait> sockets, std::chrono::milliseconds timeout,
                          std::string* error) {
  // select, not WSAPoll: WSAPoll does not report a connection attempt that fails on the systems
  // before Windows 10 2004, where the attempt would then wait out its whole timeout. A failed
  // connect shows in the exception set.
  if (sockets.size() > FD_SETSIZE) {
    *error = "cannot wait for the server: too many sockets";
    return WaitResult::failed;
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() < 0) {
      left = std::chrono::milliseconds(0);
    }
    fd_set readers;
    fd_set writers;
    fd_set troubled;
    FD_ZERO(&readers);
    FD_ZERO(&writers);
    FD_ZERO(&troubled);
    for (const SocketWait& wait : sockets) {
      if (wait.wantRead)
        FD_SET(handle(*wait.socket), &readers);
      if (wait.wantWrite)
        FD_SET(handle(*wait.socket), &writers);
      FD_SET(handle(*wait.socket), &troubled);
    }
    long long waitMs = std::min<long long>(left.count(), 1LL << 30);
    timeval limit{static_cast<long>(waitMs / 1000), static_cast<long>((waitMs % 1000) * 1000)};
    if (sockets.empty()) {
      Sleep(static_cast<DWORD>(waitMs));
      return WaitResult::timedOut;
    }
    int ready = ::select(0, &readers, &writers, &troubled, &limit);
    if (ready > 0) {
      for (SocketWait& wait : sockets) {
        SOCKET s = handle(*wait.socket);
        bool trouble = FD_ISSET(s, &troubled) != 0;
        wait.readable = wait.wantRead && (FD_ISSET(s, &readers) != 0 || trouble);
        wait.writable = wait.wantWrite && (FD_ISSET(s, &writers) != 0 || trouble);
      }
      return WaitResult::ready;
    }
    if (ready == 0) {
      if (left.count() == 0) {
        return WaitResult::timedOut;
      }
      continue;  // select may wake a little early; the deadline decides
    }
    int code = WSAGetLastError();
    if (code != WSAEINTR) {
      *error = "cannot wait for the server: " + errorText(code);
      return WaitResult::failed;
    }
  }
}

IoResult sendSome(const Socket& socket, std::string_view data, std::size_t* sent,
                  std::string* error) {
  *sent = 0;
  int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30));
  int count = ::send(handle(socket), data.data(), chunk, 0);
  if (count > 0) {
    *sent = static_cast<std::size_t>(count);
    return IoResult::done;
  }
  int code = count < 0 ? WSAGetLastError() : WSAECONNRESET;
  if (code == WSAEWOULDBLOCK) {
    return IoResult::wouldBlock;
  }
  *error = errorText(code);
  return IoResult::failed;
}

IoResult receiveSome(const Socket& socket, char* buffer, std::size_t capacity,
                     std::size_t* received, std::string* error) {
  *received = 0;
  int chunk = static_cast<int>(std::min<std::size_t>(capacity, 1 << 30));
  int count = ::recv(handle(socket), buffer, chunk, 0);
  if (count > 0) {
    *received = static_cast<std::size_t>(count);
    return IoResult::done;
  }
  if (count == 0) {
    return IoResult::closed;
  }
  int code = WSAGetLastError();
  if (code == WSAEWOULDBLOCK) {
    return IoResult::wouldBlock;
  }
  *error = errorText(code);
  return IoResult::failed;
}

void shutdownSending(const Socket& socket) {
  ::shutdown(handle(socket), SD_SEND);
}

std::string localAddressLiteral(const Socket& socket) {
  sockaddr_storage local{};
  int length = sizeof local;
  if (getsockname(handle(socket), reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return {};
  }
  if (local.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&local);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      return addressText(AF_INET, &v6->sin6_addr.s6_addr[12], "[", "]");
    }
    return addressText(AF_INET6, &v6->sin6_addr, "[IPv6:", "]");
  }
  if (local.ss_family == AF_INET) {
    return addressText(AF_INET, &reinterpret_cast<sockaddr_in*>(&local)->sin_addr, "[", "]");
  }
  return {};
}

std::string localHostName() {
  if (!winsockReady(nullptr))
    return {};
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    return {};
  }
  return name;
}

}  // namespace quillet
