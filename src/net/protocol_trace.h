// A trace of a send's conversation with the server, for a person who wants to see what went over
// the wire (QUILLET_TRACE). The connection and the SMTP client report what happens; the trace
// stamps each event with the milliseconds since it began. The default trace drops everything, so
// code that reports to it needs no test of whether tracing is on.
//
// What is reported must already be fit to show: the reporting code replaces every credential
// (the arguments of AUTH, SASL challenges and responses, tokens) with kHiddenMark before the line
// reaches the trace. Server text may be reported as it came: it is untrusted, and the trace shows
// every byte outside printable ASCII as \xNN, so it cannot add lines or drive a terminal.
#pragma once

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

namespace quillet {

// Stands for a credential in the trace.
inline constexpr std::string_view kHiddenMark = "<hidden>";

class ProtocolTrace {
 public:
  enum class Event {
    connect,   // an address tried, and how the attempt ended
    tls,       // the TLS session once established: version, cipher, certificate names
    sent,      // one command line as queued (without CRLF)
    received,  // one reply line of the server (without CRLF); untrusted
    written,   // queued bytes that left in one write: the moment a flight went out
    note,      // anything else a reader needs to follow the conversation
  };

  virtual ~ProtocolTrace() = default;
  // Records one event. Never fails the send: a trace that cannot be written is given up.
  virtual void record(Event event, std::string_view text) {
    (void)event;
    (void)text;
  }
};

// The trace that records nothing; valid until the process ends.
ProtocolTrace& noTrace();

// Writes events to `out` as lines "[  12 ms] C: EHLO [192.0.2.1]", the offset counted from the
// construction, and flushes each line, so that the trace of a send that hangs shows where.
class TextTrace final : public ProtocolTrace {
 public:
  // `owned` (may be null) is kept alive as long as the trace, for a file that `out` writes to.
  explicit TextTrace(std::ostream& out, std::unique_ptr<std::ostream> owned = nullptr);
  void record(Event event, std::string_view text) override;

 private:
  std::unique_ptr<std::ostream> owned_;
  std::ostream& out_;
  std::chrono::steady_clock::time_point start_;
};

// The trace that the value of QUILLET_TRACE asks for (`value` null when unset): "-", standard
// error; any other text, the file of that name, created or emptied. Null when no trace is asked
// for (unset or empty), and when the file cannot be opened: `warning` then holds one line saying
// so, and the send goes on without a trace.
std::unique_ptr<ProtocolTrace> traceFor(const char* value, std::string* warning);

}  // namespace quillet
