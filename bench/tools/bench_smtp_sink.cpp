// An SMTP server for the benchmarks that accepts every message and throws its bytes away at memory
// speed, so that the client under test, not the server, sets the pace.
//
//   bench_smtp_sink --port N --cert FILE --key FILE [--implicit | --early-greeting]
//                   [--rcpt-limit N] [--save-dir DIR] [--log FILE]
//
// --implicit starts TLS at once; --early-greeting does too and sends the greeting with the
// server's handshake flight (TLS 1.3 half-round-trip data) instead of after the handshake.
// --rcpt-limit takes at most N recipients per transaction and answers each further RCPT with
// "452 4.5.3 Error: too many recipients", as Postfix's smtpd_recipient_limit does.
//
// It serves one connection at a time. For each connection it appends one line to the log: the
// recipients asked for (rcpts), the messages accepted and the recipients they went to
// (delivered), and the reply batches it wrote, in order, each named by the commands it answers
// ("greet", "tls" for the TLS handshake, "MAIL+RCPTx5+DATA" for a pipelined flight, "." for the
// end of the data) and followed by "@" and the microseconds until the client's next bytes (or its
// close) came in. A batch is written only when no more client input is waiting. Behind a delaying
// relay, a gap of about one round trip or more means the client waited for that batch; a short
// gap means it had more to say anyway (a Nagle-delayed part of the same flight, for instance).
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "tls_io.h"

namespace {

struct Options {
  int port = 0;
  std::string cert;
  std::string key;
  std::string saveDir;
  std::string logPath;
  bool implicitTls = false;
  bool earlyGreeting = false;
  int rcptLimit = 0;  // 0: none
};

class Connection {
 public:
  Connection(int fd, SSL_CTX* ctx) : fd_(fd), ctx_(ctx) {}
  ~Connection() {
    if (ssl_) {
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    close(fd_);
  }

  bool startTls() {
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    return SSL_accept(ssl_) == 1;
  }

  // Implicit TLS with the greeting in TLS 1.3's half-round-trip slot: written right after the
  // server's Finished, before the client's Finished has arrived.
  bool startTlsGreetingEarly(std::string_view greeting) {
    ssl_ = SSL_new(ctx_);
    SSL_set_fd(ssl_, fd_);
    char none[1];
    size_t got = 0;
    for (;;) {
      int state = SSL_read_early_data(ssl_, none, sizeof none, &got);
      if (state == SSL_READ_EARLY_DATA_FINISH)
        break;
      if (state == SSL_READ_EARLY_DATA_ERROR)
        return false;
    }
    size_t put = 0;
    if (SSL_write_early_data(ssl_, greeting.data(), greeting.size(), &put) != 1)
      return false;
    return SSL_do_handshake(ssl_) == 1;
  }

  bool secure() const { return ssl_ != nullptr; }

  std::string cipher() const {
    if (!ssl_)
      return "none";
    return std::string(SSL_get_version(ssl_)) + "/" + SSL_get_cipher_name(ssl_);
  }

  // Returns 0 at the end of the stream, -1 on an error.
  long read(char* buffer, size_t size) {
    if (ssl_) {
      size_t got = 0;
      int ok = SSL_read_ex(ssl_, buffer, size, &got);
      if (ok == 1)
        return static_cast<long>(got);
      return SSL_get_error(ssl_, 0) == SSL_ERROR_ZERO_RETURN ? 0 : -1;
    }
    for (;;) {
      ssize_t got = recv(fd_, buffer, size, 0);
      if (got < 0 && errno == EINTR)
        continue;
      return got;
    }
  }

  bool write(std::string_view data) {
    while (!data.empty()) {
      if (ssl_) {
        size_t put = 0;
        if (SSL_write_ex(ssl_, data.data(), data.size(), &put) != 1)
          return false;
        data.remove_prefix(put);
      } else {
        ssize_t put = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (put < 0 && errno == EINTR)
          continue;
        if (put <= 0)
          return false;
        data.remove_prefix(static_cast<size_t>(put));
      }
    }
    return true;
  }

  // Whether more client bytes are already here: then the client has not finished its flight.
  bool inputWaiting() {
    // SSL_has_pending also sees records read ahead but not yet decrypted.
    if (ssl_ && SSL_has_pending(ssl_))
      return true;
    pollfd p{fd_, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN);
  }

 private:
  int fd_;
  SSL_CTX* ctx_;
  SSL* ssl_ = nullptr;
};

std::string upperVerb(std::string_view line) {
  std::string verb;
  for (char c : line) {
    if (c == ' ' || c == ':')
      break;
    verb += static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  }
  return verb;
}

// Finds the end of the data, "\r\n.\r\n", across chunk boundaries without copying the chunks.
class DataEndFinder {
 public:
  // Returns the offset just past the terminator in chunk, or npos when it is not in it.
  size_t feed(const char* chunk, size_t size) {
    static constexpr std::string_view kEnd = "\r\n.\r\n";
    // The terminator may straddle the previous chunk and this one.
    std::string joint = tail_;
    joint.append(chunk, std::min<size_t>(size, 4));
    size_t at = joint.find(kEnd);
    if (at != std::string::npos)
      return at + kEnd.size() - tail_.size();
    if (size >= kEnd.size()) {
      const void* hit = memmem(chunk, size, kEnd.data(), kEnd.size());
      if (hit)
        return static_cast<size_t>(static_cast<const char*>(hit) - chunk) + kEnd.size();
    }
    tail_.append(chunk, size);
    if (tail_.size() > 4)
      tail_.erase(0, tail_.size() - 4);
    return std::string::npos;
  }
  // The DATA line's own CRLF counts as the start of the terminator for an empty message.
  void reset() { tail_ = "\r\n"; }

