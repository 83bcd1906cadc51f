// What a run's options turn into before anything is sent: the server settings and the message.
#pragma once

#include "mime/message_composer.h"
#include "report/run_state.h"
#include "smtp/mail_transport.h"
#include "system/file_system.h"

namespace quillet {

struct SubmissionPlan {
  ServerSettings settings;
  MailMessage message;
};

// Prepares the send of `state`, rewriting the options the way the report then shows them:
//  - sender fallback: an empty options.userName takes options.from; then an empty options.from
//    takes options.userName as it now stands;
//  - attachment: a non-empty options.attachment is looked up (lookUpAttachment); found, it becomes
//    the absolute path it is attached from and state.attachmentSize its size; not found, it gets
//    " !!Not Foud!!" appended, state.attachmentFound is cleared, state.attachmentWarning says why,
//    and the message goes without it.
//    An empty name is no attachment and leaves the flag and the size alone.
// The message takes To, Cc, Bcc, Reply-To and Subject as given, and the body file's text as HTML
// when one was read (options.bodyFromFile), with the folder of the body file, whose pictures it
// may embed; else the -body text as plain text. Errors: none; the
// plan may describe a message that the composer or the server then refuses.
SubmissionPlan planSubmission(RunState& state, FileSystem& fileSystem);

}  // namespace quillet
