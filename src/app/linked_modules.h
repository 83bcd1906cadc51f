// The modules that a build links into the program instead of shipping as files.
#pragma once

namespace quillet {

// Makes the entry points of the linked-in modules known to loadModuleSymbol
// (system/loadable_module.h). On POSIX systems the modules are files of their own and nothing is
// linked in; the Windows program carries them all. Call once at the start of main.
void provideLinkedInModules();

}  // namespace quillet
