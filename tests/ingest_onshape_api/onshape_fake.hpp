#pragma once
// A loopback stand-in for the Onshape REST API that checks the
// authentication of every request it receives before answering, with its own
// HMAC-SHA256 and Base64 straight from OpenSSL (not the library's helpers).
// A request that fails the check gets 401 and its problem is recorded.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/loopback_server.hpp"

namespace kinemora::testing {

struct OnshapeCreds {
  std::string access_key;
  std::string secret_key;
  std::string bearer;  // when set, requests must carry this token instead
};

struct CheckedRequest {
  SeenRequest request;
  std::string problem;  // empty when the authentication checked out
  std::string signed_text;
};

class OnshapeFake {
 public:
  using Route = std::function<void(const SeenRequest&, httplib::Response&)>;

  explicit OnshapeFake(OnshapeCreds creds)
      : creds_(std::move(creds)), server_([this](const SeenRequest& req, httplib::Response& res) {
          handle(req, res);
        }) {}

  std::string base_url() const { return server_.base_url(); }
  int port() const { return server_.port(); }

  // Answers requests for exactly this raw path.
  void on(const std::string& path, Route route) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::move(route);
  }
  // Answers every path without a route of its own.
  void otherwise(Route route) {
    std::lock_guard<std::mutex> lock(mutex_);
    fallback_ = std::move(route);
  }
  // A JSON (or other) body with status 200 for this path.
  void json(const std::string& path, const std::string& body) {
    on(path, [body](const SeenRequest&, httplib::Response& res) { res.set_content(body, "application/json"); });
  }

  std::vector<CheckedRequest> checked() {
    std::lock_guard<std::mutex> lock(mutex_);
    return checked_;
  }
  int count(const std::string& path) {
    int n = 0;
    for (const auto& c : checked()) n += c.request.path == path;
    return n;
  }

 private:
  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  static std::string hmac_b64(const std::string& key, const std::string& text) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), mac, &len);
    unsigned char out[4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(out, mac, static_cast<int>(len));
    return std::string(reinterpret_cast<char*>(out), static_cast<std::size_t>(n));
  }
  static bool date_is_recent(const std::string& date) {
    std::tm t{};
    const char* end = strptime(date.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &t);
    if (end == nullptr || *end != '\0') return false;
    const double skew = std::difftime(std::time(nullptr), timegm(&t));
    return skew > -300 && skew < 300;
  }

  std::string problem_of(const SeenRequest& req, std::string& signed_text) const {
    const std::string auth = req.header("Authorization");
    if (!creds_.bearer.empty()) {
      if (auth != "Bearer " + creds_.bearer) return "bearer token mismatch";
      if (req.has_header("On-Nonce")) return "nonce sent in bearer mode";
      return "";
    }
    const std::string prefix = "On " + creds_.access_key + ":HmacSHA256:";
    if (auth.rfind(prefix, 0) != 0) return "no API-key authorization";
    const std::string nonce = req.header("On-Nonce");
    if (nonce.size() != 25 || nonce.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") !=
                                  std::string::npos) {
      return "bad nonce";
    }
    const std::string date = req.header("Date");
    if (!date_is_recent(date)) return "bad date";
    signed_text = lower(req.method + "\n" + nonce + "\n" + date + "\n" + req.header("Content-Type") + "\n" +
                        req.path + "\n" + req.query + "\n");
    if (auth.substr(prefix.size()) != hmac_b64(creds_.secret_key, signed_text)) return "signature mismatch";
    return "";
  }

  void handle(const SeenRequest& req, httplib::Response& res) {
    CheckedRequest c{req, "", ""};
    c.problem = problem_of(req, c.signed_text);
    Route route;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      checked_.push_back(c);
      if (auto it = routes_.find(req.path); it != routes_.end()) route = it->second;
      else route = fallback_;
    }
    if (!c.problem.empty()) {
      res.status = 401;
      res.set_content("{\"message\": \"" + c.problem + "\"}", "application/json");
    } else if (route) {
      route(req, res);
    } else {
      res.status = 404;
      res.set_content("{\"message\": \"no such resource\"}", "application/json");
    }
  }

  OnshapeCreds creds_;
  std::mutex mutex_;
  std::map<std::string, Route> routes_;
  Route fallback_;
  std::vector<CheckedRequest> checked_;
  LoopbackServer server_;  // last: stops before the routes it reads go away
};

}  // namespace kinemora::testing
