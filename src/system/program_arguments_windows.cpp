#include "system/program_arguments.h"

#include <windows.h>
// shellapi.h needs windows.h first.
#include <shellapi.h>

#include "system/wide_text.h"

namespace quillet {

std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr || count != argc) {
    // The splitting rules disagree with the C runtime's about this command line; argv is at least
    // what the runtime understood.
    if (wide != nullptr)
      LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    args.push_back(narrowedText(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace quillet