 private:
  std::string tail_ = "\r\n";
};

using Clock = std::chrono::steady_clock;

struct Batch {
  std::string label;
  long long gapUs;
};
constexpr long long kPending = -1;
constexpr long long kHandshake = -2;

class Session {
 public:
  Session(Connection& conn, const Options& options, long number)
      : conn_(conn), options_(options), number_(number) {}

  void run() {
    static constexpr std::string_view kGreeting = "220 localhost ESMTP bench sink\r\n";
    if (options_.earlyGreeting) {
      if (!conn_.startTlsGreetingEarly(kGreeting))
        return finish("tls-failed");
      batches_.push_back({"tls", kHandshake});
      batches_.push_back({"greet-early", kHandshake});
    } else {
      if (options_.implicitTls && !conn_.startTls())
        return finish("tls-failed");
      if (options_.implicitTls)
        batches_.push_back({"tls", kHandshake});
      out_ = kGreeting;
      labels_ = {{"greet", 1}};
      if (!flush())
        return finish("write-failed");
    }

    std::vector<char> buffer(256 * 1024);
    for (;;) {
      if (!inData_) {
        if (!processLines())
          return;
      }
      if (!pending_.empty() && inData_) {
        // Bytes after the DATA line that came in the same read are message bytes.
        std::string rest;
        rest.swap(pending_);
        if (!consumeData(rest.data(), rest.size()))
          return;
        continue;
      }
      if (!out_.empty() && !conn_.inputWaiting() && !flush())
        return finish("write-failed");
      long got = conn_.read(buffer.data(), buffer.size());
      noteInput();
      if (got <= 0)
        return finish(got == 0 ? "closed" : "read-error");
      if (inData_) {
        if (!consumeData(buffer.data(), static_cast<size_t>(got)))
          return;
      } else {
        pending_.append(buffer.data(), static_cast<size_t>(got));
      }
    }
  }

 private:
  bool flush() {
    if (out_.empty())
      return true;
    std::string labels;
    for (const auto& [label, times] : labels_) {
      if (!labels.empty())
        labels += '+';
      labels += label;
      if (times > 1) {
        labels += 'x';
        labels += std::to_string(times);
      }
    }
    batches_.push_back({labels, kPending});
    flushedAt_ = Clock::now();
    labels_.clear();
    bool ok = conn_.write(out_);
    out_.clear();
    return ok;
  }

  void noteInput() {
    if (!batches_.empty() && batches_.back().gapUs == kPending) {
      batches_.back().gapUs =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - flushedAt_).count();
    }
  }

