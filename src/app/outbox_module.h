// The -outbox run mode, which lives in the mail-layer module (it sends with the SMTP client and
// signs in with the token store): loaded when such a run starts.
#pragma once

#include "outbox/outbox_command.h"

namespace quillet {

// Loads the module on run() and hands the run to it. When it cannot be loaded the run fails with
// one line on `err` that says which file could not be loaded and why.
class OutboxModule final : public OutboxCommand {
 public:
  OutboxStatus run(std::span<const std::string> args, std::ostream& out,
                   std::ostream& err) override;
};

}  // namespace quillet
