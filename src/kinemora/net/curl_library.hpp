#pragma once
// libcurl, opened the first time an HTTP exchange or a URL needs it rather
// than when a program starts: libcurl and the TLS, Kerberos, LDAP and SSH
// libraries behind it are a third of what every command would otherwise load
// at start-up, and most runs (a conversion, an audit) never touch the network.
//
// curl_library() opens "libcurl.so.4" once (the soname the Debian package
// libcurl4 installs, searched the way the dynamic linker searches) and gives
// its functions, typed from <curl/curl.h>. When it cannot be opened, or lacks
// one of them, every call throws CurlMissingError naming the package.
#include <curl/curl.h>

#include <stdexcept>
#include <string>

namespace kinemora::net {

class CurlMissingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CurlLibrary {
  decltype(&::curl_global_init) global_init = nullptr;
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
  decltype(&::curl_url) url = nullptr;
  decltype(&::curl_url_cleanup) url_cleanup = nullptr;
  decltype(&::curl_url_get) url_get = nullptr;
  decltype(&::curl_url_set) url_set = nullptr;
  decltype(&::curl_free) free = nullptr;
};

// The soname opened.
inline constexpr const char* kCurlSoname = "libcurl.so.4";

const CurlLibrary& curl_library();

}  // namespace kinemora::net
