// A scripted SMTP peer on loopback for the fuzz targets that drive the SMTP client: the fuzz input
// is what the peer answers.
//
// Input: one byte of settings, then the peer's answers, one segment per turn of the conversation,
// segments separated by the byte 0xFF. The peer sends the first segment as the greeting; before
// each later one it waits briefly (3 ms) for the client's next flight, so every stage meets
// arbitrary bytes: partial lines, endless continuations, bad codes, NULs. When the segments run
// out the peer hangs up. The client must end every conversation with a result and a one-line
// reason, never crash.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "smtp/smtp_client.h"

namespace scripted_peer {

inline int listener = -1;
inline std::string listenerPort;

class TextSource final : public quillet::MessageSource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  std::uint64_t size() const override { return text_.size(); }
  bool restart(std::string*) override {
    offset_ = 0;
    return true;
  }
  bool next(std::string_view* chunk, std::string*) override {
    std::size_t count = std::min<std::size_t>(16384, text_.size() - offset_);
    *chunk = std::string_view(text_).substr(offset_, count);
    offset_ += count;
    return true;
  }

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

// Reads whatever the client sends within `milliseconds`; false when it has hung up.
inline bool drain(int fd, int milliseconds) {
  char scratch[65536];
  pollfd waiting{fd, POLLIN, 0};
  while (::poll(&waiting, 1, milliseconds) > 0) {
    ssize_t got = ::recv(fd, scratch, sizeof scratch, 0);
    if (got <= 0)
      return false;
    milliseconds = 1;  // take the rest of the flight, then answer
  }
  return true;
}

inline void playPeer(std::vector<std::string_view> segments) {
  pollfd waiting{listener, POLLIN, 0};
  if (::poll(&waiting, 1, 2000) <= 0)
    return;
  int fd = ::accept(listener, nullptr, nullptr);
  if (fd < 0)
    return;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (i > 0 && !drain(fd, 3))
      break;
    std::string_view segment = segments[i];
    if (!segment.empty() && ::send(fd, segment.data(), segment.size(), MSG_NOSIGNAL) < 0)
      break;
  }
  // Hang up our side and let the client notice before the connection goes altogether.
  ::shutdown(fd, SHUT_WR);
  drain(fd, 200);
  ::close(fd);
}

// Opens the listener once per process.
inline void listen() {
  listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener < 0 ||
      ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener, 4) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    __builtin_trap();
  listenerPort = std::to_string(ntohs(address.sin_port));
}

// Runs one send against the peer playing `data` (see above). `adjust` may change the settings
// (the peer's address and port are set already) from the settings byte. Returns the result, after
// checking that a failure says why in one line.
inline quillet::SendResult converse(
    const std::uint8_t* data, std::size_t size,
    const std::function<void(std::uint8_t, quillet::ServerSettings&)>& adjust) {
  quillet::SendResult result;
  if (size < 1)
    return result;
  const std::uint8_t settingsByte = data[0];
  std::string_view script(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::vector<std::string_view> segments;
  for (;;) {
    std::size_t cut = script.find('\xff');
    segments.push_back(script.substr(0, cut));
    if (cut == std::string_view::npos)
      break;
    script.remove_prefix(cut + 1);
  }
  if (segments.size() > 64)
    return result;  // a turn per segment: more than a conversation has only costs time

  quillet::ServerSettings settings;
  settings.server = "127.0.0.1";
  settings.port = listenerPort;
  settings.useSsl = settingsByte & 1;
  settings.authenticate = settingsByte & 2;
  settings.userName = "user@example.com";
  settings.senderAddress = "user@example.com";
  settings.password = "secret";
  adjust(settingsByte, settings);
  quillet::Envelope envelope;
  envelope.mailFrom = "user@example.com";
  for (int i = 0; i <= ((settingsByte >> 2) & 3); ++i)
    envelope.recipients.push_back("rcpt" + std::to_string(i) + "@example.com");
  // Now and then a message larger than the socket buffers, so that writes block half way.
  std::string text = "Subject: fuzz\r\n\r\nbody\r\n.\r\n";
  if (settingsByte & 16)
    text += std::string(3 << 20, 'x') + "\r\n";
  TextSource message(std::move(text));

  quillet::SmtpTimeouts timeouts;
  timeouts.connect = timeouts.reply = timeouts.dataReply = timeouts.stalledUpload =
      std::chrono::milliseconds(500);
  quillet::SmtpClient client(timeouts);

  std::thread peer(playPeer, segments);
  result = client.send(settings, envelope, message);
  peer.join();

  // A failure always says why, in one line.
  if (result.status != 0 &&
      (result.reason.empty() || result.reason.find_first_of("\r\n") != std::string::npos))
    __builtin_trap();
  return result;
}

}  // namespace scripted_peer
