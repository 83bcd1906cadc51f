#include "net/tcp_connection.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace quillet {
namespace {

struct PortCase {
  std::string text;
  std::uint16_t port;
  friend void PrintTo(const PortCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }
};

class PortParsing : public testing::TestWithParam<PortCase> {};

TEST_P(PortParsing, AcceptsOnlyDecimalPorts) {
  EXPECT_EQ(parsePort(GetParam().text), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Cases, PortParsing,
                         testing::Values(PortCase{"", 25}, PortCase{"587", 587}, PortCase{"1", 1},
                                         PortCase{"65535", 65535}, PortCase{"0", 0},
                                         PortCase{"65536", 0}, PortCase{"99999999999", 0},
                                         PortCase{"-1", 0}, PortCase{"+25", 0}, PortCase{" 25", 0},
                                         PortCase{"25 ", 0}, PortCase{"smtp", 0},
                                         PortCase{"0x19", 0}));

// A listening socket on an ephemeral loopback port, IPv4 or IPv6.
class Listener {
 public:
  explicit Listener(int family) : socket_(::socket(family, SOCK_STREAM, 0)) {
    sockaddr_storage address{};
    socklen_t length;
    if (family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_addr = in6addr_loopback;
      length = sizeof *v6;
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      length = sizeof *v4;
    }
    ok_ = ::bind(static_cast<int>(socket_.native()), reinterpret_cast<sockaddr*>(&address),
                 length) == 0 &&
          ::listen(static_cast<int>(socket_.native()), 4) == 0 &&
          getsockname(static_cast<int>(socket_.native()), reinterpret_cast<sockaddr*>(&address),
                      &length) == 0;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  Socket socket_;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

TEST(Connect, ReachesLiteralsOfBothFamiliesWithNoDelay) {
  struct Target {
    int family;
    std::string host;
    std::string literal;
  };
  for (const Target& target :
       {Target{AF_INET, "127.0.0.1", "[127.0.0.1]"}, Target{AF_INET6, "[::1]", "[IPv6:::1]"},
        Target{AF_INET6, "::1", "[IPv6:::1]"}}) {
    Listener listener(target.family);
    if (!listener.ok()) {
      GTEST_SKIP() << "no loopback for family " << target.family;
    }
    std::string error;
    Socket socket =
        connectTcp(target.host, listener.port(), std::chrono::milliseconds(2000), &error);
    ASSERT_TRUE(socket.valid()) << target.host << ": " << error;
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    getsockopt(static_cast<int>(socket.native()), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
    EXPECT_NE(noDelay, 0);
    EXPECT_EQ(localAddressLiteral(socket), target.literal);
  }
}

TEST(Connect, ReportsRefusalAndUnresolvableNames) {
  std::uint16_t closedPort;
  {
    Listener listener(AF_INET);
    ASSERT_TRUE(listener.ok());
    closedPort = listener.port();
  }
  std::string error;
  Socket refused = connectTcp("127.0.0.1", closedPort, std::chrono::milliseconds(2000), &error);
  EXPECT_FALSE(refused.valid());
  EXPECT_NE(error.find("refused"), std::string::npos) << error;

  Socket unknown = connectTcp("no-such-host.invalid", 25, std::chrono::milliseconds(2000), &error);
  EXPECT_FALSE(unknown.valid());
  EXPECT_NE(error.find("cannot resolve no-such-host.invalid"), std::string::npos) << error;
}

}  // namespace
}  // namespace quillet
