// A TCP relay on loopback that holds every chunk it reads, in each direction, for a set one-way
// delay before passing it on: a distant server, as far as round trips go, on one machine.
//
//   bench_delay_proxy --listen PORT --to PORT (--delay-us MICROSECONDS | --delay-file FILE)
//
// With --delay-file the delay of each new connection is read from FILE when it is accepted, so one
// relay on a fixed port can serve runs at several delays.
// It prints the port it listens on once it is ready. Order within a direction is kept; chunks are
// never merged or split, so a client's write pattern reaches the server as it was.
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tls_io.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Chunk {
  Clock::time_point due;
  std::string bytes;  // empty: the sender closed its side
};

// One direction of one connection: a reader thread queues chunks, a writer thread sends each when
// its time comes.
class Direction {
 public:
  Direction(int from, int to, std::chrono::microseconds delay)
      : from_(from), to_(to), delay_(delay) {}

  void start(std::shared_ptr<Direction> self) {
    std::thread([self] { self->readLoop(); }).detach();
    std::thread([self] { self->writeLoop(); }).detach();
  }

  void waitDone() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return done_; });
  }

 private:
  void readLoop() {
    std::vector<char> buffer(256 * 1024);
    for (;;) {
      ssize_t got = recv(from_, buffer.data(), buffer.size(), 0);
      if (got < 0 && errno == EINTR)
        continue;
      Chunk chunk{Clock::now() + delay_, got > 0 ? std::string(buffer.data(), got) : ""};
      {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(chunk));
      }
      changed_.notify_all();
      if (got <= 0)
        return;
    }
  }

  void writeLoop() {
    for (;;) {
      Chunk chunk;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return !queue_.empty(); });
        chunk = std::move(queue_.front());
        queue_.pop_front();
      }
      std::this_thread::sleep_until(chunk.due);
      if (chunk.bytes.empty())
        break;
      const char* at = chunk.bytes.data();
      size_t left = chunk.bytes.size();
      bool failed = false;
      while (left > 0) {
        ssize_t put = send(to_, at, left, MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
          continue;
        if (put <= 0) {
          failed = true;
          break;
        }
        at += put;
        left -= static_cast<size_t>(put);
      }
      if (failed)
        break;
    }
    shutdown(to_, SHUT_WR);
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
  }

  int from_;
  int to_;
  std::chrono::microseconds delay_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Chunk> queue_;
  bool done_ = false;
};

void relay(int client, int upstreamPort, std::chrono::microseconds delay) {
  int server = bench::connectLoopback(upstreamPort);
  if (server < 0) {
    close(client);
    return;
  }
  bench::setNoDelay(client);
  bench::setNoDelay(server);
  auto up = std::make_shared<Direction>(client, server, delay);
  auto down = std::make_shared<Direction>(server, client, delay);
  up->start(up);
  down->start(down);
  up->waitDone();
  down->waitDone();
  // Both writers are finished; a reader may still be blocked and ends when the socket goes.
  shutdown(client, SHUT_RDWR);
  shutdown(server, SHUT_RDWR);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  close(client);
  close(server);
}

}  // namespace

int main(int argc, char** argv) {
  // A client that hangs up first must cost one connection, not the server.
  signal(SIGPIPE, SIG_IGN);
  int listenPort = 0;
  int upstreamPort = 0;
  long delayUs = 0;
  std::string delayFile;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string arg = argv[i];
    if (arg == "--listen") {
      listenPort = std::stoi(argv[i + 1]);
    } else if (arg == "--to") {
      upstreamPort = std::stoi(argv[i + 1]);
    } else if (arg == "--delay-us") {
      delayUs = std::stol(argv[i + 1]);
    } else if (arg == "--delay-file") {
      delayFile = argv[i + 1];
    } else {
      bench::die("unknown option " + arg);
    }
  }
  if (upstreamPort == 0)
    bench::die("usage: bench_delay_proxy --listen P --to P --delay-us N");
  int listener = bench::listenLoopback(listenPort);
  std::printf("%d\n", bench::boundPort(listener));
  std::fflush(stdout);
  for (;;) {
    int client = accept(listener, nullptr, nullptr);
    if (client < 0) {
      if (errno == EINTR)
        continue;
      bench::die("accept failed");
    }
    long delay = delayUs;
    if (!delayFile.empty()) {
      std::ifstream in(delayFile);
      if (!(in >> delay))
        bench::die("cannot read a delay from " + delayFile);
    }
    std::thread(relay, client, upstreamPort, std::chrono::microseconds(delay)).detach();
  }
}
