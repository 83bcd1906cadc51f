/*
 * Checks port parsing, connecting by name or literal, address ordering and the race between
 * addresses, with real sockets on loopback. A Listener plays one remote address: it gets a free
 * port when built, and its state decides whether that address answers, stays silent, refuses or
 * answers late. The race test turns a list of roles into Listeners, hands their addresses to
 * connectToAny, then checks either the recorded failures or, from the server's side, which
 * Listener received the connection. A Listener must report ok() before its port is used, and must
 * outlive the race unless its address is meant to refuse.
 */
#include "net/tcp_connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <memory>
#include <thread>

namespace quillet {
namespace {

struct PortCase {
  std::string text;
  std::uint16_t port;
  // The quotes make the empty text and the texts with a leading or trailing space visible in the
  // test output.
  friend void PrintTo(const PortCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }
};

class PortParsing : public testing::TestWithParam<PortCase> {};

TEST_P(PortParsing, AcceptsOnlyDecimalPorts) {
  EXPECT_EQ(parsePort(GetParam().text), GetParam().port);
}

// A result of 0 means rejection, so "0" itself and malformed texts look alike here. 65535 is the
// largest 16-bit value, 65536 the first beyond it, and 99999999999 does not fit in 32 bits either.
// The texts with a sign, a leading space or 0x are ones a lenient number parser would take.
INSTANTIATE_TEST_SUITE_P(Cases, PortParsing,
                         testing::Values(PortCase{"", 25}, PortCase{"587", 587}, PortCase{"1", 1},
                                         PortCase{"65535", 65535}, PortCase{"0", 0},
                                         PortCase{"65536", 0}, PortCase{"99999999999", 0},
                                         PortCase{"-1", 0}, PortCase{"+25", 0}, PortCase{" 25", 0},
                                         PortCase{"25 ", 0}, PortCase{"smtp", 0},
                                         PortCase{"0x19", 0}));

// A listening socket on an ephemeral port of a loopback address ("127.0.0.1", "::1", or another
// address of 127/8). A black hole never accepts, and its queue is full: the system drops every
// further connection request unanswered, as a firewall that drops packets would.
class Listener {
 public:
  enum class Kind { accepting, blackHole };

  // Setup failures do not throw: they leave ok_ false, and the caller has to check ok() before
  // relying on the port. A black hole also makes a connection to itself here, which can block for
  // up to two seconds.
  explicit Listener(std::string address, Kind kind = Kind::accepting)
      : address_(std::move(address)) {
    // A colon occurs in IPv6 literals and not in dotted IPv4 ones, so it is enough to choose the
    // family.
    int family = address_.find(':') == std::string::npos ? AF_INET : AF_INET6;
    socket_ = Socket(::socket(family, SOCK_STREAM, 0));
    // Zeroed storage leaves the port at 0, which asks the system to choose a free one in bind.
    sockaddr_storage bound{};
    socklen_t length;
    if (family == AF_INET6) {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&bound);
      v6->sin6_family = AF_INET6;
      inet_pton(AF_INET6, address_.c_str(), &v6->sin6_addr);
      length = sizeof *v6;
    } else {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&bound);
      v4->sin_family = AF_INET;
      inet_pton(AF_INET, address_.c_str(), &v4->sin_addr);
      length = sizeof *v4;
    }
    int fd = static_cast<int>(socket_.native());
    // The chain stops at the first failure. When it gets to the end, getsockname has overwritten
    // `bound` with the port the system chose, which is read just below.
    ok_ = ::bind(fd, reinterpret_cast<sockaddr*>(&bound), length) == 0 &&
          ::listen(fd, kind == Kind::blackHole ? 0 : 8) == 0 &&
          getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0;
    port_ = ntohs(family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                                     : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    if (ok_ && kind == Kind::blackHole) {
      // One connection fills a queue of length 0.
      std::string error;
      // The connection is kept in a member so that it stays open as long as the listener does.
      // Nothing accepts it here, so it goes on occupying the queue.
      filler_ = connectTcp(address_, port_, std::chrono::milliseconds(2000), &error);
      ok_ = filler_.valid();
    }
  }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  SocketAddress socketAddress() const {
    std::vector<SocketAddress> found;
    std::string error;
    EXPECT_TRUE(resolveAddresses(address_, port_, &found, &error)) << error;
    // A failed EXPECT does not stop the function, so at() is what turns an empty result into an
    // exception instead of an invalid read.
    return found.at(0);
  }

  // Takes one waiting connection, waiting at most `timeout`; false when none came.
  bool accepted(std::chrono::milliseconds timeout) {
    // The opener thread accepts from the same socket. Waiting for it first ensures that it has
    // taken the filler connection, so the one taken below is a later arrival, such as the race's
    // own.
    if (opener_.joinable()) {
      opener_.join();
    }
    pollfd waiter{static_cast<int>(socket_.native()), POLLIN, 0};
    // poll gives 0 on timeout and -1 on error; both count as no connection.
    if (::poll(&waiter, 1, static_cast<int>(timeout.count())) != 1) {
      return false;
    }
    Socket connection(::accept(static_cast<int>(socket_.native()), nullptr, nullptr));
    return connection.valid();
  }

