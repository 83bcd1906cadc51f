/*
 * Copies a run's options into the transport's settings field by field, turning the two switch
 * texts into booleans by exact comparison, without trimming or parsing.
 */
#include "submission/server_settings_mapping.h"

namespace quillet {

ServerSettings mapServerSettings(const MailOptions& options) {
  ServerSettings settings;
  settings.server = options.server;
  settings.port = options.port;
  settings.authenticate = options.auth == "1";
  settings.sendUsing = 2;
  settings.userName = options.userName;
  settings.senderAddress = options.from;
  settings.password = options.password;
  settings.useSsl = options.ssl != "0";
  return settings;
}

}  // namespace quillet
