#include "net/socket.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace quillet {
namespace {

using std::chrono::milliseconds;

// Waits until `socket` is ready for what is asked; false when the wait runs out.
bool waitFor(const Socket& socket, bool read, bool write) {
  SocketWait wait{&socket, read, write};
  std::string error;
  return waitForSockets(std::span<SocketWait>(&wait, 1), milliseconds(5000), &error) ==
         WaitResult::ready;
}

// One connected pair on loopback, made the way the program makes its connections.
struct Pair {
  Socket client;
  Socket server;
};

Pair connectedPair() {
  Pair pair;
  std::uint16_t port = 0;
  std::string error;
  Socket listener = listenOnLoopback(&port, &error);
  EXPECT_TRUE(listener.valid()) << error;
  std::vector<SocketAddress> addresses;
  EXPECT_TRUE(resolveAddresses("127.0.0.1", port, &addresses, &error)) << error;
  bool connected = false;
  pair.client = startConnecting(addresses.at(0), &connected, &error);
  EXPECT_TRUE(pair.client.valid()) << error;
  if (!connected) {
    EXPECT_TRUE(waitFor(pair.client, false, true));
    EXPECT_EQ(connectError(pair.client), "");
  }
  EXPECT_TRUE(waitFor(listener, true, false));
  EXPECT_EQ(acceptConnection(listener, &pair.server, &error), IoResult::done) << error;
  return pair;
}

TEST(Sockets, BytesBothWaysThenAnOrderlyEnd) {
  Pair pair = connectedPair();
  ASSERT_TRUE(pair.server.valid());
  EXPECT_EQ(localAddressLiteral(pair.client), "[127.0.0.1]");
  std::string error;
  char buffer[64];
  std::size_t count = 0;
  // Nothing to read yet: a non-blocking socket says so instead of waiting.
  EXPECT_EQ(receiveSome(pair.server, buffer, sizeof buffer, &count, &error), IoResult::wouldBlock);
  ASSERT_EQ(sendSome(pair.client, "EHLO x\r\n", &count, &error), IoResult::done) << error;
  EXPECT_EQ(count, 8u);
  ASSERT_TRUE(waitFor(pair.server, true, false));
  ASSERT_EQ(receiveSome(pair.server, buffer, sizeof buffer, &count, &error), IoResult::done);
  EXPECT_EQ(std::string(buffer, count), "EHLO x\r\n");
  shutdownSending(pair.client);
  ASSERT_TRUE(waitFor(pair.server, true, false));
  EXPECT_EQ(receiveSome(pair.server, buffer, sizeof buffer, &count, &error), IoResult::closed);
}

TEST(Sockets, ARefusedConnectionSaysSo) {
  std::uint16_t port = 0;
  std::string error;
  {
    Socket listener = listenOnLoopback(&port, &error);  // a port that was free a moment ago
    ASSERT_TRUE(listener.valid()) << error;
  }
  std::vector<SocketAddress> addresses;
  ASSERT_TRUE(resolveAddresses("127.0.0.1", port, &addresses, &error)) << error;
  bool connected = false;
  Socket socket = startConnecting(addresses.at(0), &connected, &error);
  if (socket.valid()) {
    ASSERT_FALSE(connected);
    ASSERT_TRUE(waitFor(socket, false, true));
    error = connectError(socket);
  }
  EXPECT_EQ(error, "Connection refused");
}

TEST(Sockets, NamesThatHaveNoAddress) {
  std::vector<SocketAddress> addresses;
  std::string error;
  EXPECT_FALSE(resolveAddresses("nonexistent.invalid", 25, &addresses, &error));
  EXPECT_FALSE(error.empty());
  ASSERT_TRUE(resolveAddresses("::1", 25, &addresses, &error)) << error;
  EXPECT_EQ(addresses.at(0).text(), "[::1]");
  EXPECT_EQ(addresses.at(0).family(), SocketAddress::Family::ipv6);
}

}  // namespace
}  // namespace quillet