  void reply(std::string_view label, std::string_view text) {
    if (!labels_.empty() && labels_.back().first == label)
      ++labels_.back().second;
    else
      labels_.emplace_back(std::string(label), 1);
    out_ += text;
  }

  // Handles every complete command line waiting; returns false when the session is over.
  bool processLines() {
    for (;;) {
      size_t eol = pending_.find("\r\n");
      if (eol == std::string::npos)
        return true;
      std::string line = pending_.substr(0, eol);
      pending_.erase(0, eol + 2);
      if (authStep_ > 0) {
        handleAuthContinuation();
        continue;
      }
      std::string verb = upperVerb(line);
      if (verb == "EHLO") {
        std::string text = "250-localhost\r\n250-PIPELINING\r\n250-SIZE 2147483647\r\n";
        if (!conn_.secure())
          text += "250-STARTTLS\r\n";
        if (conn_.secure())
          text += "250-AUTH PLAIN LOGIN XOAUTH2\r\n";
        text += "250 8BITMIME\r\n";
        reply("EHLO", text);
      } else if (verb == "HELO") {
        reply("HELO", "250 localhost\r\n");
      } else if (verb == "STARTTLS" && !conn_.secure()) {
        reply("STARTTLS", "220 2.0.0 Ready to start TLS\r\n");
        if (!flush())
          return finish("write-failed"), false;
        // Anything the client sent after STARTTLS in the clear must not be honoured.
        pending_.clear();
        bool handshaken = conn_.startTls();
        noteInput();
        if (!handshaken)
          return finish("tls-failed"), false;
        batches_.push_back({"tls", kHandshake});
      } else if (verb == "AUTH") {
        handleAuth(line);
      } else if (verb == "MAIL") {
        inTransaction_ = 0;
        reply("MAIL", "250 2.1.0 Ok\r\n");
      } else if (verb == "RCPT") {
        ++recipients_;
        if (options_.rcptLimit > 0 && inTransaction_ >= options_.rcptLimit) {
          reply("RCPT-452", "452 4.5.3 Error: too many recipients\r\n");
        } else {
          ++inTransaction_;
          reply("RCPT", "250 2.1.5 Ok\r\n");
        }
      } else if (verb == "DATA") {
        reply("DATA", "354 End data with <CR><LF>.<CR><LF>\r\n");
        // The client sends nothing more until it has the 354.
        if (!flush())
          return finish("write-failed"), false;
        inData_ = true;
        finder_.reset();
        openSave();
        return true;
      } else if (verb == "RSET" || verb == "NOOP") {
        inTransaction_ = verb == "RSET" ? 0 : inTransaction_;
        reply(verb, "250 2.0.0 Ok\r\n");
      } else if (verb == "QUIT") {
        reply("QUIT", "221 2.0.0 Bye\r\n");
        flush();
        // The client's close tells whether it waited for this reply.
        char probe[64];
        while (conn_.read(probe, sizeof probe) > 0) {
        }
        noteInput();
        finish("quit");
        return false;
      } else {
        reply("?", "502 5.5.2 Command not recognised\r\n");
      }
    }
  }

  void handleAuth(const std::string& line) {
    std::string rest = line.size() > 5 ? line.substr(5) : "";
    std::string mechanism = upperVerb(rest);
    bool initial = rest.find(' ') != std::string::npos;
    if (mechanism == "XOAUTH2" && initial) {
      // A token login in one command, as quillet sends it; the sink takes any token.
      reply("AUTH", "235 2.7.0 Authentication successful\r\n");
    } else if (mechanism == "PLAIN") {
      if (initial) {
        reply("AUTH", "235 2.7.0 Authentication successful\r\n");
      } else {
        authStep_ = 1;
        reply("AUTH", "334 \r\n");
      }
    } else if (mechanism == "LOGIN") {
      if (initial) {
        authStep_ = 1;
        reply("AUTH", "334 UGFzc3dvcmQ6\r\n");
      } else {
        authStep_ = 2;
        reply("AUTH", "334 VXNlcm5hbWU6\r\n");
      }
    } else {
      reply("AUTH", "504 5.5.4 Mechanism not supported\r\n");
    }
  }

