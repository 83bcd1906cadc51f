// Where the outbox is and how long it keeps a message: QUILLET_OUTBOX and QUILLET_OUTBOX_DAYS.
// Without QUILLET_OUTBOX a run behaves exactly as it did before there was an outbox.
#pragma once

#include <optional>
#include <string>

namespace quillet {

struct OutboxSettings {
  std::string directory;  // empty: no outbox
  int days = 5;           // a message not sent within this many days goes to failed/
};

// The settings from the two variables' values (nullopt: not set). An empty QUILLET_OUTBOX is no
// outbox. QUILLET_OUTBOX_DAYS must be a whole number of days from 1 to 3650; any other value keeps
// 5 and sets `warning` to one line saying so.
OutboxSettings outboxSettingsFrom(const std::optional<std::string>& directory,
                                  const std::optional<std::string>& days, std::string* warning);

// The same from this process's environment.
OutboxSettings outboxSettingsFromEnvironment(std::string* warning);

}  // namespace quillet
