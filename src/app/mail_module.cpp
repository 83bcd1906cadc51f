#include "app/mail_module.h"

#include "system/loadable_module.h"

namespace quillet {

Submitter* MailModuleSubmitter::layer(std::string* failureReason) {
  if (layer_ == nullptr) {
    std::string error;
    void* entry = loadModuleSymbol(kMailModuleFileName, kMailModuleEntry, &error);
    if (entry == nullptr) {
      *failureReason = "cannot load the mail layer: " + error;
      return nullptr;
    }
    // The module stays loaded until the process ends, and so does the layer it returns.
    layer_ = reinterpret_cast<Submitter* (*)()>(entry)();
  }
  return layer_;
}

void MailModuleSubmitter::submit(RunState& state, FileSystem& fileSystem, Clock& clock,
                                 std::ostream& out, std::ostream& warnings,
                                 std::string* failureReason) {
  Submitter* loaded = layer(failureReason);
  if (loaded == nullptr) {
    out << "Mail Sending .....\n";
    state.submissionResult = 1;
    state.failureKind = FailureKind::local;
    return;
  }
  loaded->submit(state, fileSystem, clock, out, warnings, failureReason);
}

void MailModuleSubmitter::writePreview(RunState& state, FileSystem& fileSystem, Clock& clock,
                                       WritableFile& message, std::ostream& warnings,
                                       std::string* failureReason) {
  Submitter* loaded = layer(failureReason);
  if (loaded == nullptr) {
    state.preview.value().written = false;
    state.failureKind = FailureKind::local;
    return;
  }
  loaded->writePreview(state, fileSystem, clock, message, warnings, failureReason);
}

}  // namespace quillet
