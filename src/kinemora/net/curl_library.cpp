/*
 * Binds every CurlLibrary function by its C name on the first call and hands the same table to
 * later callers.
 */
#include "kinemora/net/curl_library.hpp"

#include "kinemora/runtime_library.hpp"

namespace kinemora::net {

const CurlLibrary& curl_library() {
  // A function-local static is initialised once even when threads race here, and a failure text it
  // holds stays for the process, so later calls do not try again.
  static const auto opened = open_runtime_library<CurlLibrary>(kCurlSoname, [](RuntimeLibrary& lib, CurlLibrary& a) {
    lib.bind("curl_global_init", a.global_init);
    lib.bind("curl_easy_init", a.easy_init);
    lib.bind("curl_easy_setopt", a.easy_setopt);
    lib.bind("curl_easy_perform", a.easy_perform);
    lib.bind("curl_easy_getinfo", a.easy_getinfo);
    lib.bind("curl_easy_cleanup", a.easy_cleanup);
    lib.bind("curl_easy_strerror", a.easy_strerror);
    lib.bind("curl_slist_append", a.slist_append);
    lib.bind("curl_slist_free_all", a.slist_free_all);
    lib.bind("curl_url", a.url);
    lib.bind("curl_url_cleanup", a.url_cleanup);
    lib.bind("curl_url_get", a.url_get);
    lib.bind("curl_url_set", a.url_set);
    lib.bind("curl_free", a.free);
  });
  // A non-empty second member means the table must not be used.
  if (!opened.second.empty())
    throw CurlMissingError("HTTP and URL handling need libcurl: " + opened.second +
                           "; install the Debian package libcurl4");
  return opened.first;
}

}  // namespace kinemora::net
