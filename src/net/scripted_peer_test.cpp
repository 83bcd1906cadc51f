#include "net/scripted_peer.h"

#include <gtest/gtest.h>

#include <string>

#include "net/byte_channel.h"

namespace quillet {
namespace {

using std::chrono::milliseconds;

// A channel to `peer`, as the SMTP session opens one.
ByteChannel channelTo(ScriptedPeer& peer) {
  std::string error;
  FailureKind kind = FailureKind::none;
  return ByteChannel(
      peer.connect("mail.example.org", 25, milliseconds(1000), &error, &kind, noTrace()),
      milliseconds(1000));
}

// Reads once, waiting; the text read, or "<closed>", "<timed out>", "<failed: why>".
std::string readOnce(ByteChannel& channel) {
  char buffer[64];
  std::size_t received = 0;
  std::string error;
  switch (channel.read(buffer, sizeof buffer, &received,
                       ByteChannel::Clock::now() + milliseconds(1000), &error)) {
    case ByteChannel::ReadStatus::data:
      return std::string(buffer, received);
    case ByteChannel::ReadStatus::closed:
      return "<closed>";
    case ByteChannel::ReadStatus::timedOut:
      return "<timed out>";
    case ByteChannel::ReadStatus::failed:
      break;
  }
  return "<failed: " + error + ">";
}

TEST(ScriptedPeer, EachWaitOfTheClientPlaysTheNextTurnAndAnEmptyTurnIsASilence) {
  ScriptedPeer peer({"220 hi\r\n", "", "250 ok\r\n"});
  ByteChannel channel = channelTo(peer);
  EXPECT_EQ(readOnce(channel), "220 hi\r\n");
  std::string error;
  ASSERT_TRUE(channel.queue("EHLO x\r\n", &error));
  EXPECT_EQ(readOnce(channel), "<timed out>");
  // Bytes that arrived are read without waiting; none have arrived before the next wait.
  char buffer[16];
  std::size_t received = 0;
  EXPECT_EQ(channel.readAvailable(buffer, sizeof buffer, &received, &error),
            ByteChannel::ReadStatus::timedOut);
  EXPECT_EQ(readOnce(channel), "250 ok\r\n");
  EXPECT_EQ(readOnce(channel), "<closed>");
  EXPECT_EQ(peer.received(), "EHLO x\r\n");
  EXPECT_EQ(peer.heardBeforeTurn(), (std::vector<std::size_t>{0, 8, 8}));
}

TEST(ScriptedPeer, EndsAsToldWhenTheTurnsRunOut) {
  struct Case {
    ScriptedPeer::Ending ending;
    const char* read;
    bool sendFails;
  };
  for (const Case& c : {Case{ScriptedPeer::Ending::hangUp, "<closed>", false},
                        Case{ScriptedPeer::Ending::reset,
                             "<failed: connection lost: Connection reset by peer>", true},
                        Case{ScriptedPeer::Ending::silence, "<timed out>", false}}) {
    ScriptedPeer peer({"220 hi\r\n"}, c.ending);
    ByteChannel channel = channelTo(peer);
    EXPECT_EQ(readOnce(channel), "220 hi\r\n");
    EXPECT_EQ(readOnce(channel), c.read);
    std::string error;
    EXPECT_EQ(channel.queue("QUIT\r\n", &error) && channel.flush(&error), !c.sendFails) << error;
  }
}

TEST(ScriptedPeer, AWindowMakesALongWriteWaitAndTheClientReadsAheadMeanwhile) {
  // The peer takes 1000 bytes a wait; its first turn is longer than the client's first read.
  const std::string early = "554 " + std::string(96, 'n');
  ScriptedPeer peer({early}, ScriptedPeer::Ending::hangUp, 1000);
  ByteChannel channel = channelTo(peer);
  EXPECT_EQ(readOnce(channel), early.substr(0, 64));
  const std::string upload(300 * 1024, 'x');
  std::string error;
  ASSERT_TRUE(channel.queue(upload, &error) && channel.flush(&error)) << error;
  EXPECT_EQ(peer.received(), upload);
  EXPECT_EQ(readOnce(channel), early.substr(64));
  EXPECT_EQ(readOnce(channel), "<closed>");
}

TEST(ScriptedPeer, ASecondConnectionGoesOnWithTheNextTurn) {
  ScriptedPeer peer({"220 one\r\n", "220 two\r\n"});
  {
    ByteChannel first = channelTo(peer);
    EXPECT_EQ(readOnce(first), "220 one\r\n");
  }
  ByteChannel second = channelTo(peer);
  EXPECT_EQ(readOnce(second), "220 two\r\n");
  EXPECT_EQ(peer.connections(), 2);
}

}  // namespace
}  // namespace quillet
