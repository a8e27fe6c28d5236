/*
 * Picks one source for the backend address and administrator credentials, then trades them for a
 * token. load_auth yields a BackendAuth whose address, email and password are what login takes;
 * login posts them as JSON and returns the token only once the answer also confirms administrator
 * rights. Nothing is cached between calls, so each load_auth sees the current environment and
 * file.
 */
#include "kinemora/corpus/flywheel_login.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>

#include "kinemora/dataset/logger.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/corpus/pull_flywheel.hpp"
#include "kinemora/net/http_client.hpp"

namespace kinemora::corpus {
namespace fs = std::filesystem;
namespace {

// Unset and set-but-empty variables both come back as "", so callers need only test empty().
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// A non-object, a missing key and a non-text value all give ""; load_auth relies on this after a
// failed parse, login when the token is absent.
std::string member(const Json& j, const char* key) {
  if (!j.is_object()) return "";
  const auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

fs::path auth_file_path() {
  const std::string xdg = env("XDG_CONFIG_HOME");
  if (!xdg.empty()) return fs::path(xdg) / "kinemora" / "flywheel_auth.json";
  std::string home = env("HOME");
  if (home.empty())
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  return fs::path(home) / ".config" / "kinemora" / "flywheel_auth.json";
}

BackendAuth load_auth() {
  BackendAuth auth;
  if (!env("KINEMORA_ADMIN_EMAIL").empty() || !env("KINEMORA_ADMIN_PASSWORD").empty()) {
    auth.source = "environment";
    auth.backend_url = env("KINEMORA_BACKEND_URL");
    auth.email = env("KINEMORA_ADMIN_EMAIL");
    auth.password = env("KINEMORA_ADMIN_PASSWORD");
  } else {
    const fs::path file = auth_file_path();
    struct stat st {};
    if (::lstat(file.c_str(), &st) == 0) {
      // lstat looks at a link itself, so a link fails the regular-file test. The mask 077 keeps
      // the group and other bits: mode 0640 leaves 040 and is refused, 0600 leaves 0 and passes.
      if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        throw AuthFileRefused("refused the credentials file " + file.string() +
                              ": it must be a regular file of yours that only you can read (chmod 600)");
      auth.source = file.string();
      Json j;
      try {
        // When reading or parsing throws, j stays null and the three members come out empty, while
        // source still names the file.
        j = parse_json(read_text_file(file));
      } catch (const std::exception&) {
      }
      auth.backend_url = member(j, "backend_url");
      auth.email = member(j, "email");
      auth.password = member(j, "password");
    }
  }
  if (auth.backend_url.empty()) auth.backend_url = kDefaultBackend;
  return auth;
}

std::string login(const std::string& backend_url, const std::string& email, const std::string& password,
                  double timeout) {
  net::HttpRequest request;
  request.method = "POST";
  request.url = backend_base(backend_url) + "/cloud/login";
  request.headers.emplace_back("Content-Type", "application/json");
  Json body = Json::object();
  body["email"] = email;
  body["password"] = password;
  request.body = dataset::jsonl_text(body);
  net::HttpOptions options;
  // 2.5 seconds becomes 2500 ms; zero, negative, NaN and infinite timeouts become 30000 ms, so the
  // cast never sees a non-finite value.
  const long ms = timeout > 0 && std::isfinite(timeout) ? static_cast<long>(timeout * 1000.0) : 30'000L;
  options.connect_timeout_ms = ms;
  options.timeout_ms = ms;
  options.max_response_bytes = std::size_t{1} << 20;
  net::HttpResponse response;
  try {
    response = net::http_exchange(request, options);
  } catch (const net::HttpError& e) {
    throw PullUnreachable(e.what(), e.timed_out());
  }
  if (response.status < 200 || response.status > 299)
    throw PullRefused(response.status, reason_phrase(response.status));
  Json answer;
  try {
    answer = parse_json(response.body);
  } catch (const std::exception&) {
    throw std::runtime_error("the login answer is not JSON");
  }
  const std::string token = member(answer, "token");
  if (token.empty()) throw std::runtime_error("login succeeded but no token in response");
  const auto admin = answer.is_object() ? answer.find("is_admin") : answer.end();
  // Only the JSON boolean true passes: the text "true" or the number 1 is refused like a missing
  // member.
  if (!answer.is_object() || admin == answer.end() || !admin->is_boolean() || !admin->get<bool>())
    throw std::runtime_error(email + " is not an admin on this backend (check ADMIN_EMAILS) \u2014 export will 403");
  return token;
}

}  // namespace kinemora::corpus
