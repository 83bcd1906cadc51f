#include "submission/submission_plan.h"

#include <string>

#include "submission/attachment_lookup.h"
#include "submission/server_settings_mapping.h"

namespace quillet {
namespace {

// Each sender field stands in for the other when it is empty; the report shows the result, so
// both changes stay in the options.
void applySenderFallback(MailOptions& options) {
  if (options.userName.empty())
    options.userName = options.from;
  if (options.from.empty())
    options.from = options.userName;
}

void resolveAttachment(RunState& state, FileSystem& fileSystem) {
  std::string& attachment = state.options.attachment;
  if (attachment.empty())
    return;
  AttachmentLookup lookup = lookUpAttachment(attachment, fileSystem);
  if (!lookup.found) {
    state.attachmentWarning = "Warning: attachment [" + attachment +
                              "] not found: " + lookup.problem + "; the message has no attachment";
    attachment += " !!Not Foud!!";
    state.attachmentFound = false;
    return;
  }
  attachment = lookup.path;
  state.attachmentSize = lookup.size;
}

MailMessage describeMessage(const RunState& state) {
  const MailOptions& options = state.options;
  MailMessage message;
  message.from = options.from;
  message.to = options.to;
  message.cc = options.cc;
  message.bcc = options.bcc;
  message.replyTo = options.replyTo;
  message.subject = options.subject;
  // A body file, whichever of -textbody and -htmlbody named it, replaces the -body text.
  if (options.bodyFromFile) {
    message.body = options.bodyFileText;
    message.bodyFromFile = true;
    message.bodyFolder = folderOfPath(options.bodyFile);
  } else {
    message.body = options.bodyText;
  }
  if (!options.attachment.empty() && state.attachmentFound)
    message.attachmentPath = options.attachment;
  return message;
}

}  // namespace

SubmissionPlan planSubmission(RunState& state, FileSystem& fileSystem) {
  applySenderFallback(state.options);
  resolveAttachment(state, fileSystem);
  return {mapServerSettings(state.options), describeMessage(state)};
}

}  // namespace quillet
