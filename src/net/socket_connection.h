// A Connection over a connected TCP socket (socket.h): what the program uses for every server.
#pragma once

#include "net/connection.h"
#include "net/socket.h"

namespace quillet {

class SocketConnection final : public Connection {
 public:
  // Takes `socket`: connected and non-blocking, as connectTcp and LoopbackListener give them.
  explicit SocketConnection(Socket socket) : socket_(std::move(socket)) {}

  IoResult send(std::string_view data, std::size_t* sent, std::string* error) override;
  IoResult receive(char* buffer, std::size_t capacity, std::size_t* received,
                   std::string* error) override;
  WaitResult wait(bool wantRead, bool wantWrite, std::chrono::milliseconds timeout, bool* readable,
                  bool* writable, std::string* error) override;
  void shutdownSending() override;
  std::string localAddressLiteral() const override;

 private:
  Socket socket_;
};

}  // namespace quillet
