/*
 * Maps a request path to a regular file below one folder and answers with its bytes or with 304.
 * The file's details and its body are taken through the same descriptor, so they describe one
 * opened file even if the name is replaced meanwhile. The caching headers are set before
 * If-None-Match is compared, so a 304 carries them too, and the body is read only when no tag
 * matches.
 */
#include "kinemora/web/static_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <map>
#include <string>

#include "kinemora/safe_path.hpp"
#include "kinemora/text.hpp"

namespace kinemora::web {
namespace {

const char* media_type(const std::filesystem::path& file) {
  static const std::map<std::string, const char*> types = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},    {".json", "application/json"},
      {".svg", "image/svg+xml"},              {".png", "image/png"},
      {".jpg", "image/jpeg"},                 {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},                  {".ico", "image/x-icon"},
      {".webp", "image/webp"},                {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},  {".map", "application/json"},
      {".woff", "font/woff"},                 {".woff2", "font/woff2"},
      {".glb", "model/gltf-binary"},          {".gltf", "model/gltf+json"},
      {".stl", "model/stl"},                  {".obj", "text/plain; charset=utf-8"}};
  // The key is the last extension in lower case: "Logo.PNG" finds ".png" and "app.js.map" finds
  // ".map".
  const auto it = types.find(ascii_lower(file.extension().string()));
  return it == types.end() ? "application/octet-stream" : it->second;
}

// An open regular file under the folder, or none.
struct Opened {
  UniqueFd fd;
  struct stat info {};
  std::string relative;
};

std::optional<Opened> open_file(const std::filesystem::path& folder, const std::string& relative) {
  Opened o;
  try {
    // A standard exception from the open becomes an empty result, so a missing file and a refused
    // path look alike to the caller.
    o.fd = open_under(folder, relative, O_RDONLY);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (::fstat(o.fd.get(), &o.info) != 0) return std::nullopt;
  o.relative = relative;
  return o;
}

bool read_all(int fd, std::size_t size, std::string& out) {
  out.resize(size);
  std::size_t done = 0;
  // One read may deliver fewer bytes than asked, so the loop goes on from what is done. End of
  // file before `size` is a failure, as when the file shrinks after fstat; a size of 0 succeeds
  // without reading.
  while (done < size) {
    const ssize_t n = ::read(fd, out.data() + done, size - done);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

bool serve_static_file(const std::filesystem::path& folder, const httplib::Request& request,
                       httplib::Response& response) {
  std::string relative = request.path;
  while (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  // C path functions stop at a zero byte and would see a shorter name than the one checked here.
  if (relative.find('\0') != std::string::npos) return false;
  std::optional<Opened> file;
  if (relative.empty() || relative.back() == '/') {
    file = open_file(folder, relative + "index.html");
  } else {
    file = open_file(folder, relative);
    if (file && S_ISDIR(file->info.st_mode)) file = open_file(folder, relative + "/index.html");
  }
  if (!file || !S_ISREG(file->info.st_mode)) return false;

  char tag[64];
  // Two 64-bit values take at most 16 hex digits each, so with dash, quotes and terminator the tag
  // fits. Size 4096 modified one second after the epoch gives "1000-3b9aca00".
  std::snprintf(tag, sizeof tag, "\"%llx-%llx\"", static_cast<unsigned long long>(file->info.st_size),
                static_cast<unsigned long long>(file->info.st_mtim.tv_sec) * 1000000000ull +
                    static_cast<unsigned long long>(file->info.st_mtim.tv_nsec));
  response.set_header("ETag", tag);
  response.set_header("Cache-Control", kNoCacheHeader);
  const std::string wanted = request.get_header_value("If-None-Match");
  if (!wanted.empty()) {
    // A list of tags, each possibly weak ("W/"), or "*".
    for (std::size_t at = 0; at <= wanted.size();) {
      // Without a further comma the end of the text is taken; `at` then lies past the size and the
      // loop ends.
      const std::size_t comma = std::min(wanted.find(',', at), wanted.size());
      std::string t = strip_ascii_whitespace(std::string_view(wanted).substr(at, comma - at));
      at = comma + 1;
      if (t.rfind("W/", 0) == 0) t.erase(0, 2);
      if (t == tag || t == "*") {
        response.status = 304;
        return true;
      }
    }
  }
  std::string body;
  if (!read_all(file->fd.get(), static_cast<std::size_t>(file->info.st_size), body)) return false;
  response.status = 200;
  // The type comes from the opened name, so "/" is typed by "index.html".
  response.set_content(std::move(body), media_type(file->relative));
  return true;
}

}  // namespace kinemora::web
