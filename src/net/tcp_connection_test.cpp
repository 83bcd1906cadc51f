#include "net/tcp_connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace quillet {
namespace {

// The race between addresses over the platform's own sockets, with what every platform can set up
// on loopback: a listener, or a port that was free a moment ago and now refuses. (The cases with
// silent addresses need a full listen queue and live in the POSIX tests.)
struct RefusalCase {
  const char* name;
  std::vector<bool> live;  // per address in the order tried: a listener, or a refusing port
  int winner;              // the index that must connect, or -1 for none
  friend void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }
};

class RefusalRace : public testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalRace, RefusalsGiveWayToTheNextAddress) {
  const RefusalCase& c = GetParam();
  std::vector<std::optional<Socket>> listeners;
  std::vector<SocketAddress> addresses;
  for (bool live : c.live) {
    std::uint16_t port = 0;
    std::string error;
    Socket listener = listenOnLoopback(&port, &error);
    ASSERT_TRUE(listener.valid()) << error;
    std::vector<SocketAddress> found;
    ASSERT_TRUE(resolveAddresses("127.0.0.1", port, &found, &error)) << error;
    addresses.push_back(found.at(0));
    listeners.emplace_back();
    if (live)
      listeners.back() = std::move(listener);  // else closed here: the port refuses
  }
  std::vector<ConnectAttempt> failures;
  std::size_t untried = 0;
  Socket socket = connectToAny(addresses, std::chrono::milliseconds(10000), kConnectionAttemptDelay,
                               &failures, &untried);
  EXPECT_EQ(untried, 0u);
  if (c.winner < 0) {
    EXPECT_FALSE(socket.valid());
    ASSERT_EQ(failures.size(), addresses.size());
    for (std::size_t i = 0; i < failures.size(); ++i) {
      EXPECT_EQ(failures[i].address.text(), "127.0.0.1");
      EXPECT_EQ(failures[i].error, "Connection refused");
    }
    return;
  }
  ASSERT_TRUE(socket.valid());
  Socket& listener = *listeners[static_cast<std::size_t>(c.winner)];
  SocketWait wait{&listener, true, false};
  std::string error;
  ASSERT_EQ(
      waitForSockets(std::span<SocketWait>(&wait, 1), std::chrono::milliseconds(5000), &error),
      WaitResult::ready);
  Socket accepted;
  EXPECT_EQ(acceptConnection(listener, &accepted, &error), IoResult::done) << error;
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusalRace,
                         testing::Values(RefusalCase{"live", {true}, 0},
                                         RefusalCase{"refusedThenLive", {false, true}, 1},
                                         RefusalCase{"twoRefusedThenLive", {false, false, true}, 2},
                                         RefusalCase{"allRefused", {false, false}, -1}),
                         [](const testing::TestParamInfo<RefusalCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quillet
