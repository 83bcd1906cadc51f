#include "delivery/message_composer.h"

namespace quillet {

// Placeholder until the composer lands.
ComposedMessage composeMessage(const MailMessage&, FileSystem&, Clock&) {
  ComposedMessage composed;
  composed.error = "message composition not built yet";
  return composed;
}

}  // namespace quillet
