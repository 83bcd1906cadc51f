#include "net/scripted_peer.h"

#include <algorithm>
#include <cstring>

namespace quillet {

class ScriptedPeer::ScriptedConnection final : public Connection {
 public:
  explicit ScriptedConnection(ScriptedPeer& peer) : peer_(peer), budget_(peer.window_) {}

  IoResult send(std::string_view data, std::size_t* sent, std::string* error) override {
    if (ended_ && peer_.ending_ == Ending::reset) {
      *error = kReset;
      return IoResult::failed;
    }
    std::size_t count = data.size();
    if (peer_.window_ > 0) {
      count = std::min(count, budget_);
      budget_ -= count;
    }
    if (count == 0)
      return IoResult::wouldBlock;
    peer_.received_.append(data.substr(0, count));
    *sent = count;
    return IoResult::done;
  }

  IoResult receive(char* buffer, std::size_t capacity, std::size_t* received,
                   std::string* error) override {
    if (unreadFrom_ < unread_.size()) {
      std::size_t count = std::min(capacity, unread_.size() - unreadFrom_);
      std::memcpy(buffer, unread_.data() + unreadFrom_, count);
      unreadFrom_ += count;
      *received = count;
      return IoResult::done;
    }
    if (!ended_ || peer_.ending_ == Ending::silence)
      return IoResult::wouldBlock;
    if (peer_.ending_ == Ending::reset) {
      *error = kReset;
      return IoResult::failed;
    }
    return IoResult::closed;
  }

  WaitResult wait(bool wantRead, bool wantWrite, std::chrono::milliseconds, bool* readable,
                  bool* writable, std::string*) override {
    *readable = unreadFrom_ < unread_.size() || (ended_ && peer_.ending_ != Ending::silence);
    *writable = wantWrite;
    if (wantWrite) {
      if (peer_.speaksWhileWrittenTo_ && budget_ == 0 && peer_.window_ > 0 &&
          !speakWhileWrittenTo(readable)) {
        *writable = false;
        return WaitResult::timedOut;
      }
      budget_ = peer_.window_;  // the peer has read what it was sent so far
      return WaitResult::ready;
    }
    if (!wantRead || *readable)
      return WaitResult::ready;
    // The client waits for the server: its next turn.
    if (peer_.nextTurn_ == peer_.turns_.size()) {
      ended_ = true;
      *readable = peer_.ending_ != Ending::silence;
      return *readable ? WaitResult::ready : WaitResult::timedOut;
    }
    playNextTurn();
    *readable = !unread_.empty();
    return *readable ? WaitResult::ready : WaitResult::timedOut;
  }

  void shutdownSending() override {}
  std::string localAddressLiteral() const override { return "[127.0.0.1]"; }

 private:
  static constexpr const char* kReset = "Connection reset by peer";

  void playNextTurn() {
    peer_.heardBeforeTurn_.push_back(peer_.received_.size());
    unread_ = std::move(peer_.turns_[peer_.nextTurn_++]);
    unreadFrom_ = 0;
  }

  // At a wait to write with the window full (see speaksWhileWrittenTo): plays the next turn
  // unless the last has not been read yet. False when the peer takes no more for now: a stall, or
  // a silent end.
  bool speakWhileWrittenTo(bool* readable) {
    if (ended_)
      return peer_.ending_ != Ending::silence;
    if (unreadFrom_ < unread_.size())
      return true;
    if (peer_.nextTurn_ == peer_.turns_.size()) {
      ended_ = true;
      *readable = peer_.ending_ != Ending::silence;
      return *readable;
    }
    playNextTurn();
    *readable = !unread_.empty();
    return *readable;
  }

  ScriptedPeer& peer_;
  std::string unread_;
  std::size_t unreadFrom_ = 0;
  std::size_t budget_;
  bool ended_ = false;
};

ScriptedPeer::ScriptedPeer(std::vector<std::string> turns, Ending ending, std::size_t window,
                           bool speaksWhileWrittenTo)
    : turns_(std::move(turns)),
      ending_(ending),
      window_(window),
      speaksWhileWrittenTo_(speaksWhileWrittenTo) {}

std::unique_ptr<Connection> ScriptedPeer::connect(const std::string&, std::uint16_t,
                                                  std::chrono::milliseconds, std::string*,
                                                  FailureKind*, ProtocolTrace&) {
  ++connections_;
  return std::make_unique<ScriptedConnection>(*this);
}

}  // namespace quillet
