#include "kinemora/runtime_library.hpp"

#include <dlfcn.h>

#include <utility>

namespace kinemora {

RuntimeLibrary::RuntimeLibrary(std::string soname) : soname_(std::move(soname)) {
  handle_ = ::dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = ::dlerror();
    problem_ = "cannot open " + soname_ + " (" + (why != nullptr ? why : "not found") + ")";
  }
}

void* RuntimeLibrary::symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  void* found = ::dlsym(handle_, name);
  if (found == nullptr && problem_.empty()) problem_ = soname_ + " has no " + name;
  return found;
}

}  // namespace kinemora
