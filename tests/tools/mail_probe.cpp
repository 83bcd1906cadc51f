// Drives the SMTP client alone, for the black-box tests of the mail layer and for benchmarks.
//
//   mail_probe --server HOST [--port P] [--auth 0|1] [--user NAME] [--pass PASSWORD] [--ssl 0|1]
//              --from ADDRESS --to ADDRESS [--to ADDRESS ...]
//              (--message-file PATH | --text TEXT) [--chunk BYTES]
//
// The message is sent as given (it should already be a complete message with headers); --chunk
// sets the size of the pieces it is handed to the client in. Prints "status=<n>" and
// "reason=<text>", and exits 0 when the server accepted the message.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "smtp/smtp_client.h"

namespace {

class ProbeSource final : public quillet::MessageSource {
 public:
  ProbeSource(std::string path, std::string text, std::size_t chunk)
      : path_(std::move(path)), text_(std::move(text)), chunk_(chunk), buffer_(chunk, '\0') {
    if (!path_.empty()) {
      file_.open(path_, std::ios::binary | std::ios::ate);
      size_ = file_ ? static_cast<std::uint64_t>(file_.tellg()) : 0;
      file_.seekg(0);
    } else {
      size_ = text_.size();
    }
  }

  std::uint64_t size() const override { return size_; }

  bool restart(std::string* error) override {
    offset_ = 0;
    if (!path_.empty()) {
      file_.clear();
      file_.seekg(0);
      if (!file_) {
        *error = "cannot read " + path_ + " again";
        return false;
      }
    }
    return true;
  }

  bool next(std::string_view* chunk, std::string* error) override {
    if (path_.empty()) {
      std::size_t count = std::min(chunk_, text_.size() - offset_);
      *chunk = std::string_view(text_).substr(offset_, count);
      offset_ += count;
      return true;
    }
    if (!file_) {
      if (file_.eof()) {
        *chunk = {};
        return true;
      }
      *error = "cannot read " + path_;
      return false;
    }
    file_.read(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    *chunk = std::string_view(buffer_.data(), static_cast<std::size_t>(file_.gcount()));
    if (chunk->empty() && !file_.eof()) {
      *error = "cannot read " + path_;
      return false;
    }
    return true;
  }

 private:
  std::string path_;
  std::string text_;
  std::size_t chunk_;
  std::string buffer_;
  std::ifstream file_;
  std::uint64_t size_ = 0;
  std::size_t offset_ = 0;
};

int usage() {
  std::cerr << "usage: mail_probe --server HOST [--port P] [--auth 0|1] [--user NAME] [--pass PW]"
               " [--ssl 0|1] --from ADDR --to ADDR... (--message-file PATH | --text TEXT)"
               " [--chunk BYTES]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  quillet::ServerSettings settings;
  quillet::Envelope envelope;
  std::string messageFile;
  std::string text;
  bool haveText = false;
  std::size_t chunk = 65536;
  for (int i = 1; i < argc; ++i) {
    std::string option = argv[i];
    if (i + 1 >= argc) {
      return usage();
    }
    std::string value = argv[++i];
    if (option == "--server") {
      settings.server = value;
    } else if (option == "--port") {
      settings.port = value;
    } else if (option == "--auth") {
      settings.authenticate = value == "1";
    } else if (option == "--user") {
      settings.userName = value;
    } else if (option == "--pass") {
      settings.password = value;
    } else if (option == "--ssl") {
      settings.useSsl = value != "0";
    } else if (option == "--from") {
      settings.senderAddress = value;
      envelope.mailFrom = value;
    } else if (option == "--to") {
      envelope.recipients.push_back(value);
    } else if (option == "--message-file") {
      messageFile = value;
    } else if (option == "--text") {
      text = value;
      haveText = true;
    } else if (option == "--chunk") {
      chunk = std::max<std::size_t>(1, std::strtoul(value.c_str(), nullptr, 10));
    } else {
      return usage();
    }
  }
  if (messageFile.empty() == !haveText) {
    return usage();
  }
  ProbeSource source(messageFile, text, chunk);
  quillet::SmtpClient client;
  quillet::SendResult result = client.send(settings, envelope, source);
  std::printf("status=%d\nreason=%s\n", result.status, result.reason.c_str());
  return result.status == 0 ? 0 : 1;
}
