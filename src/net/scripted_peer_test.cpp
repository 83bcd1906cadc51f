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

TEST(ScriptedPeer, EachWaitToWriteWithTheWindowFullMayPlayATurn) {
  struct Case {
    std::vector<std::string> turns;
    ScriptedPeer::Ending ending;
    const char* upload;  // how the upload ended: "" when it all went out
    std::size_t taken;   // of the upload, when it failed
    const char* read;    // what the client reads after it
    std::vector<std::size_t> heard;
  };
  const char* timedOut = "timed out sending to the server";
  for (const Case& c : {
           Case{{"354 go\r\n", "552-too big\r\n", "552 bye\r\n"},
                ScriptedPeer::Ending::hangUp,
                "",
                0,
                "552-too big\r\n552 bye\r\n",
                {0, 1000, 2000}},
           Case{{"354 go\r\n", "552 too big\r\n"},
                ScriptedPeer::Ending::reset,
                "connection lost while sending: Connection reset by peer",
                2000,
                "552 too big\r\n",
                {0, 1000}},
           Case{{"354 go\r\n", "552 too big\r\n", ""},
                ScriptedPeer::Ending::hangUp,
                timedOut,
                2000,
                "552 too big\r\n",
                {0, 1000, 2000}},
           Case{{"354 go\r\n"}, ScriptedPeer::Ending::silence, timedOut, 1000, "<timed out>", {0}},
       }) {
    ScriptedPeer peer(c.turns, c.ending, 1000, true);
    ByteChannel channel = channelTo(peer);
    EXPECT_EQ(readOnce(channel), "354 go\r\n");
    const std::string upload(300 * 1024, 'x');
    std::string error;
    const bool sent = channel.queue(upload, &error) && channel.flush(&error);
    EXPECT_EQ(sent ? "" : error, c.upload);
    // After a hang-up the peer took the rest and lost it; what it said meanwhile is there to read,
    // also after a failed upload.
    EXPECT_EQ(peer.received().size(), sent ? upload.size() : c.taken);
    char buffer[64];
    std::size_t received = 0;
    EXPECT_EQ(channel.readAvailable(buffer, sizeof buffer, &received, &error) ==
                      ByteChannel::ReadStatus::data
                  ? std::string(buffer, received)
                  : "<timed out>",
              c.read);
    EXPECT_EQ(peer.heardBeforeTurn(), c.heard);
  }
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
