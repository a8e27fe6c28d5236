#pragma once
// A system library opened by its soname the first time it is needed instead
// of linked, so that programs which never use it do not load it, and all it
// pulls in, at start-up.
//
// RuntimeLibrary(soname) opens it, searched the way the dynamic linker
// searches, and never closes it: the functions taken from it stay in use for
// the life of the process. bind(name, slot) sets a function pointer typed
// from the library's own header. problem() is empty when the library opened
// and every name bound was found, else the first thing that went wrong,
// for the caller's error message.
//
// open_runtime_library<Api>(soname, bind_all) opens the library, fills an
// Api (a struct of function pointers) through bind_all(library, api) and
// gives it with the problem; callers keep it in a function-local static so
// the library is opened once, on first use.
//
// own_object_folder() is the folder of the program or shared library this
// code was linked into (empty when that cannot be told): where this build's
// own modules and data are installed beside it.
//
// open_own_module(file, fallback, entry, what, accept) opens one of this
// build's own modules (code kept out of the library so that what it links
// loads only when asked for): `file` beside own_object_folder(), then the
// build tree's `fallback` path when given. The first that opens and whose C
// function `entry` returns a table accept() takes is kept open for the life
// of the process (its functions are handed out). Else no table, and the
// reasons each candidate failed, each led by "; " (empty when none exists),
// "<file> is not this build's <what>" for a table of another build.
#include <filesystem>
#include <functional>
#include <string>
#include <utility>

namespace kinemora {

class RuntimeLibrary {
 public:
  explicit RuntimeLibrary(std::string soname);

  template <class F>
  void bind(const char* name, F& slot) {
    if (void* found = symbol(name)) slot = reinterpret_cast<F>(found);
  }
  const std::string& problem() const { return problem_; }

 private:
  void* symbol(const char* name);

  std::string soname_;
  void* handle_ = nullptr;
  std::string problem_;
};

template <class Api, class BindAll>
std::pair<Api, std::string> open_runtime_library(const char* soname, const BindAll& bind_all) {
  RuntimeLibrary library(soname);
  Api api;
  bind_all(library, api);
  return {api, library.problem()};
}

std::filesystem::path own_object_folder();

template <class Api>
struct OwnModule {
  const Api* api = nullptr;
  void* handle = nullptr;
  std::string reasons;
};

namespace detail {
OwnModule<void> open_own_module(const char* file, const char* fallback, const char* entry, const std::string& what,
                                const std::function<bool(const void*)>& accept);
}

template <class Api>
OwnModule<Api> open_own_module(const char* file, const char* fallback, const char* entry, const std::string& what,
                               bool (*accept)(const Api&)) {
  auto found = detail::open_own_module(file, fallback, entry, what,
                                       [accept](const void* table) { return accept(*static_cast<const Api*>(table)); });
  return {static_cast<const Api*>(found.api), found.handle, std::move(found.reasons)};
}

}  // namespace kinemora
