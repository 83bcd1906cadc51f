// The mail layer as a module loaded at the moment a run sends. Only sending needs OpenSSL and
// libxml2; keeping them out of the program itself lets the usage screen and -encrypt start as
// fast as a program without them.
#pragma once

#include <string>

#include "submission/mail_layer_entry.h"
#include "submission/submitter.h"

namespace quillet {

// The name of the module file, looked for beside the program and in ../lib/quillet.
inline constexpr const char* kMailModuleFileName = "quillet-mail.so";

// Loads the module on the first submit() and hands the send to it. When it cannot be loaded the
// run still goes through its usual steps: "Mail Sending .....\n" is printed, the submission result
// is a failure and the reason says which file could not be loaded and why.
class MailModuleSubmitter final : public Submitter {
 public:
  void submit(RunState& state, FileSystem& fileSystem, Clock& clock, std::ostream& out,
              std::string* failureReason) override;

 private:
  Submitter* layer_ = nullptr;
};

}  // namespace quillet
