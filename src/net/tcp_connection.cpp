#include "net/tcp_connection.h"

namespace quillet {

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

// One attempt; returns the connected socket or sets `error`.
Socket connectOne(const SocketAddress& address, std::chrono::milliseconds timeout,
                  std::string* error) {
  bool connected = false;
  Socket socket = startConnecting(address, &connected, error);
  if (!socket.valid() || connected) {
    return socket;
  }
  SocketWait wait{&socket, false, true};
  switch (waitForSockets(std::span(&wait, 1), timeout, error)) {
    case WaitResult::ready:
      break;
    case WaitResult::timedOut:
      *error = "timed out";
      return {};
    case WaitResult::failed:
      return {};
  }
  *error = connectError(socket);
  return error->empty() ? std::move(socket) : Socket();
}

}  // namespace

Socket connectTcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                  std::string* error) {
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (name.empty()) {
    *error = "no server name given";
    return {};
  }
  std::vector<SocketAddress> addresses;
  std::string why;
  if (!resolveAddresses(name, port, &addresses, &why)) {
    *error = "cannot resolve " + name + ": " + why;
    return {};
  }
  std::string lastError = "no address";
  std::string lastAddress;
  for (const SocketAddress& address : addresses) {
    Socket socket = connectOne(address, timeout, &lastError);
    lastAddress = address.text();
    if (socket.valid()) {
      return socket;
    }
  }
  *error = "cannot connect to " + name + " (" + lastAddress + ") port " + std::to_string(port) +
           ": " + lastError;
  return {};
}

}  // namespace quillet
