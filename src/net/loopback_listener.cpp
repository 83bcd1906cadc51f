#include "net/loopback_listener.h"

namespace quillet {

bool LoopbackListener::open(std::string* error) {
  socket_ = listenOnLoopback(&port_, error);
  return socket_.valid();
}

Socket LoopbackListener::accept(std::chrono::steady_clock::time_point deadline,
                                std::string* error) {
  for (;;) {
    Socket connection;
    switch (acceptConnection(socket_, &connection, error)) {
      case IoResult::done:
        return connection;
      case IoResult::failed:
        return {};
      case IoResult::wouldBlock:
      case IoResult::closed:
        break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      *error = "timed out";
      return {};
    }
    SocketWait wait{&socket_, true, false};
    if (waitForSockets(std::span<SocketWait>(&wait, 1), left, error) == WaitResult::failed)
      return {};
  }
}

}  // namespace quillet
