#include "mime/base64_stream.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>

namespace quillet {
namespace {

// A file that hands out at most `step` bytes per read, as pipes and network file systems do.
class ChoppyFile final : public ReadableFile {
 public:
  ChoppyFile(std::string data, std::size_t step, bool failAtEnd = false)
      : data_(std::move(data)), step_(step), failAtEnd_(failAtEnd) {}
  std::ptrdiff_t read(char* buffer, std::size_t capacity, std::string* error) override {
    if (offset_ == data_.size() && failAtEnd_) {
      *error = "Input/output error";
      return -1;
    }
    std::size_t n = std::min({capacity, step_, data_.size() - offset_});
    std::copy_n(data_.data() + offset_, n, buffer);
    offset_ += n;
    return static_cast<std::ptrdiff_t>(n);
  }
  bool rewind(std::string*) override {
    offset_ = 0;
    return true;
  }

 private:
  std::string data_;
  std::size_t step_;
  bool failAtEnd_;
  std::size_t offset_ = 0;
};

std::string randomBytes(std::size_t size) {
  std::mt19937 generator(static_cast<unsigned>(size));
  std::string data(size, '\0');
  for (char& c : data)
    c = static_cast<char>(generator());
  return data;
}

// The reference: the whole file encoded at once, then cut into 76-character lines.
std::string reference(const std::string& data) {
  std::string encoded(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  encoded.resize(static_cast<std::size_t>(n));
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); i += 76)
    out += encoded.substr(i, 76) + "\r\n";
  return out;
}

bool drain(Base64Stream& stream, std::string* out, std::string* error) {
  for (;;) {
    std::string_view chunk;
    if (!stream.next(&chunk, error))
      return false;
    if (chunk.empty())
      return true;
    out->append(chunk);
  }
}

struct SizeCase {
  std::size_t size;
  std::size_t readStep;
};

class Base64StreamTest : public ::testing::TestWithParam<SizeCase> {};

TEST_P(Base64StreamTest, MatchesReferenceAndAnnouncedSize) {
  std::string data = randomBytes(GetParam().size);
  Base64Stream stream(std::make_unique<ChoppyFile>(data, GetParam().readStep), data.size(), "f");
  std::string out, error;
  ASSERT_TRUE(drain(stream, &out, &error)) << error;
  EXPECT_EQ(out, reference(data));
  EXPECT_EQ(out.size(), base64LinesSize(data.size()));
  std::string_view chunk = "x";
  EXPECT_TRUE(stream.next(&chunk, &error));
  EXPECT_TRUE(chunk.empty()) << "stays at the end";
}

INSTANTIATE_TEST_SUITE_P(Sizes, Base64StreamTest,
                         ::testing::Values(SizeCase{0, 4096}, SizeCase{1, 4096}, SizeCase{2, 4096},
                                           SizeCase{3, 4096}, SizeCase{56, 4096},
                                           SizeCase{57, 4096}, SizeCase{58, 4096}, SizeCase{114, 7},
                                           SizeCase{1000, 1},
                                           // More than one block, read in uneven pieces.
                                           SizeCase{57 * 8192 * 2 + 5, 100000},
                                           SizeCase{57 * 8192, 1 << 20}));

TEST(Base64Stream, FileShorterThanAnnouncedFails) {
  Base64Stream stream(std::make_unique<ChoppyFile>(randomBytes(100), 4096), 200, "a.bin");
  std::string out, error;
  EXPECT_FALSE(drain(stream, &out, &error));
  EXPECT_NE(error.find("[a.bin] got shorter"), std::string::npos) << error;
  std::string_view chunk;
  std::string again;
  EXPECT_FALSE(stream.next(&chunk, &again)) << "a failed stream never ends normally";
  EXPECT_EQ(again, error);
}

TEST(Base64Stream, FileLongerThanAnnouncedFails) {
  Base64Stream stream(std::make_unique<ChoppyFile>(randomBytes(300), 4096), 200, "a.bin");
  std::string out, error;
  EXPECT_FALSE(drain(stream, &out, &error));
  EXPECT_NE(error.find("[a.bin] grew"), std::string::npos) << error;
}

TEST(Base64Stream, ReadErrorFails) {
  Base64Stream stream(std::make_unique<ChoppyFile>(randomBytes(10), 4096, true), 20, "a.bin");
  std::string out, error;
  EXPECT_FALSE(drain(stream, &out, &error));
  EXPECT_NE(error.find("Input/output error"), std::string::npos) << error;
}

TEST(Base64LinesSize, CountsLinesAndPadding) {
  EXPECT_EQ(base64LinesSize(0), 0u);
  EXPECT_EQ(base64LinesSize(1), 6u);
  EXPECT_EQ(base64LinesSize(57), 78u);
  EXPECT_EQ(base64LinesSize(58), 84u);
  EXPECT_EQ(base64LinesSize(100ull * 1024 * 1024), 143'489'352ull);
}

}  // namespace
}  // namespace quillet
