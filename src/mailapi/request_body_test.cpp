/*
 * Checks the request bodies by reading them to the end in small and large steps and comparing the
 * result with the same bytes put together in memory. The helpers supply the reading loop, a base64
 * of the whole text in one call and test data with a recognizable order. The tests cover messages,
 * file ranges, joined parts and a resumed upload, with second passes after a rewind, and a file
 * shorter than its range.
 */
#include "mailapi/request_body.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "mime/streamed_message.h"
#include "system/memory_file_system.h"

namespace quillet {
namespace {

// Reads `body` to its end in pieces of `step` bytes, as a client with a small buffer does.
std::string readAll(HttpBody& body, std::size_t step) {
  // The step must be at least 1: with an empty buffer the first read would already look like the
  // end.
  std::string out;
  std::string buffer(step, '\0');
  std::string error;
  for (;;) {
    std::size_t produced = 0;
    EXPECT_TRUE(body.read(buffer.data(), buffer.size(), &produced, &error)) << error;
    if (produced == 0)
      return out;
    out.append(buffer.data(), produced);
  }
}

std::string base64(const std::string& raw) {
  // One byte more than the encoded length, for the NUL that EVP_EncodeBlock adds; the returned
  // length leaves it out.
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                               reinterpret_cast<const unsigned char*>(raw.data()),
                               static_cast<int>(raw.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Bytes that are not all alike, so that a misplaced block shows.
std::string pattern(std::size_t size) {
  std::string text(size, '\0');
  // Without i / 7 the values would repeat every 256 bytes, and a block shifted by a multiple of
  // that would go unnoticed.
  for (std::size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return text;
}

TEST(RequestBody, Base64OfAStreamedMessageIsTheWholeEncodedAndItsSizeIsKnownFirst) {
  // Sizes around the encoder's block and the 3-byte groups; read in awkward steps.
  for (std::size_t size : {0u, 1u, 2u, 3u, 49151u, 49152u, 49153u, 200001u}) {
    for (std::size_t step : {1u, 7u, 65536u}) {
      // This leaves out just one of the 24 combinations, 200001 bytes read singly.
      if (step == 1 && size > 50000)
        continue;
      std::string raw = pattern(size);
      // The text is split in half between prefix and message, so the seam falls inside an encoded
      // block: 49153 bytes make a prefix of 24576 and a message of 24577. Sizes 0 and 1 give an
      // empty prefix.
      StreamedMessage message(raw.substr(size / 2));
      MessageBody body(message, raw.substr(0, size / 2));
      Base64Body encoded(body);
      ASSERT_EQ(body.size(), size);
      EXPECT_EQ(encoded.size(), base64(raw).size());
      EXPECT_EQ(readAll(encoded, step), base64(raw)) << size << " by " << step;
      // Sent once more (a retried request): the same bytes.
      std::string error;
      ASSERT_TRUE(encoded.rewind(&error)) << error;
      // The second pass uses another step, so bytes left in a buffer from the first would show.
      EXPECT_EQ(readAll(encoded, 4096), base64(raw));
    }
  }
}

TEST(RequestBody, FileRangesAndJoinedPartsGoInOrderAndRewind) {
  const std::string data = pattern(10000);
  MemoryFileSystem files;
  files.addFile("/a.bin", data);
  std::string error;
  std::unique_ptr<ReadableFile> file = files.openForReading("/a.bin", &error);
  ASSERT_NE(file, nullptr);
  FileCursor cursor(*file, "/a.bin");

  FileRangeBody first(cursor, 0, 4000);
  EXPECT_EQ(readAll(first, 999), data.substr(0, 4000));
  // The cursor already stands at 4000 after the first range, so this one continues without going
  // back.
  FileRangeBody second(cursor, 4000, 6000);
  EXPECT_EQ(readAll(second, 4096), data.substr(4000));
  // A range sent again goes back in the file.
  ASSERT_TRUE(second.rewind(&error)) << error;
  EXPECT_EQ(readAll(second, 4096), data.substr(4000));
  // The cursor is at 10000 by now; reaching 1000 means a rewind of the file and 1000 bytes
  // discarded.
  FileRangeBody again(cursor, 1000, 10);
  EXPECT_EQ(readAll(again, 4096), data.substr(1000, 10));

  TextBody before("{\"contentBytes\":\"");
  // Starts at 0 while the cursor is at 1010, so the first read inside the joined body has to
  // rewind the file too.
  FileRangeBody whole(cursor, 0, data.size());
  Base64Body encoded(whole);
  TextBody after("\"}");
  JoinedBody joined({&before, &encoded, &after});
  const std::string expected = "{\"contentBytes\":\"" + base64(data) + "\"}";
  EXPECT_EQ(joined.size(), expected.size());
  EXPECT_EQ(readAll(joined, 333), expected);
  ASSERT_TRUE(joined.rewind(&error)) << error;
  EXPECT_EQ(readAll(joined, 4096), expected);
}

TEST(RequestBody, AFileThatEndsEarlyFailsTheBody) {
  MemoryFileSystem files;
  files.addFile("/short.bin", "only this");
  std::string error;
  std::unique_ptr<ReadableFile> file = files.openForReading("/short.bin", &error);
  FileCursor cursor(*file, "/short.bin");
  FileRangeBody range(cursor, 0, 100);
  char buffer[200];
  std::size_t produced = 0;
  bool ok = true;
  // The file holds 9 of the 100 bytes the range promises. A read may still succeed with those 9;
  // the failure comes when the next one finds nothing, hence the few attempts.
  for (int i = 0; i < 3 && ok; ++i)
    ok = range.read(buffer, sizeof buffer, &produced, &error);
  EXPECT_FALSE(ok);
  EXPECT_NE(error.find("/short.bin"), std::string::npos) << error;
}

TEST(RequestBody, TheRestOfAMessageFromAByteOn) {
  const std::string raw = pattern(70000);
  StreamedMessage message(raw.substr(5));
  MessageBody body(message, raw.substr(0, 5));
  // Byte 65536 of the body is byte 65531 of the message, as the prefix takes 5. The skip uses four
  // full scratch buffers of 16384 bytes and leaves 4464 bytes to send.
  RestOfMessageBody rest(body, 65536);
  EXPECT_EQ(rest.size(), raw.size() - 65536);
  EXPECT_EQ(readAll(rest, 1000), raw.substr(65536));
}

}  // namespace
}  // namespace quillet
