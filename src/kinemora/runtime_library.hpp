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

}  // namespace kinemora
