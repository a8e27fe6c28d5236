/*
 * Wraps dlopen and dlsym and turns a failed load into text for the caller. One path opens a
 * library by soname and looks up symbols in it; the other tries module files in turn and asks each
 * for its table through an entry function. RTLD_NOW makes an unresolved function fail the open and
 * not a later call, and RTLD_LOCAL keeps the symbols out of later lookups by other libraries.
 */
#include "kinemora/runtime_library.hpp"

#include <dlfcn.h>

#include <utility>
#include <vector>

namespace kinemora {

RuntimeLibrary::RuntimeLibrary(std::string soname) : soname_(std::move(soname)) {
  handle_ = ::dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    // Read once into a variable, because dlerror clears its message when called.
    const char* why = ::dlerror();
    problem_ = "cannot open " + soname_ + " (" + (why != nullptr ? why : "not found") + ")";
  }
}

void* RuntimeLibrary::symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  void* found = ::dlsym(handle_, name);
  // Keeps the first missing name; later ones do not overwrite it.
  if (found == nullptr && problem_.empty()) problem_ = soname_ + " has no " + name;
  return found;
}

std::filesystem::path own_object_folder() {
  Dl_info info{};
  if (::dladdr(reinterpret_cast<const void*>(&own_object_folder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code ec;
  // Resolves symbolic links, so the folder is that of the real file.
  const auto file = std::filesystem::canonical(info.dli_fname, ec);
  return ec ? std::filesystem::path() : file.parent_path();
}

namespace detail {

OwnModule<void> open_own_module(const char* file, const char* fallback, const char* entry, const std::string& what,
                                const std::function<bool(const void*)>& accept) {
  std::vector<std::filesystem::path> candidates;
  if (const auto here = own_object_folder(); !here.empty()) candidates.push_back(here / file);
  if (fallback != nullptr) candidates.emplace_back(fallback);
  OwnModule<void> out;
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // A candidate that does not exist is skipped without adding a reason.
    if (!std::filesystem::is_regular_file(candidate, ec)) continue;
    void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
      const char* why = ::dlerror();
      out.reasons += std::string("; ") + (why ? why : candidate.string());
      continue;
    }
    using Entry = const void* (*)();
    const auto get = reinterpret_cast<Entry>(::dlsym(module, entry));
    const void* table = get ? get() : nullptr;
    if (table != nullptr && accept(table)) {
      out.api = table;
      out.handle = module;
      return out;
    }
    out.reasons += "; " + candidate.string() + " is not this build's " + what;
  }
  return out;
}

}  // namespace detail

}  // namespace kinemora
