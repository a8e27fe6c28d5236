#include "kinemora/net/curl_library.hpp"

#include <dlfcn.h>

#include <mutex>

namespace kinemora::net {

namespace {

struct Opened {
  CurlLibrary api;
  std::string problem;  // empty when every function was found
};

template <class F>
bool bind(void* handle, const char* name, F& slot, std::string& problem) {
  void* symbol = ::dlsym(handle, name);
  if (symbol == nullptr) {
    if (problem.empty()) problem = std::string(kCurlSoname) + " has no " + name;
    return false;
  }
  slot = reinterpret_cast<F>(symbol);
  return true;
}

Opened open_curl() {
  Opened out;
  // Never closed: the functions stay in use for the life of the process.
  void* handle = ::dlopen(kCurlSoname, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    out.problem = std::string("cannot open ") + kCurlSoname + " (" + (why != nullptr ? why : "not found") + ")";
    return out;
  }
  CurlLibrary& a = out.api;
  std::string& p = out.problem;
  bind(handle, "curl_global_init", a.global_init, p);
  bind(handle, "curl_easy_init", a.easy_init, p);
  bind(handle, "curl_easy_setopt", a.easy_setopt, p);
  bind(handle, "curl_easy_perform", a.easy_perform, p);
  bind(handle, "curl_easy_getinfo", a.easy_getinfo, p);
  bind(handle, "curl_easy_cleanup", a.easy_cleanup, p);
  bind(handle, "curl_easy_strerror", a.easy_strerror, p);
  bind(handle, "curl_slist_append", a.slist_append, p);
  bind(handle, "curl_slist_free_all", a.slist_free_all, p);
  bind(handle, "curl_url", a.url, p);
  bind(handle, "curl_url_cleanup", a.url_cleanup, p);
  bind(handle, "curl_url_get", a.url_get, p);
  bind(handle, "curl_url_set", a.url_set, p);
  bind(handle, "curl_free", a.free, p);
  return out;
}

}  // namespace

const CurlLibrary& curl_library() {
  static const Opened opened = open_curl();
  if (!opened.problem.empty())
    throw CurlMissingError("HTTP and URL handling need libcurl: " + opened.problem +
                           "; install the Debian package libcurl4");
  return opened.api;
}

}  // namespace kinemora::net
