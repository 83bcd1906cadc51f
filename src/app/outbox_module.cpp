#include "app/outbox_module.h"

#include "app/mail_module.h"
#include "system/loadable_module.h"

namespace quillet {

OutboxStatus OutboxModule::run(std::span<const std::string> args, std::ostream& out,
                               std::ostream& err) {
  std::string error;
  void* entry = loadModuleSymbol(kMailModuleFileName, kOutboxEntry, &error);
  if (entry == nullptr) {
    err << "quillet -outbox: cannot load the mail layer: " << error << '\n';
    return OutboxStatus::unusable;
  }
  return reinterpret_cast<OutboxCommand* (*)()>(entry)()->run(args, out, err);
}

}  // namespace quillet
