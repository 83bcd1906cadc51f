#include "net/byte_channel.h"

#include <gtest/gtest.h>

#include <string>

#include "net/scripted_peer.h"

namespace quillet {
namespace {

using std::chrono::milliseconds;

TEST(ByteChannel, ReadsAheadWhileWritingOnlyUntilTheMarkedPointHasLeft) {
  // The peer takes 1000 bytes a wait and speaks at each wait to write with its window full: once
  // 1000 bytes of the upload have left, and again once 2000 have. What the channel has received
  // when the upload is done is what came before the marked point left; the rest waits at the
  // connection.
  struct Case {
    std::uint64_t mark;  // 0: none
    const char* received;
    const char* left;
  };
  for (const Case& c : {Case{0, "early\r\nlate\r\n", ""}, Case{1500, "early\r\n", "late\r\n"},
                        Case{1000, "", "early\r\n"}}) {
    ScriptedPeer peer({"early\r\n", "late\r\n"}, ScriptedPeer::Ending::silence, 1000, true);
    std::string error;
    FailureKind kind = FailureKind::none;
    ByteChannel channel(
        peer.connect("mail.example.org", 25, milliseconds(1000), &error, &kind, noTrace()),
        milliseconds(1000));
    channel.readAheadUntil(c.mark);
    const std::string upload(3000, 'x');
    ASSERT_TRUE(channel.queue(upload, &error) && channel.flush(&error)) << error;
    EXPECT_EQ(peer.received(), upload);
    auto read = [&](bool fromConnection) {
      std::string text;
      char buffer[64];
      std::size_t count = 0;
      while ((fromConnection ? channel.readAvailable(buffer, sizeof buffer, &count, &error)
                             : channel.readReceived(buffer, sizeof buffer, &count, &error)) ==
             ByteChannel::ReadStatus::data)
        text.append(buffer, count);
      return text;
    };
    EXPECT_EQ(read(false), c.received) << c.mark;
    EXPECT_EQ(read(true), c.left) << c.mark;
  }
}

}  // namespace
}  // namespace quillet
