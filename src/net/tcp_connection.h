// Opening the TCP connection to the mail server: the port setting, name resolution, and racing
// the addresses found (Happy Eyeballs, RFC 8305), so that one dead address costs a quarter of a
// second rather than a whole timeout.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/connection.h"
#include "net/protocol_trace.h"
#include "net/socket.h"
#include "report/run_state.h"

namespace quillet {

// The port setting as a number: empty means 25; otherwise decimal digits only, 1 to 65535.
// Returns 0 when the text is not such a port.
std::uint16_t parsePort(std::string_view text);

// Connects to `host` (a name, an IPv4 literal, or an IPv6 literal with or without brackets) on
// `port`, through connectToAny, within `timeout` in all. The socket comes back connected and
// non-blocking, with TCP_NODELAY set. On failure the socket is invalid and `error` says why, for
// a person: the name that cannot be resolved, or every address tried with what happened there,
// and `kind` (may be null) says which: unknownHost, or temporary. Every address tried goes to
// `trace`.
Socket connectTcp(const std::string& host, std::uint16_t port, std::chrono::milliseconds timeout,
                  std::string* error, FailureKind* kind = nullptr,
                  ProtocolTrace& trace = noTrace());

// The program's Connector: connectTcp, the socket wrapped as a SocketConnection.
class TcpConnector final : public Connector {
 public:
  std::unique_ptr<Connection> connect(const std::string& host, std::uint16_t port,
                                      std::chrono::milliseconds timeout, std::string* error,
                                      FailureKind* kind, ProtocolTrace& trace) override;
};

// One TcpConnector for the process (it holds no state).
Connector& tcpConnector();

// The order in which to try addresses (RFC 8305 section 4): the resolver's order of preference,
// with the two families taking turns, beginning with the family of the most preferred address.
std::vector<SocketAddress> interleaveFamilies(const std::vector<SocketAddress>& addresses);

// What happened at each address that connectToAny tried, in the order tried.
struct ConnectAttempt {
  SocketAddress address;
  std::string error;
};

// Connects to the first of `addresses` that answers (RFC 8305 section 5): tries them in order,
// starting the next one `stagger` after the previous one if that has not connected yet, or at
// once when every attempt under way has failed; earlier attempts go on meanwhile, and the first
// to connect wins (the others are closed). The whole race ends at `timeout`. On failure the
// socket is invalid, `failures` lists every address tried with its error ("timed out" for those
// still under way at the end) and `untried` counts those the race never reached. Each attempt's
// start and end go to `trace`.
Socket connectToAny(const std::vector<SocketAddress>& addresses, std::chrono::milliseconds timeout,
                    std::chrono::milliseconds stagger, std::vector<ConnectAttempt>* failures,
                    std::size_t* untried, ProtocolTrace& trace = noTrace());

// The delay between two attempts that RFC 8305 recommends.
inline constexpr std::chrono::milliseconds kConnectionAttemptDelay{250};

}  // namespace quillet
