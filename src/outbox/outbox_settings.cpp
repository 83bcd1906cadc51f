#include "outbox/outbox_settings.h"

#include <charconv>

#include "system/environment.h"
#include "system/line_end.h"

namespace quillet {

OutboxSettings outboxSettingsFrom(const std::optional<std::string>& directory,
                                  const std::optional<std::string>& days, std::string* warning) {
  OutboxSettings settings;
  if (directory)
    settings.directory = *directory;
  if (days) {
    int value = 0;
    const char* end = days->data() + days->size();
    auto [stop, error] = std::from_chars(days->data(), end, value);
    if (error == std::errc() && stop == end && value >= 1 && value <= 3650) {
      settings.days = value;
    } else {
      *warning = "Warning: QUILLET_OUTBOX_DAYS=" + foldedToOneLine(*days) +
                 " is not a number of days from 1 to 3650; the outbox keeps messages for " +
                 std::to_string(settings.days) + " days";
    }
  }
  return settings;
}

OutboxSettings outboxSettingsFromEnvironment(std::string* warning) {
  return outboxSettingsFrom(environmentValue("QUILLET_OUTBOX"),
                            environmentValue("QUILLET_OUTBOX_DAYS"), warning);
}

}  // namespace quillet
