// A server in memory that answers from a script, for tests and fuzz targets of the protocols above
// the byte channel: no socket, no thread, no real waiting, and the same conversation on every run.
//
// The script is the server's turns, in order. Each turn arrives when the client waits to read with
// nothing left unread (the first: when it waits for the greeting), whatever it sent before, as a
// server that answers each flight of commands would. An empty turn is a silence: that wait runs
// out (a timeout, at once). While the client waits to write, no turn is
// played. When the turns run out, the peer ends as `ending` says: it hangs up (the client reads the
// end; what it sends afterwards is taken and lost), resets the connection (the client's next
// receive and send fail), or falls silent (every later wait to read runs out).
//
// With a `window`, the peer takes at most that many bytes between two waits of the client, so that
// a long upload meets a full pipe as on a network, and the client reads ahead while it writes.
// With a window and `speaksWhileWrittenTo`, each wait of the client to write with the window full
// plays the next turn too, as a server that answers while the client is still sending (replies to
// pipelined commands, a refusal before the end of a long upload): the bytes arrive while the
// client writes, an empty turn stalls the upload (that wait runs out), and when the turns have run
// out the peer ends there: it hangs up, resets the connection, or falls silent, which also stops it
// taking bytes (every later wait to write with the window full runs out).
//
// Every connection plays the same script on: a second connection starts with the next turn. The
// peer must outlive the connections it made.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "net/connection.h"

namespace quillet {

class ScriptedPeer final : public Connector {
 public:
  enum class Ending { hangUp, reset, silence };

  explicit ScriptedPeer(std::vector<std::string> turns, Ending ending = Ending::hangUp,
                        std::size_t window = 0, bool speaksWhileWrittenTo = false);

  // Always connects; ignores every argument.
  std::unique_ptr<Connection> connect(const std::string& host, std::uint16_t port,
                                      std::chrono::milliseconds timeout, std::string* error,
                                      FailureKind* kind, ProtocolTrace& trace) override;

  // Everything the client sent, over all connections, in order.
  const std::string& received() const { return received_; }
  // For each turn played so far, in order: how many bytes of received() the client had sent
  // before it.
  const std::vector<std::size_t>& heardBeforeTurn() const { return heardBeforeTurn_; }
  int connections() const { return connections_; }

 private:
  class ScriptedConnection;

  std::vector<std::string> turns_;
  Ending ending_;
  std::size_t window_;
  bool speaksWhileWrittenTo_;
  std::size_t nextTurn_ = 0;
  std::string received_;
  std::vector<std::size_t> heardBeforeTurn_;
  int connections_ = 0;
};

}  // namespace quillet
