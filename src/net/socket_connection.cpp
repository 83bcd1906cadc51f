#include "net/socket_connection.h"

namespace quillet {

IoResult SocketConnection::send(std::string_view data, std::size_t* sent, std::string* error) {
  return sendSome(socket_, data, sent, error);
}

IoResult SocketConnection::receive(char* buffer, std::size_t capacity, std::size_t* received,
                                   std::string* error) {
  return receiveSome(socket_, buffer, capacity, received, error);
}

WaitResult SocketConnection::wait(bool wantRead, bool wantWrite, std::chrono::milliseconds timeout,
                                  bool* readable, bool* writable, std::string* error) {
  SocketWait waiting{&socket_, wantRead, wantWrite};
  WaitResult result = waitForSockets(std::span(&waiting, 1), timeout, error);
  *readable = waiting.readable;
  *writable = waiting.writable;
  return result;
}

void SocketConnection::shutdownSending() {
  quillet::shutdownSending(socket_);
}

std::string SocketConnection::localAddressLiteral() const {
  return quillet::localAddressLiteral(socket_);
}

}  // namespace quillet
