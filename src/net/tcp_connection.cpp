#include "net/tcp_connection.h"

#include <algorithm>

#include "net/socket_connection.h"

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

std::vector<SocketAddress> interleaveFamilies(const std::vector<SocketAddress>& addresses) {
  std::vector<SocketAddress> preferred;
  std::vector<SocketAddress> other;
  for (const SocketAddress& address : addresses) {
    (address.family() == addresses.front().family() ? preferred : other).push_back(address);
  }
  std::vector<SocketAddress> order;
  order.reserve(addresses.size());
  for (std::size_t i = 0; i < std::max(preferred.size(), other.size()); ++i) {
    if (i < preferred.size()) {
      order.push_back(preferred[i]);
    }
    if (i < other.size()) {
      order.push_back(other[i]);
    }
  }
  return order;
}

namespace {

using Clock = std::chrono::steady_clock;

std::chrono::milliseconds until(Clock::time_point moment) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(moment - Clock::now());
  return std::max(left, std::chrono::milliseconds(0));
}

struct Running {
  Socket socket;
  std::size_t attempt;  // index into the list of attempts
};

}  // namespace

Socket connectToAny(const std::vector<SocketAddress>& addresses, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds stagger, std::vector<ConnectAttempt>* failures,
                    std::size_t* untried, ProtocolTrace& trace) {
  failures->clear();
  Clock::time_point deadline = Clock::now() + timeout;
  Clock::time_point nextStart = Clock::now();
  std::vector<ConnectAttempt> attempts;
  std::vector<Running> running;
  std::size_t next = 0;
  for (;;) {
    // Start the next address when its turn has come, or at once when nothing is under way.
    while (next < addresses.size() && (running.empty() || Clock::now() >= nextStart) &&
           Clock::now() < deadline) {
      attempts.push_back({addresses[next++], ""});
      trace.record(ProtocolTrace::Event::connect, attempts.back().address.text() + ": trying");
      bool connected = false;
      Socket socket = startConnecting(attempts.back().address, &connected, &attempts.back().error);
      if (connected) {
        trace.record(ProtocolTrace::Event::connect, attempts.back().address.text() + ": connected");
        return socket;
      }
      if (!socket.valid())
        trace.record(ProtocolTrace::Event::connect,
                     attempts.back().address.text() + ": " + attempts.back().error);
      if (socket.valid()) {
        running.push_back({std::move(socket), attempts.size() - 1});
        nextStart = Clock::now() + stagger;
        break;
      }
    }
    if (running.empty() || Clock::now() >= deadline) {
      break;
    }
    std::vector<SocketWait> waits;
    for (const Running& attempt : running) {
      waits.push_back({&attempt.socket, false, true});
    }
    Clock::time_point wakeAt = next < addresses.size() ? std::min(nextStart, deadline) : deadline;
    std::string error;
    WaitResult result = waitForSockets(waits, until(wakeAt), &error);
    if (result == WaitResult::failed) {
      for (const Running& attempt : running) {
        attempts[attempt.attempt].error = error;
      }
      running.clear();
      break;
    }
    for (std::size_t i = running.size(); i-- > 0;) {
      if (!waits[i].writable) {
        continue;
      }
      std::string why = connectError(running[i].socket);
      const SocketAddress& address = attempts[running[i].attempt].address;
      trace.record(ProtocolTrace::Event::connect,
                   address.text() + ": " + (why.empty() ? "connected" : why));
      if (why.empty()) {
        return std::move(running[i].socket);  // the rest close as `running` goes
      }
      attempts[running[i].attempt].error = why;
      running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
      nextStart = Clock::now();  // a failure makes room for the next address at once
    }
  }
  for (const Running& attempt : running) {
    attempts[attempt.attempt].error = "timed out";
    trace.record(ProtocolTrace::Event::connect,
                 attempts[attempt.attempt].address.text() + ": timed out");
  }
  *failures = std::move(attempts);
  *untried = addresses.size() - next;
  return {};
}

Socket connectTcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                  std::string* error, FailureKind* kind, ProtocolTrace& trace) {
  FailureKind ignored;
  if (kind == nullptr)
    kind = &ignored;
  *kind = FailureKind::temporary;
  Clock::time_point deadline = Clock::now() + timeout;
  std::string name = host;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') {
    name = name.substr(1, name.size() - 2);
  }
  if (name.empty()) {
    *error = "no server name given";
    *kind = FailureKind::unknownHost;
    return {};
  }
  std::vector<SocketAddress> addresses;
  std::string why;
  if (!resolveAddresses(name, port, &addresses, &why)) {
    *error = "cannot resolve " + name + ": " + why;
    trace.record(ProtocolTrace::Event::connect, *error);
    *kind = FailureKind::unknownHost;
    return {};
  }
  // The resolver's time counts against the one timeout of the whole connect.
  std::vector<ConnectAttempt> failures;
  std::size_t untried = 0;
  trace.record(ProtocolTrace::Event::connect, name + " port " + std::to_string(port) + ": " +
                                                  std::to_string(addresses.size()) + " address" +
                                                  (addresses.size() == 1 ? "" : "es"));
  Socket socket = connectToAny(interleaveFamilies(addresses), until(deadline),
                               kConnectionAttemptDelay, &failures, &untried, trace);
  if (socket.valid()) {
    return socket;
  }
  *error = "cannot connect to " + host + " port " + std::to_string(port) + ": ";
  if (failures.empty()) {
    *error += "timed out looking up the name";
    return {};
  }
  if (failures.size() == 1 && untried == 0 &&
      (failures[0].address.text() == name || failures[0].address.text() == host)) {
    *error += failures[0].error;  // an address literal: no need to name it twice
  } else {
    for (std::size_t i = 0; i < failures.size(); ++i) {
      *error += (i == 0 ? "" : "; ") + failures[i].address.text() + ": " + failures[i].error;
    }
  }
  if (untried > 0) {
    *error += "; " + std::to_string(untried) + " more address" + (untried == 1 ? "" : "es") +
              " not tried in the time allowed";
  }
  return {};
}

std::unique_ptr<Connection> TcpConnector::connect(const std::string& host, std::uint16_t port,
                                                  std::chrono::milliseconds timeout,
                                                  std::string* error, FailureKind* kind,
                                                  ProtocolTrace& trace) {
  Socket socket = connectTcp(host, port, timeout, error, kind, trace);
  if (!socket.valid())
    return nullptr;
  return std::make_unique<SocketConnection>(std::move(socket));
}

Connector& tcpConnector() {
  static TcpConnector connector;
  return connector;
}

}  // namespace quillet
