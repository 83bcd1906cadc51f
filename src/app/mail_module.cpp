#include "app/mail_module.h"

#include "system/loadable_module.h"

namespace quillet {

void MailModuleSubmitter::submit(RunState& state, FileSystem& fileSystem, Clock& clock,
                                 std::ostream& out, std::string* failureReason) {
  if (layer_ == nullptr) {
    std::string error;
    void* entry = loadModuleSymbol(kMailModuleFileName, kMailModuleEntry, &error);
    if (entry == nullptr) {
      out << "Mail Sending .....\n";
      state.submissionResult = 1;
      *failureReason = "cannot load the mail layer: " + error;
      return;
    }
    // The module stays loaded until the process ends, and so does the layer it returns.
    layer_ = reinterpret_cast<Submitter* (*)()>(entry)();
  }
  layer_->submit(state, fileSystem, clock, out, failureReason);
}

}  // namespace quillet
