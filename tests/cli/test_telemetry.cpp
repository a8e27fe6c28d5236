// The usage event against a collector on the loopback interface.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <sstream>
#include <thread>

#include "kinemora/cli/telemetry.hpp"
#include "kinemora/fs.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::cli {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::ScopedEnv;
using kinemora::testing::TempDir;

// Accepts connections on 127.0.0.1 and keeps each request's text. A silent
// collector never answers; every socket is closed when it stops.
class Collector {
 public:
  // Binds to port 0, so the system picks a free port, and getsockname reads back which one. The
  // thread starts last, once fd_ and port_ are set. Since the socket already listens by then, a
  // client can connect before serve() first polls.
  explicit Collector(bool silent = false) : silent_(silent) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(fd_, 8);
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  // The order matters: the flag ends the loop, the join waits until serve() has closed the
  // accepted sockets, and only then may the listening socket go, since the thread polls it until
  // the end.
  ~Collector() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/event"; }
  // Returns a copy made under the lock, because the serving thread may still be appending.
  std::vector<std::string> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    std::vector<int> open;
    // Ends the thread after 20 seconds even if the flag is not set; the check runs between
    // connections, not inside one.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!stop_ && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd_, POLLIN, 0};
      // The 50 ms timeout brings an idle loop back to the stop flag, which keeps the destructor's
      // join short.
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      // Accepted sockets stay open until the loop ends. Closing one at once would show the client
      // of a silent collector an end of stream instead of leaving it to wait.
      open.push_back(c);
      std::string text;
      char buf[4096];
      while (true) {
        pollfd q{c, POLLIN, 0};
        // One second without data ends the request, and whatever arrived by then is still
        // recorded.
        if (::poll(&q, 1, 1000) <= 0) break;
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        text.append(buf, static_cast<std::size_t>(n));
        const auto head_end = text.find("\r\n\r\n");
        if (head_end == std::string::npos) continue;
        const auto cl = text.find("Content-Length: ");
        // The header name with its colon and space is 16 characters, so the number starts at cl +
        // 16, and stoul stops at the line end. With the blank line at offset 100 and a length of
        // 20, the request is complete at 124 bytes. Without the header the body counts as empty.
        const std::size_t body = cl == std::string::npos ? 0 : std::stoul(text.substr(cl + 16));
        if (text.size() >= head_end + 4 + body) break;
      }
      {
        // The request is stored before the reply goes out, so a caller that has received its
        // answer also finds the request in requests().
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(text);
      }
      if (!silent_) {
        // The answer is a server error on purpose: the tests that expect an empty error stream
        // thereby show that a refused event is not reported to the user.
        const std::string reply = "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n";
        ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    for (int c : open) ::close(c);
  }

