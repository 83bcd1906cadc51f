#include "app/mail_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace quillet {
namespace {

// The directory of the running program, from the kernel rather than from argv[0], so that
// neither the name the program was started under nor the working directory can choose which
// code gets loaded.
std::string programDirectory() {
  std::vector<char> path(4096);
  ssize_t length = ::readlink("/proc/self/exe", path.data(), path.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= path.size())
    return {};
  std::string text(path.data(), static_cast<std::size_t>(length));
  std::size_t slash = text.rfind('/');
  return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

Submitter* loadMailLayer(std::string* error) {
  std::string directory = programDirectory();
  if (directory.empty()) {
    *error = "cannot find the program's own directory to load " + std::string(kMailModuleFileName);
    return nullptr;
  }
  std::string firstError;
  for (const std::string& candidate : {directory + "/" + kMailModuleFileName,
                                       directory + "/../lib/quillet/" + kMailModuleFileName}) {
    void* handle = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      if (firstError.empty())
        firstError = ::dlerror();
      continue;
    }
    auto entry = reinterpret_cast<Submitter* (*)()>(::dlsym(handle, kMailModuleEntry));
    if (entry == nullptr) {
      *error = "the mail layer " + candidate + " has no entry point";
      return nullptr;
    }
    // The module stays loaded until the process ends.
    return entry();
  }
  *error = "cannot load the mail layer: " + firstError;
  return nullptr;
}

}  // namespace

void MailModuleSubmitter::submit(RunState& state, FileSystem& fileSystem, Clock& clock,
                                 std::ostream& out, std::string* failureReason) {
  if (layer_ == nullptr) {
    std::string error;
    layer_ = loadMailLayer(&error);
    if (layer_ == nullptr) {
      out << "Mail Sending .....\n";
      state.submissionResult = 1;
      *failureReason = error;
      return;
    }
  }
  layer_->submit(state, fileSystem, clock, out, failureReason);
}

}  // namespace quillet
