// The floor for sending an attachment: read a file, base64-encode it in 76-column lines and push it
// through TLS over loopback to a reader that decrypts and discards it. No SMTP, no MIME headers.
//
//   bench_limit FILE CERT KEY
//
// Prints one line: seconds, bytes read, bytes delivered and the negotiated cipher.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tls_io.h"

namespace {

// 57 input bytes make one 76-character line; whole lines per block keep the lines intact.
constexpr size_t kLineInput = 57;
constexpr size_t kBlockInput = kLineInput * 4096;

size_t encodeLines(const unsigned char* in, size_t size, char* out) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  char* start = out;
  while (size > 0) {
    size_t line = size < kLineInput ? size : kLineInput;
    size_t whole = line / 3 * 3;
    for (size_t i = 0; i < whole; i += 3) {
      unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
      out[0] = kAlphabet[v >> 18];
      out[1] = kAlphabet[(v >> 12) & 63];
      out[2] = kAlphabet[(v >> 6) & 63];
      out[3] = kAlphabet[v & 63];
      out += 4;
    }
    if (line > whole) {
      unsigned v = in[whole] << 16;
      if (line - whole == 2)
        v |= in[whole + 1] << 8;
      out[0] = kAlphabet[v >> 18];
      out[1] = kAlphabet[(v >> 12) & 63];
      out[2] = line - whole == 2 ? kAlphabet[(v >> 6) & 63] : '=';
      out[3] = '=';
      out += 4;
    }
    *out++ = '\r';
    *out++ = '\n';
    in += line;
    size -= line;
  }
  return static_cast<size_t>(out - start);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4)
    bench::die("usage: bench_limit FILE CERT KEY");
  SSL_CTX* serverCtx = bench::serverContext(argv[2], argv[3]);
  int listener = bench::listenLoopback(0);
  int port = bench::boundPort(listener);

  unsigned long long delivered = 0;
  std::thread reader([&] {
    int fd = accept(listener, nullptr, nullptr);
    SSL* ssl = SSL_new(serverCtx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1)
      bench::die("server handshake failed");
    std::vector<char> buffer(256 * 1024);
    size_t got = 0;
    while (SSL_read_ex(ssl, buffer.data(), buffer.size(), &got) == 1)
      delivered += got;
    SSL_free(ssl);
    close(fd);
  });

  auto start = std::chrono::steady_clock::now();
  // The client trusts nothing in particular: the floor is about bytes, not about verification.
  SSL_CTX* clientCtx = SSL_CTX_new(TLS_client_method());
  int fd = bench::connectLoopback(port);
  if (fd < 0)
    bench::die("connect failed");
  bench::setNoDelay(fd);
  SSL* ssl = SSL_new(clientCtx);
  SSL_set_fd(ssl, fd);
  if (SSL_connect(ssl) != 1)
    bench::die("client handshake failed");
  std::string cipher = std::string(SSL_get_version(ssl)) + "/" + SSL_get_cipher_name(ssl);

  int file = open(argv[1], O_RDONLY);
  if (file < 0)
    bench::die(std::string("cannot open ") + argv[1]);
  std::vector<unsigned char> in(kBlockInput);
  std::vector<char> out(kBlockInput / kLineInput * 78 + 8);
  unsigned long long readBytes = 0;
  for (;;) {
    // Fill whole blocks so that every line but the last is a full one.
    size_t filled = 0;
    while (filled < in.size()) {
      ssize_t got = read(file, in.data() + filled, in.size() - filled);
      if (got <= 0)
        break;
      filled += static_cast<size_t>(got);
    }
    if (filled == 0)
      break;
    readBytes += filled;
    size_t size = encodeLines(in.data(), filled, out.data());
    size_t put = 0;
    if (SSL_write_ex(ssl, out.data(), size, &put) != 1 || put != size)
      bench::die("write failed");
    if (filled < in.size())
      break;
  }
  close(file);
  SSL_shutdown(ssl);
  shutdown(fd, SHUT_WR);
  reader.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("seconds=%.6f read=%llu delivered=%llu cipher=%s\n", seconds, readBytes, delivered,
              cipher.c_str());
  SSL_free(ssl);
  close(fd);
  return 0;
}
