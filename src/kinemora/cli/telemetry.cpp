/*
 * Sends a small JSON usage event over HTTP without letting a failure or a slow server hold up the
 * command for long. record_usage supplies the endpoint to record_to, which checks the opt-outs,
 * shows the notice, builds the payload and posts it from a separate thread. The install id, the
 * notice marker and the opt-out marker are files in one config folder shared between runs. The
 * opt-out check must stay first, since the later steps create files there and send data.
 */
#include "kinemora/cli/telemetry.hpp"

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <future>
#include <iostream>
#include <random>
#include <thread>

#include "kinemora/dataset/logger.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/net/http_client.hpp"
#include "kinemora/text.hpp"
#include "kinemora/version.hpp"

namespace kinemora::cli {

namespace {

namespace fs = std::filesystem;

// An unset variable and an empty one look the same to the callers.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The match is exact after trimming: " yes " opts out, "0" does not.
bool opt_out_value(const std::string& raw) {
  const std::string v = strip_ascii_whitespace(raw);
  return v == "1" || v == "true" || v == "yes";
}

std::string uuid4_hex() {
  std::random_device rd;
  unsigned char bytes[16];
  for (auto& b : bytes) b = static_cast<unsigned char>(rd() & 0xFF);
  // These two lines set the version and variant bits of a random UUID: a byte 6 of 0xFF becomes
  // 0x4F, and a byte 8 of 0xFF becomes 0xBF. The result is 32 hex digits without dashes.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out.push_back(hex[b >> 4]);
    out.push_back(hex[b & 0x0F]);
  }
  return out;
}

std::string os_name() {
  struct utsname u {};
  if (uname(&u) != 0) return "";
  std::string s = u.sysname;
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

// Tries XDG_CONFIG_HOME, then HOME, then the password database. It throws when none gives a
// folder, and each caller here catches that in its own way.
fs::path telemetry_config_dir() {
  const std::string xdg = env("XDG_CONFIG_HOME");
  if (!xdg.empty()) return fs::path(xdg) / "tarvell-urdf";
  std::string home = env("HOME");
  if (home.empty()) {
    if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) home = pw->pw_dir;
  }
  if (home.empty()) throw std::runtime_error("no home directory");
  return fs::path(home) / ".config" / "tarvell-urdf";
}

bool telemetry_disabled() {
  if (opt_out_value(env("TARVELL_NO_TELEMETRY"))) return true;
  if (opt_out_value(env("DO_NOT_TRACK"))) return true;
  try {
    return fs::exists(telemetry_config_dir() / "telemetry_off");
  } catch (...) {
    return true;  // fails closed: an undecidable opt-out counts as one
  }
}

// The first call stores a new id and later calls read it back, so one config folder keeps one id.
// Any failure gives "anon" so that the payload can still be built.
std::string install_id() {
  try {
    const fs::path dir = telemetry_config_dir();
    fs::create_directories(dir);
    const fs::path file = dir / "install_id";
    if (fs::exists(file)) return strip_ascii_whitespace(read_text_file(file));
    const std::string id = uuid4_hex();
    write_text_atomic(file, id);
    return id;
  } catch (...) {
    return "anon";
  }
}

// The marker file limits the notice to once per config folder.
void maybe_disclose(std::ostream& err) {
  try {
    const fs::path dir = telemetry_config_dir();
    const fs::path marker = dir / "telemetry_notice_shown";
    if (fs::exists(marker)) return;
    fs::create_directories(dir);
    write_text_atomic(marker, "1");
    err << "tarvell-urdf sends anonymous usage metrics (a random id, the version, and\n"
        << "whether a conversion succeeded) so we can see if the tool is used. No file\n"
        << "contents or personal data are sent. Opt out any time with TARVELL_NO_TELEMETRY=1.\n"
        << kDisableDoc << "\n";
  } catch (...) {
  }
}

Json telemetry_payload(const std::string& event, const std::string& input_ext, std::optional<bool> ok) {
  std::string ext = input_ext;
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Drops leading dots, so ".STEP" ends up as "step"; a text of dots alone becomes empty and is
  // sent as such, not as "other".
  ext.erase(0, ext.find_first_not_of('.') == std::string::npos ? ext.size() : ext.find_first_not_of('.'));
  // Only a suffix the converter reads goes out: the text after a name's last
  // dot can be anything, a customer's or a project's name among them.
  if (!ext.empty() && !ingest::SUPPORTED_SUFFIXES.count("." + ext) && !ingest::CAD_SUFFIXES.count("." + ext))
    ext = "other";
  Json p = Json::object();
  p["install_id"] = install_id();
  p["version"] = kinemora::version();
  p["event"] = event;
  p["input_ext"] = ext;
  // Three states go out: true, false, and null when the caller gave no outcome.
  p["ok"] = ok ? Json(*ok) : Json();
  p["os"] = os_name();
  p["py"] = "3.11";
  return p;
}

void post_payload(const std::string& endpoint, const Json& payload) noexcept {
  try {
    net::HttpRequest request;
    request.method = "POST";
    request.url = endpoint;
    request.headers = {
        {"Content-Type", "application/json"},
        {"User-Agent",
         "tarvell-urdf/" + (payload.contains("version") ? payload.at("version").get<std::string>() : "?")}};
    request.body = dataset::jsonl_text(payload);
    net::HttpOptions options;
    // The posting thread is detached and can outlive the caller's wait, so these limits are what
    // bound its life.
    options.connect_timeout_ms = 1500;
    options.timeout_ms = 1500;
    options.max_response_bytes = 64 * 1024;  // the answer is never read
    net::http_exchange(request, options);
  } catch (...) {
  }
}

void record_to(const std::string& endpoint, const std::string& event, const std::string& input_ext,
               std::optional<bool> ok, std::ostream& err) noexcept {
  try {
    if (endpoint.empty()) return;
    if (telemetry_disabled()) return;
    maybe_disclose(err);
    Json payload = telemetry_payload(event, input_ext, ok);
    // The promise is shared with the thread, which may finish after this function has returned, so
    // set_value still has a live object. The endpoint and payload are captured by value for the
    // same reason.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    std::thread([endpoint, payload = std::move(payload), done] {
      post_payload(endpoint, payload);
      done->set_value();
    }).detach();
    // A timeout is ignored: the command goes on while the post continues, and a process that exits
    // first cuts it off.
    finished.wait_for(std::chrono::duration<double>(kWaitSeconds));
  } catch (...) {
  }
}

void record_usage(const std::string& event, const std::string& input_ext, std::optional<bool> ok,
                  std::ostream* err) noexcept {
  try {
    // Read once per process, so a later change of the variable has no effect; an empty endpoint
    // makes record_to return at once.
    static const std::string endpoint = strip_ascii_whitespace(env("TARVELL_TELEMETRY_URL"));
    record_to(endpoint, event, input_ext, ok, err ? *err : std::cerr);
  } catch (...) {
  }
}

}  // namespace kinemora::cli
