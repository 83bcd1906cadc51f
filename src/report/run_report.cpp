#include "report/run_report.h"

#include <string>

#include "report/report_time.h"
#include "system/line_end.h"

namespace quillet {
namespace {

// The attachment line of both forms. A found attachment with no size known (the option was given
// with an empty name, so nothing was attached, or the file could not be measured) shows size 0.
void addAttachmentLines(const RunState& state, std::string& console, std::string& log) {
  const MailOptions& options = state.options;
  if (!options.attachmentGiven) {
    console += "Atatachment: [None]\n\n";
    return;
  }
  if (!state.attachmentFound) {
    console += "Attachment: [" + options.attachment + "]\n\n";
    log += "Attachment: " + options.attachment + "\n";
    return;
  }
  std::string size = std::to_string(state.attachmentSize.value_or(0));
  console += "Attachment: [" + options.attachment + "] size [" + size + " bytes]\n\n";
  log += "Attachment: " + options.attachment + " size " + size + " bytes\n";
}

// The closing lines of a preview run, in place of the result line of a send: the envelope, once
// the message was written, and the line that says nothing was sent.
void addPreviewLines(const PreviewResult& preview, std::string& console, std::string& log) {
  if (!preview.written) {
    console += "Mail not sent: preview failure\n";
    log += "Mail not sent: preview failure\n";
    return;
  }
  std::string recipients;
  for (const std::string& recipient : preview.envelopeTo)
    recipients += (recipients.empty() ? "" : ", ") + recipient;
  console += "Envelope from: [" + preview.envelopeFrom + "]\nEnvelope to: [" + recipients + "]\n";
  log += "Envelope from: " + preview.envelopeFrom + "\nEnvelope to: " + recipients + "\n";
  if (preview.destination == "-") {
    console += "Mail not sent: preview written to standard output\n";
    log += "Mail not sent: preview written to standard output\n";
  } else {
    console += "Mail not sent: preview written to [" + preview.destination + "]\n";
    log += "Mail not sent: preview written to " + preview.destination + "\n";
  }
}

// The report for the console and the record for the log, of the run `state` finished at `time`.
void composeReport(const RunState& state, const ReportTime& time, std::string& console,
                   std::string& log) {
  const MailOptions& options = state.options;
  if (options.inputFileGiven)
    console += "\nInput from file " + options.inputFile + "\n";

  console += "\nFrom: [" + options.from + "] \nto: [" + options.to + "]";
  log += "From: " + options.from + "\nto: " + options.to + "\n";
  if (!options.cc.empty()) {
    console += "\ncc: [" + options.cc + "]";
    log += "cc: " + options.cc + "\n";
  }
  if (!options.bcc.empty()) {
    console += "\nbcc: [" + options.bcc + "]";
    log += "bcc: " + options.bcc + "\n";
  }
  if (!options.replyTo.empty()) {
    console += "\nReplyTo: [" + options.replyTo + "]";
    log += "ReplyTo: " + options.replyTo + "\n";
  }
  console += "\nSubject: [" + options.subject + "]\nSMTP: [" + options.server + "] Port: [" +
             options.port + "]\n";
  log +=
      "Subject: " + options.subject + "\nSMTP: " + options.server + " Port: " + options.port + "\n";
  addAttachmentLines(state, console, log);
  if (state.preview) {
    addPreviewLines(*state.preview, console, log);
  } else {
    const char* result = state.submissionResult == 0 ? "Mail sent successfully with return code 0\n"
                                                     : "Mail sent failure\n";
    console += result;
    log += result;
  }
  log += "\n-------------------- " + time.timeStamp + " quillet finished --------------------\n";
  log += "\n";
}

// The whole record in one append: records of runs that share the file never interleave, and no
// record is cut short however long its lists are. A log that cannot be written is left out in
// silence; the console report is the run's account either way. The log is a text file with the
// platform's line ends.
void appendRecord(const std::string& log, const ReportTime& time, FileSystem& fileSystem) {
  std::string error;
  fileSystem.appendToFile(time.logFileName, withLineEnds(log, platformLineEnd()), &error);
}

}  // namespace

void writeRunReport(const RunState& state, FileSystem& fileSystem, Clock& clock,
                    std::ostream& out) {
  ReportTime time = makeReportTime(clock.now());
  std::string console;
  std::string log;
  composeReport(state, time, console, log);
  out << console;
  out.flush();
  appendRecord(log, time, fileSystem);
}

void appendLogRecord(const RunState& state, FileSystem& fileSystem, Clock& clock) {
  ReportTime time = makeReportTime(clock.now());
  std::string console;
  std::string log;
  composeReport(state, time, console, log);
  appendRecord(log, time, fileSystem);
}

}  // namespace quillet
