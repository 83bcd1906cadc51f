#include "system/loadable_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <vector>

namespace quillet {

std::string programDirectory() {
  std::vector<char> path(4096);
  ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
    return {};
  std::string text(path.data(), static_cast<std::size_t>(length));
  std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

void* loadModuleSymbol(const std::string& fileName, const char* symbol, std::string* error) {
  if (void* linkedIn = linkedInSymbol(symbol); linkedIn != nullptr)
    return linkedIn;
  std::string directory = programDirectory();
  if (directory.empty()) {
    *error = "cannot find the program's own directory to load " + fileName;
    return nullptr;
  }
  // The build tree keeps modules beside the program; an installation keeps them where the build
  // configuration says, relative to the program's own directory.
  std::string reason;
  bool reasonFromExistingFile = false;
  for (const std::string& candidate :
       {directory + "/" + fileName,
        directory + "/" + QUILLET_MODULE_DIR_FROM_PROGRAM + "/" + fileName}) {
    void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::string message = ::dlerror();
      // The reason worth showing is the one about a file that is there but cannot be loaded (a
      // missing library, say), not that the other place holds no such file.
      bool exists = ::access(candidate.c_str(), F_OK) == 0;
      if (reason.empty() || (exists && !reasonFromExistingFile)) {
        reason = message;
        reasonFromExistingFile = exists;
      }
      continue;
    }
    void* address = ::dlsym(handle, symbol);
    if (address == nullptr) {
      *error = "the module " + candidate + " has no entry point " + symbol;
      return nullptr;
    }
    return address;
  }
  *error = reason;
  return nullptr;
}

}  // namespace quillet
