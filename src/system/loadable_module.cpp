#include "system/loadable_module.h"

#include <cstring>
#include <vector>

namespace quillet {
namespace {

struct LinkedInSymbol {
  const char* name;
  void* address;
};

std::vector<LinkedInSymbol>& linkedInSymbols() {
  static std::vector<LinkedInSymbol> symbols;
  return symbols;
}

}  // namespace

void provideLinkedInSymbol(const char* symbol, void* address) {
  linkedInSymbols().push_back({symbol, address});
}

void* linkedInSymbol(const char* symbol) {
  for (const LinkedInSymbol& linked : linkedInSymbols()) {
    if (std::strcmp(linked.name, symbol) == 0)
      return linked.address;
  }
  return nullptr;
}

}  // namespace quillet
