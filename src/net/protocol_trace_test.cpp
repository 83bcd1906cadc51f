#include "net/protocol_trace.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

namespace quillet {
namespace {

// The lines of a trace with their time stamps taken off, after checking the stamps' form.
std::vector<std::string> unstamped(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::size_t end = line.find(" ms] ");
    EXPECT_TRUE(line.starts_with("[") && end == 6) << line;
    EXPECT_EQ(line.substr(1, 5).find_first_not_of(" 0123456789"), std::string::npos) << line;
    lines.push_back(line.substr(end + 5));
  }
  return lines;
}

TEST(TextTraceTest, OneStampedLinePerEventWithItsLabel) {
  std::ostringstream out;
  TextTrace trace(out);
  trace.record(ProtocolTrace::Event::connect, "127.0.0.1 port 25: connected");
  trace.record(ProtocolTrace::Event::received, "220 mail.example.org ESMTP");
  trace.record(ProtocolTrace::Event::sent, "EHLO [127.0.0.1]");
  trace.record(ProtocolTrace::Event::written, "18 bytes");
  trace.record(ProtocolTrace::Event::tls, "TLSv1.3");
  trace.record(ProtocolTrace::Event::note, "message data");
  EXPECT_EQ(unstamped(out.str()),
            (std::vector<std::string>{"connect: 127.0.0.1 port 25: connected",
                                      "S: 220 mail.example.org ESMTP", "C: EHLO [127.0.0.1]",
                                      "written: 18 bytes", "TLS: TLSv1.3", "-- message data"}));
}

TEST(TextTraceTest, ServerBytesCannotAddLinesOrReachTheTerminal) {
  std::ostringstream out;
  TextTrace trace(out);
  trace.record(ProtocolTrace::Event::received, "250 ok\r\n[    0 ms] C: fake\x1b[2J\xc3\xa4\\");
  EXPECT_EQ(
      unstamped(out.str()),
      std::vector<std::string>{"S: 250 ok\\x0d\\x0a[    0 ms] C: fake\\x1b[2J\\xc3\\xa4\\x5c"});
}

TEST(TraceForTest, ChoosesByTheVariable) {
  std::string warning;
  EXPECT_EQ(traceFor(nullptr, &warning), nullptr);
  EXPECT_EQ(traceFor("", &warning), nullptr);
  EXPECT_NE(traceFor("-", &warning), nullptr);
  EXPECT_EQ(warning, "");
}

TEST(TraceForTest, WritesTheFileAndEmptiesAnOldOne) {
  auto path = std::filesystem::temp_directory_path() / "quillet-trace-test.txt";
  std::ofstream(path) << "an earlier trace\n";
  std::string warning;
  {
    std::unique_ptr<ProtocolTrace> trace = traceFor(path.string().c_str(), &warning);
    ASSERT_NE(trace, nullptr) << warning;
    trace->record(ProtocolTrace::Event::sent, "QUIT");
  }
  std::string text;
  {
    std::ifstream in(path);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }  // closed before the file is removed, which Windows refuses while it is open
  EXPECT_TRUE(text.ends_with("] C: QUIT\n")) << text;
  EXPECT_EQ(text.find("earlier"), std::string::npos);
  std::filesystem::remove(path);
}

TEST(TraceForTest, FileThatCannotBeOpenedGivesAWarningAndNoTrace) {
  std::string warning;
  EXPECT_EQ(traceFor("/nonexistent-dir/trace.txt", &warning), nullptr);
  EXPECT_EQ(warning,
            "Warning: cannot write the trace to [/nonexistent-dir/trace.txt]: No such file or "
            "directory; the run goes on without a trace");
  // A value set by a script may hold a line break; the warning stays one line. (The system's
  // reason differs: Windows refuses such a name outright.)
  EXPECT_EQ(traceFor("/nonexistent-dir/a\r\nb.txt", &warning), nullptr);
  EXPECT_TRUE(
      warning.starts_with("Warning: cannot write the trace to [/nonexistent-dir/a  b.txt]: "))
      << warning;
  EXPECT_TRUE(warning.ends_with("; the run goes on without a trace")) << warning;
  EXPECT_EQ(warning.find_first_of("\r\n"), std::string::npos) << warning;
}

}  // namespace
}  // namespace quillet
