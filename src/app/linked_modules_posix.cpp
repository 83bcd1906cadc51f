#include "app/linked_modules.h"

namespace quillet {

void provideLinkedInModules() {}

}  // namespace quillet
