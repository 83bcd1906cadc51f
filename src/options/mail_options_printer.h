// Test support: a MailOptions shown as the fields that differ from a fresh record, so that a test
// states exactly what a parse must set and a stray field fails it.
#pragma once

#include <map>
#include <string>

#include "options/mail_options.h"

namespace quillet {

using OptionValues = std::map<std::string, std::string>;

inline OptionValues changedFields(const MailOptions& options) {
  const MailOptions fresh;
  OptionValues changed;
  auto text = [&](const char* name, const std::string& value, const std::string& initial) {
    if (value != initial)
      changed[name] = value;
  };
  auto flag = [&](const char* name, bool value) {
    if (value)
      changed[name] = "true";
  };
  text("server", options.server, fresh.server);
  text("port", options.port, fresh.port);
  text("userName", options.userName, fresh.userName);
  text("password", options.password, fresh.password);
  text("from", options.from, fresh.from);
  text("to", options.to, fresh.to);
  text("cc", options.cc, fresh.cc);
  text("bcc", options.bcc, fresh.bcc);
  text("replyTo", options.replyTo, fresh.replyTo);
  text("subject", options.subject, fresh.subject);
  text("bodyText", options.bodyText, fresh.bodyText);
  text("bodyFile", options.bodyFile, fresh.bodyFile);
  text("bodyFileText", options.bodyFileText, fresh.bodyFileText);
  text("attachment", options.attachment, fresh.attachment);
  text("auth", options.auth, fresh.auth);
  text("ssl", options.ssl, fresh.ssl);
  text("inputFile", options.inputFile, fresh.inputFile);
  flag("bodyFromFile", options.bodyFromFile);
  flag("attachmentGiven", options.attachmentGiven);
  flag("inputFileGiven", options.inputFileGiven);
  return changed;
}

}  // namespace quillet
