// The one symbol the mail-layer module exports, by which the program (app/mail_module.h) reaches
// the submission once it has loaded the module.
#pragma once

#include "submission/submitter.h"

namespace quillet {

// The symbol's name, for dlsym.
inline constexpr const char* kMailModuleEntry = "quilletMailLayer";

}  // namespace quillet

// Returns the module's layer: owned by the module and valid until the process ends.
extern "C" quillet::Submitter* quilletMailLayer();