  void handleAuthContinuation() {
    --authStep_;
    if (authStep_ == 0) {
      reply("AUTH-step", "235 2.7.0 Authentication successful\r\n");
    } else {
      reply("AUTH-step", "334 UGFzc3dvcmQ6\r\n");
    }
  }

  bool consumeData(const char* data, size_t size) {
    size_t end = finder_.feed(data, size);
    size_t taken = end == std::string::npos ? size : end;
    dataBytes_ += taken;
    if (save_)
      save_.write(data, static_cast<std::streamsize>(taken));
    if (end == std::string::npos)
      return true;
    inData_ = false;
    if (save_)
      save_.close();
    pending_.assign(data + end, size - end);
    ++accepted_;
    delivered_ += inTransaction_;
    inTransaction_ = 0;
    reply(".", "250 2.0.0 Ok: queued\r\n");
    return true;
  }

  void openSave() {
    if (options_.saveDir.empty())
      return;
    std::string path = options_.saveDir + "/message-" + std::to_string(number_) + "-" +
                       std::to_string(++messages_) + ".eml";
    save_.open(path, std::ios::binary);
  }

  void finish(const std::string& how) {
    std::string line = "conn=" + std::to_string(number_) + " end=" + how +
                       " cipher=" + conn_.cipher() + " rcpts=" + std::to_string(recipients_) +
                       " messages=" + std::to_string(accepted_) +
                       " delivered=" + std::to_string(delivered_) +
                       " data_bytes=" + std::to_string(dataBytes_) + " batches=";
    for (size_t i = 0; i < batches_.size(); ++i) {
      line += (i ? "|" : "") + batches_[i].label + "@";
      line += batches_[i].gapUs == kHandshake ? "hs" : std::to_string(batches_[i].gapUs);
    }
    line += "\n";
    if (options_.logPath.empty()) {
      std::fputs(line.c_str(), stderr);
    } else {
      std::ofstream log(options_.logPath, std::ios::app);
      log << line;
    }
  }

  Connection& conn_;
  const Options& options_;
  long number_;
  std::string pending_;
  std::string out_;
  std::vector<std::pair<std::string, int>> labels_;  // the replies of the next batch, runs counted
  std::vector<Batch> batches_;
  Clock::time_point flushedAt_;
  DataEndFinder finder_;
  std::ofstream save_;
  bool inData_ = false;
  int authStep_ = 0;
  int recipients_ = 0;
  int inTransaction_ = 0;  // recipients accepted in the current transaction
  int accepted_ = 0;       // messages
  int delivered_ = 0;      // recipients of the accepted messages
  int messages_ = 0;
  unsigned long long dataBytes_ = 0;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc)
        bench::die("missing value for " + arg);
      return argv[++i];
    };
    if (arg == "--port") {
      options.port = std::stoi(value());
    } else if (arg == "--cert") {
      options.cert = value();
    } else if (arg == "--key") {
      options.key = value();
    } else if (arg == "--save-dir") {
      options.saveDir = value();
    } else if (arg == "--log") {
      options.logPath = value();
    } else if (arg == "--rcpt-limit") {
      options.rcptLimit = std::stoi(value());
    } else if (arg == "--implicit") {
      options.implicitTls = true;
    } else if (arg == "--early-greeting") {
      options.implicitTls = true;
      options.earlyGreeting = true;
    } else {
      bench::die("unknown option " + arg);
    }
  }
  if (options.cert.empty() || options.key.empty())
    bench::die("--cert and --key are required");
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  // A client that hangs up first must cost one connection, not the server.
  signal(SIGPIPE, SIG_IGN);
  Options options = parse(argc, argv);
  SSL_CTX* ctx = bench::serverContext(options.cert, options.key);
  int listener = bench::listenLoopback(options.port);
  std::printf("%d\n", bench::boundPort(listener));
  std::fflush(stdout);

  for (long number = 1;; ++number) {
    int fd = accept(listener, nullptr, nullptr);
    if (fd < 0) {
      if (errno == EINTR)
        continue;
      bench::die("accept failed");
    }
    bench::setNoDelay(fd);
    // A client that stalls must not block the benchmark for good.
    timeval timeout{60, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    Connection conn(fd, ctx);
    Session(conn, options, number).run();
  }
}