  // A black hole that opens after `delay`: its queue is emptied, so the next retry of a waiting
  // connection request gets through.
  void openAfter(std::chrono::milliseconds delay) {
    // The thread uses `this`, so the Listener must stay where it is until the thread ends; the
    // race test holds Listeners by pointer, and the destructor joins.
    opener_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      // The filler is at the head of the queue, so this accept finds it waiting and frees its
      // place.
      Socket taken(::accept(static_cast<int>(socket_.native()), nullptr, nullptr));
    });
  }

  ~Listener() {
    // Destroying a thread that is still joinable ends the program. Joining here, before the
    // members are destroyed, also keeps socket_ alive for the thread's accept.
    if (opener_.joinable()) {
      opener_.join();
    }
  }

 private:
  std::string address_;
  Socket socket_;
  Socket filler_;
  bool ok_ = false;
  std::uint16_t port_ = 0;
  std::thread opener_;
};

TEST(Connect, ReachesLiteralsOfBothFamiliesWithNoDelay) {
  struct Target {
    std::string listen;
    std::string host;
    std::string literal;
  };
  for (const Target& target :
       {Target{"127.0.0.1", "127.0.0.1", "[127.0.0.1]"}, Target{"::1", "[::1]", "[IPv6:::1]"},
        Target{"::1", "::1", "[IPv6:::1]"}}) {
    Listener listener(target.listen);
    if (!listener.ok()) {
      // The skip leaves the whole test, not just this target. With the IPv4 target first, a
      // machine without ::1 has still checked IPv4 by then.
      GTEST_SKIP() << "no loopback address " << target.listen;
    }
    std::string error;
    Socket socket =
        connectTcp(target.host, listener.port(), std::chrono::milliseconds(2000), &error);
    ASSERT_TRUE(socket.valid()) << target.host << ": " << error;
    // Starting from 0 means that a getsockopt that fails also fails the check below.
    int noDelay = 0;
    socklen_t length = sizeof noDelay;
    getsockopt(static_cast<int>(socket.native()), IPPROTO_TCP, TCP_NODELAY, &noDelay, &length);
    EXPECT_NE(noDelay, 0);
    EXPECT_EQ(localAddressLiteral(socket), target.literal);
  }
}

TEST(Connect, ReportsRefusalAndUnresolvableNames) {
  // The inner scope destroys the listener before the port is used, so connecting to it is refused
  // at once rather than timing out.
  std::uint16_t closedPort;
  {
    Listener listener("127.0.0.1");
    ASSERT_TRUE(listener.ok());
    closedPort = listener.port();
  }
  std::string error;
  Socket refused = connectTcp("127.0.0.1", closedPort, std::chrono::milliseconds(2000), &error);
  EXPECT_FALSE(refused.valid());
  EXPECT_EQ(error, "cannot connect to 127.0.0.1 port " + std::to_string(closedPort) +
                       ": Connection refused");

  // The .invalid domain is reserved never to resolve. The check looks for our own wording alone,
  // because the resolver's explanation differs between systems.
  Socket unknown = connectTcp("no-such-host.invalid", 25, std::chrono::milliseconds(2000), &error);
  EXPECT_FALSE(unknown.valid());
  EXPECT_NE(error.find("cannot resolve no-such-host.invalid"), std::string::npos) << error;
}

TEST(Connect, InterleavesTheFamiliesFromThePreferredOne) {
  // Literals need no name lookup, and these come from the ranges reserved for documentation.
  // Nothing connects to them, so the port does not matter.
  auto address = [](const char* text) {
    std::vector<SocketAddress> found;
    std::string error;
    EXPECT_TRUE(resolveAddresses(text, 25, &found, &error)) << error;
    return found.at(0);
  };
  auto texts = [](const std::vector<SocketAddress>& addresses) {
    std::vector<std::string> out;
    for (const SocketAddress& a : addresses) {
      out.push_back(a.text());
    }
    return out;
  };
  SocketAddress a6 = address("2001:db8::a"), b6 = address("2001:db8::b");
  SocketAddress a4 = address("192.0.2.1"), b4 = address("192.0.2.2"), c4 = address("192.0.2.3");
  EXPECT_EQ(texts(interleaveFamilies({a6, b6, a4, b4})),
            (std::vector<std::string>{"[2001:db8::a]", "192.0.2.1", "[2001:db8::b]", "192.0.2.2"}));
  // Once the single IPv6 address has had its turn after the first IPv4 one, the remaining IPv4
  // addresses follow in their given order.
  EXPECT_EQ(texts(interleaveFamilies({a4, b4, c4, a6})),
            (std::vector<std::string>{"192.0.2.1", "[2001:db8::a]", "192.0.2.2", "192.0.2.3"}));
  // With one family there is nothing to alternate, and .2 staying ahead of .1 shows that the
  // addresses are not sorted.
  EXPECT_EQ(texts(interleaveFamilies({b4, a4})),
            (std::vector<std::string>{"192.0.2.2", "192.0.2.1"}));
}

