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
  std::string directory = programDirectory();
  if (directory.empty()) {
    *error = "cannot find the program's own directory to load " + fileName;
    return nullptr;
  }
  std::string firstError;
  for (const std::string& candidate :
       {directory + "/" + fileName, directory + "/../lib/quillet/" + fileName}) {
    void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      if (firstError.empty())
        firstError = ::dlerror();
      continue;
    }
    void* address = ::dlsym(handle, symbol);
    if (address == nullptr) {
      *error = "the module " + candidate + " has no entry point " + symbol;
      return nullptr;
    }
    return address;
  }
  *error = firstError;
  return nullptr;
}

}  // namespace quillet