  bool silent_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the test's thread sets it while the serving thread reads it.
  std::atomic<bool> stop_{false};
  // Started in the constructor's body, when the mutex and the list declared below already exist;
  // starting it in an initialiser here would let serve() run ahead of them.
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

class Telemetry : public ::testing::Test {
 protected:
  // Declared first because xdg_ builds its value from this path. Members are destroyed in reverse,
  // so the environment is restored before the folder object goes.
  TempDir dir_;
  // The cfg folder is only named here, not created, so a test can take its existence as a sign
  // that something was stored.
  ScopedEnv xdg_{"XDG_CONFIG_HOME", (dir_ / "cfg").string()};
  ScopedEnv no_{"TARVELL_NO_TELEMETRY", std::nullopt};
  ScopedEnv dnt_{"DO_NOT_TRACK", std::nullopt};
  fs::path config() const { return dir_ / "cfg" / "tarvell-urdf"; }
};

// Skips the four characters of the blank line that ends the head; the request must contain one.
std::string body_of(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

TEST_F(Telemetry, FirstEventDisclosesThenSendsTheSevenFieldsInOrder) {
  Collector collector;
  std::ostringstream err;
  // Both leading dots and the capitals disappear on the way: the body below carries "step".
  record_to(collector.url(), "convert", "..STEP", true, err);
  record_to(collector.url(), "convert", "", std::nullopt, err);
  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string& first = requests[0];
  EXPECT_EQ(first.rfind("POST /event HTTP/1.1\r\n", 0), 0u) << first;
  EXPECT_NE(first.find("\r\nContent-Type: application/json\r\n"), std::string::npos);
  EXPECT_NE(first.find("\r\nUser-Agent: tarvell-urdf/0.1.0\r\n"), std::string::npos);
  const std::string id = read_text_file(config() / "install_id");
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(body_of(first), "{\"install_id\": \"" + id +
                                "\", \"version\": \"0.1.0\", \"event\": \"convert\", \"input_ext\": \"step\", \"ok\": "
                                "true, \"os\": \"linux\", \"py\": \"3.11\"}");
  // The second event carries the identifier stored by the first, not a new one.
  EXPECT_NE(body_of(requests[1]).find("\"install_id\": \"" + id + "\""), std::string::npos);
  EXPECT_NE(body_of(requests[1]).find("\"input_ext\": \"\", \"ok\": null"), std::string::npos);
  // The notice is printed once, after its marker was stored.
  EXPECT_EQ(read_text_file(config() / "telemetry_notice_shown"), "1");
  const std::string notice = err.str();
  EXPECT_EQ(notice.rfind("tarvell-urdf sends anonymous usage metrics", 0), 0u);
  // Searching from position 1 passes over the notice found at 0, so a hit would be a second
  // printing.
  EXPECT_EQ(notice.find("tarvell-urdf sends", 1), std::string::npos);
}

TEST_F(Telemetry, OnlyAKnownInputSuffixGoesOut) {
  const std::pair<const char*, const char*> cases[] = {
      {".STEP", "step"}, {"igs", "igs"},   {".glb", "glb"},     {".3mf", "3mf"},
      {"", ""},          {".sldprt", "other"}, {"customer-acme_secret project", "other"},
      {".stl.bak", "other"}, {"urdf", "other"},
  };
  // A missing dot is no reason for "other", as "igs" shows; "urdf" is replaced because it is not
  // among the known suffixes, and ".stl.bak" is not cut down to a known one.
  for (const auto& [given, sent] : cases)
    EXPECT_EQ(telemetry_payload("convert", given, true).at("input_ext"), sent) << given;
}

TEST_F(Telemetry, OptOutsAndMissingEndpointSendAndCreateNothing) {
  std::ostringstream err;
  record_to("", "convert", ".stl", true, err);
  EXPECT_FALSE(fs::exists(dir_ / "cfg"));

  struct Case {
    const char* var;
    const char* value;
    bool disabled;
  };
  // The two variables follow different rules: "TRUE" and "on" do not disable through the first,
  // blanks around "yes" are ignored, and "true" works for DO_NOT_TRACK.
  for (const Case& c : std::vector<Case>{{"TARVELL_NO_TELEMETRY", " yes ", true},
                                         {"TARVELL_NO_TELEMETRY", "1", true},
                                         {"TARVELL_NO_TELEMETRY", "TRUE", false},
                                         {"TARVELL_NO_TELEMETRY", "on", false},
                                         {"TARVELL_NO_TELEMETRY", "0", false},
                                         {"DO_NOT_TRACK", "1", true},
                                         {"DO_NOT_TRACK", "true", true}}) {
    // Restored at the end of each pass, so one case cannot disable telemetry for the next.
    ScopedEnv set(c.var, c.value);
    EXPECT_EQ(telemetry_disabled(), c.disabled) << c.var << "=" << c.value;
  }
  {
    ScopedEnv set("DO_NOT_TRACK", "1");
    Collector collector;
    record_to(collector.url(), "convert", ".stl", true, err);
    EXPECT_TRUE(collector.requests().empty());
    EXPECT_FALSE(fs::exists(dir_ / "cfg"));
  }
  // Both opt-out variables are unset again at this point, so only this entry can explain the
  // result.
  fs::create_directories(config() / "telemetry_off");  // even a directory opts out
  EXPECT_TRUE(telemetry_disabled());
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", "");
    ScopedEnv home("HOME", (dir_ / "home").string());
    EXPECT_EQ(telemetry_config_dir(), dir_ / "home" / ".config" / "tarvell-urdf");
    // Laid over the empty value set above: empty falls back to HOME, while a relative value is
    // used as it stands.
    ScopedEnv relative("XDG_CONFIG_HOME", "rel");
    EXPECT_EQ(telemetry_config_dir(), fs::path("rel") / "tarvell-urdf");
  }
  EXPECT_TRUE(err.str().empty());
}

TEST_F(Telemetry, UnwritableConfigSendsAnonWithoutNotice) {
  // A plain file in the folder's place makes creating anything below it fail, even for root, whom
  // permission bits would not stop.
  dir_.write("cfg", "a file where the folder should be");
  Collector collector;
  std::ostringstream err;
  record_to(collector.url(), "convert", ".obj", false, err);
  const auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(body_of(requests[0]).find("\"install_id\": \"anon\""), std::string::npos);
  EXPECT_NE(body_of(requests[0]).find("\"ok\": false"), std::string::npos);
  EXPECT_EQ(err.str(), "");
}

TEST_F(Telemetry, StoredIdentifierIsSentTrimmed) {
  dir_.write("cfg/tarvell-urdf/install_id", "  abc123 \n");
  // With the marker already present no notice is due, hence the empty error stream below.
  dir_.write("cfg/tarvell-urdf/telemetry_notice_shown", "1");
  Collector collector;
  std::ostringstream err;
  record_to(collector.url(), "convert", "", true, err);
  ASSERT_EQ(collector.requests().size(), 1u);
  EXPECT_NE(body_of(collector.requests()[0]).find("\"install_id\": \"abc123\""), std::string::npos);
  EXPECT_EQ(err.str(), "");
}

TEST_F(Telemetry, SilentCollectorNeverHoldsTheCallerLong) {
  Collector silent(true);
  std::ostringstream err;
  // The steady clock keeps a change of the system time out of the measured wait.
  const auto start = std::chrono::steady_clock::now();
  record_to(silent.url(), "convert", ".stl", true, err);
  const double waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(waited, kWaitSeconds + 2.0);  // the short wait, not the collector, bounds the call
  std::ostringstream err2;
  record_to("not a url at all", "convert", ".stl", true, err2);  // dropped without a word
  record_to("file:///etc/passwd", "convert", ".stl", true, err2);
  EXPECT_EQ(err2.str(), "");
}

}  // namespace
}  // namespace kinemora::cli