// The race between addresses, against listeners on several loopback addresses. Each case lists
// what is at the addresses, in the order tried, and the outcome expected.
enum class Role { live, blackHole, nothing, opensLate };

struct RaceCase {
  const char* name;
  std::vector<Role> roles;
  std::chrono::milliseconds timeout;
  int winner;                       // the index that must connect, or -1 for none
  std::vector<std::string> errors;  // on failure: the error of each address tried
  // Compared in the failing cases alone; a case with a winner returns no verdict on it.
  std::size_t untried;
  friend void PrintTo(const RaceCase& c, std::ostream* out) { *out << c.name; }
};

class AddressRace : public testing::TestWithParam<RaceCase> {};

TEST_P(AddressRace, FirstToAnswerWinsWithinOneTimeout) {
  const RaceCase& c = GetParam();
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<SocketAddress> addresses;
  for (std::size_t i = 0; i < c.roles.size(); ++i) {
    Role role = c.roles[i];
    auto listener = std::make_unique<Listener>("127.0.0." + std::to_string(2 + i),
                                               role == Role::live || role == Role::nothing
                                                   ? Listener::Kind::accepting
                                                   : Listener::Kind::blackHole);
    ASSERT_TRUE(listener->ok()) << "cannot listen on 127.0.0." << 2 + i;
    addresses.push_back(listener->socketAddress());
    if (role == Role::nothing) {
      // The address was copied just before, since the port is known through the listener alone.
      // The null pointer is still stored below, keeping indexes in step with `roles` and `winner`.
      listener.reset();  // the port is free again: the address refuses
    } else if (role == Role::opensLate) {
      // 400 ms is past the 250 ms stagger, so the second attempt is already under way when the
      // first address becomes reachable.
      listener->openAfter(std::chrono::milliseconds(400));
    }
    listeners.push_back(std::move(listener));
  }
  std::vector<ConnectAttempt> failures;
  std::size_t untried = 0;
  Socket socket = connectToAny(addresses, c.timeout, kConnectionAttemptDelay, &failures, &untried);
  if (c.winner < 0) {
    ASSERT_FALSE(socket.valid());
    ASSERT_EQ(failures.size(), c.errors.size());
    for (std::size_t i = 0; i < failures.size(); ++i) {
      EXPECT_EQ(failures[i].address.text(), addresses[i].text());
      EXPECT_EQ(failures[i].error, c.errors[i]) << failures[i].address.text();
    }
    EXPECT_EQ(untried, c.untried);
    return;
  }
  ASSERT_TRUE(socket.valid());
  // A valid socket does not tell which address won; the connection arriving at the expected
  // listener does.
  EXPECT_TRUE(
      listeners[static_cast<std::size_t>(c.winner)]->accepted(std::chrono::milliseconds(2000)));
}

using R = Role;
constexpr std::chrono::milliseconds kLong(10000);
// In "allFail" attempts start at 0, 250 and 500 ms: the refusal of the second does not hurry the
// third, because the first is still under way. At 1000 ms the two silent ones time out. In
// "timeRunsOutBeforeTheLast" the third would be due at 500 ms, but the race ends at 400, so two
// attempts time out and one address is untried.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddressRace,
    testing::Values(
        // One timeout bounds the whole race, so only an attempt started while the first still
        // hangs can succeed; and only an attempt kept going after the next has started can win
        // when it is the slow one that answers.
        RaceCase{"blackHoleThenLive", {R::blackHole, R::live}, kLong, 1, {}, 0},
        RaceCase{"twoBlackHolesThenLive", {R::blackHole, R::blackHole, R::live}, kLong, 2, {}, 0},
        RaceCase{"refusedThenLive", {R::nothing, R::live}, kLong, 1, {}, 0},
        RaceCase{"slowFirstStillWins", {R::opensLate, R::blackHole}, kLong, 0, {}, 0},
        RaceCase{"allFail",
                 {R::blackHole, R::nothing, R::blackHole},
                 std::chrono::milliseconds(1000),
                 -1,
                 {"timed out", "Connection refused", "timed out"},
                 0},
        RaceCase{"timeRunsOutBeforeTheLast",
                 {R::blackHole, R::blackHole, R::blackHole},
                 std::chrono::milliseconds(400),
                 -1,
                 {"timed out", "timed out"},
                 1}),
    [](const testing::TestParamInfo<RaceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quillet
