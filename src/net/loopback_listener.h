// A listening socket on 127.0.0.1, on a port the system picks: where a browser on this machine
// comes back to the program after a sign-in. Nothing beyond this machine can reach it.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "net/socket.h"

namespace quillet {

class LoopbackListener {
 public:
  // Opens the socket. False with the reason in `error` when it cannot.
  bool open(std::string* error);

  // The port the system chose; 0 before open() succeeded.
  std::uint16_t port() const { return port_; }

  // Waits until `deadline` for the next connection and returns it, non-blocking with TCP_NODELAY
  // set, as connectTcp's sockets are. An invalid socket with `error` set when the wait runs out
  // or fails.
  Socket accept(std::chrono::steady_clock::time_point deadline, std::string* error);

 private:
  Socket socket_;
  std::uint16_t port_ = 0;
};

}  // namespace quillet
