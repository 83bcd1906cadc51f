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

// Loads the module on the first submit() or writePreview() and hands the work to it. When it
// cannot be loaded the run still goes through its usual steps: a send prints "Mail Sending .....",
// the submission result (or the preview) is a failure and the reason says which file could not
// be loaded and why.
class MailModuleSubmitter final : public Submitter {
 public:
  void submit(RunState& state, FileSystem& fileSystem, Clock& clock, std::ostream& out,
              std::ostream& warnings, std::string* failureReason) override;
  void writePreview(RunState& state, FileSystem& fileSystem, Clock& clock, WritableFile& message,
                    std::ostream& warnings, std::string* failureReason) override;

 private:
  // The module's layer, loaded on first use; null with `failureReason` set when it cannot be.
  Submitter* layer(std::string* failureReason);

  Submitter* layer_ = nullptr;
};

}  // namespace quillet
