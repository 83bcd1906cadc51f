// The symbols the mail-layer module exports for the submission and the -outbox run mode, by
// which the program (app/mail_module.h, app/outbox_module.h) reaches them once it has loaded the
// module.
#pragma once

#include "outbox/outbox_command.h"
#include "submission/submitter.h"

namespace quillet {

// The symbols' names, for dlsym.
inline constexpr const char* kMailModuleEntry = "quilletMailLayer";
inline constexpr const char* kOutboxEntry = "quilletOutbox";

}  // namespace quillet

// Returns the module's layer: owned by the module and valid until the process ends.
extern "C" quillet::Submitter* quilletMailLayer();

// Returns the -outbox run mode on the real machine: the SMTP client and the token store of the
// layer, the system clock, the working directory's log. Owned by the module, valid until the
// process ends.
extern "C" quillet::OutboxCommand* quilletOutbox();
