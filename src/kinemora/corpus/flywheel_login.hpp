#pragma once
// The unattended sync's side of the hosted backend: where its address and
// administrator credentials come from, and the login that trades them for a
// token for one run.
//
// load_auth(): one source gives the address and the credentials together, so
// a password is never sent to an address another source chose:
//  - the environment, when KINEMORA_ADMIN_EMAIL or KINEMORA_ADMIN_PASSWORD is
//    set (non-empty): those two and KINEMORA_BACKEND_URL;
//  - else the credentials file auth_file_path() (members backend_url, email,
//    password; missing, empty or null members count as absent). The file
//    must be a regular file (not a link) of this user that nobody else may
//    read or write (mode 0600): otherwise AuthFileRefused and nothing is
//    read. A file that cannot be read or is not a JSON object counts as
//    empty.
// The address falls back to kDefaultBackend; email and password to "".
//
// login(): POST <base>/cloud/login with Content-Type application/json and
// {"email": ..., "password": ...}; the base must be https or http to the
// loopback (backend_base). Redirects are never followed, so the password
// only reaches the address it was given for: a 3xx is a refusal like every
// status outside 2xx (PullRefused with code and reason phrase). A transport
// failure is PullUnreachable. A success answer without a "token" throws
// std::runtime_error "login succeeded but no token in response"; one whose
// "is_admin" is not true "<email> is not an admin on this backend (check
// ADMIN_EMAILS) — export will 403". The password and the token are never in
// a message.
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kinemora::corpus {

inline constexpr const char* kDefaultBackend = "https://kinemora.example.org";
inline constexpr double kLoginTimeout = 30.0;

class AuthFileRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BackendAuth {
  std::string backend_url;
  std::string email;
  std::string password;
  std::string source;  // "environment", the file's path, or "" when none
};

// $XDG_CONFIG_HOME/kinemora/flywheel_auth.json, else
// ~/.config/kinemora/flywheel_auth.json.
std::filesystem::path auth_file_path();

BackendAuth load_auth();

std::string login(const std::string& backend_url, const std::string& email, const std::string& password,
                  double timeout = kLoginTimeout);

}  // namespace kinemora::corpus
