// The served application through a real loopback client: the health answer,
// the guards (rate limit, cross-origin rules, Host check, overload, body
// caps, slow and greedy clients), the front end's files and the route seam.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include "kinemora/json.hpp"
#include "kinemora/web/static_files.hpp"
#include "support/temp_dir.hpp"
#include "web/served_app.hpp"

namespace kinemora::web {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::ScopedEnv;
using kinemora::testing::TempDir;
using testing::keys_of;
using testing::ServedApp;

// No outside setting leaks into a test: each sets what it needs.
struct CleanEnv {
  // As a member of the fixture this takes effect before the test body runs. Order matters, since
  // the rate setting is read while the app is created: a test that wants its own value has to set
  // it before calling make().
  ScopedEnv rate{kRateLimitVariable, std::nullopt}, cors{"CORS_ORIGINS", std::nullopt},
      frontend{"FRONTEND_ORIGIN", std::nullopt}, cloud{kCloudVariable, std::nullopt},
      root{kWorkRootVariable, std::nullopt}, commit{"GIT_COMMIT", std::nullopt},
      platform{"RENDER_GIT_COMMIT", std::nullopt};
};

// Sends `request` as raw bytes and returns what the server answers before it
// closes the connection (or within two seconds).
std::string raw_exchange(int port, const std::string& request) {
  // Plain sockets are used so a test can send incomplete or odd requests that an HTTP client
  // library would not produce. A failed connection or a short send yields an empty answer, which
  // then fails the caller's comparison.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), 0) == static_cast<ssize_t>(request.size())) {
    // The timeout applies to each recv and starts afresh with every piece received. The loop below
    // ends on 0, when the server closes, or on -1, when two seconds pass in silence; what has
    // arrived by then is returned in either case.
    timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Tests either take the full application from make() or build an App around bare_context() and a
// route table of their own. Both keep their jobs under the temporary directory.
class WebApp : public ::testing::Test {
 protected:
  // A context for an App built from a route table of the test's own; its log
  // lines are kept in `logged_`.
  std::shared_ptr<AppContext> bare_context() {
    auto context = std::make_shared<AppContext>();
    context->config.work_root = dir_ / "jobs";
    context->store = std::make_shared<service::JobStore>(context->config.work_root, 1);
    // The logger captures the fixture, so an App using this context must be gone before the
    // fixture is. The tests keep theirs in a local ServedApp, which ends with the test body.
    context->log = [this](service::LogLevel, const std::string&, const std::string& line) { logged_.push_back(line); };
    return context;
  }
  std::vector<std::string> logged_;
  std::shared_ptr<App> make(std::optional<bool> cloud = std::nullopt, AppOptions options = {}) {
    return create_app(dir_ / "jobs", 1, cloud, std::move(options));
  }
  CleanEnv env_;
  TempDir dir_;
};

// The server is started once and then asked again under changed variables, which shows that commit
// and work_root_persistent are worked out for each answer and not fixed at start.
TEST_F(WebApp, HealthAnswersItsEightKeysInOrder) {
  ServedApp served(make());
  auto client = served.client();
  const auto res = client->Get("/health");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200);
  const Json health = parse_json(res->body);
  EXPECT_EQ(keys_of(health), (std::vector<std::string>{"status", "jobs", "cloud", "db", "db_ephemeral",
                                                       "work_root_persistent", "ml", "commit"}));
  EXPECT_EQ(health["status"], "ok");
  EXPECT_EQ(health["jobs"], 0);
  EXPECT_EQ(health["cloud"], false);
  EXPECT_TRUE(health["db"].is_null());
  EXPECT_TRUE(health["db_ephemeral"].is_null());
  EXPECT_EQ(health["work_root_persistent"], false) << "an explicit work root is not the variable";
  EXPECT_EQ(keys_of(health["ml"]), (std::vector<std::string>{"torch", "gnn", "pointnet", "tier1", "active"}));
  EXPECT_EQ(health["commit"], "unknown");

  // The variables are read on every request.
  struct Case {
    std::optional<std::string> git, platform, root;
    std::string commit;
    bool persistent;
  };
  const std::string forty = "0123456789abcdef0123456789abcdef01234567";
  // A commit is cut to its first 12 characters, so the forty digits become 0123456789ab. When both
  // variables are set, RENDER_GIT_COMMIT wins over GIT_COMMIT. The work root variable counts as
  // set even with the text "0": what matters is that there is a value and not what it says.
  for (const Case& c : {Case{forty, std::nullopt, "0", "0123456789ab", true},
                        Case{"abc", std::nullopt, "", "abc", false},
                        Case{"", std::nullopt, std::nullopt, "unknown", false},
                        Case{"abc", "fedcba9876543210", std::nullopt, "fedcba987654", false}}) {
    ScopedEnv git("GIT_COMMIT", c.git), platform("RENDER_GIT_COMMIT", c.platform), root(kWorkRootVariable, c.root);
    const Json h = parse_json(client->Get("/health")->body);
    EXPECT_EQ(h["commit"], c.commit);
    EXPECT_EQ(h["work_root_persistent"], c.persistent);
  }
}

// A setting of 2.5 lets two POSTs through in quick succession and refuses the third. The limiter
// runs ahead of the routes, so the 404 of an unknown job is the sign that a request got past it.
TEST_F(WebApp, ThirdPostWithinASecondIsRefusedWithRetryAfterAndCorsHeaders) {
  // Both variables have to be in place before make(), because the app picks up its limiter and its
  // cross-origin rules when it is created.
  ScopedEnv rate(kRateLimitVariable, "2.5"), cors("CORS_ORIGINS", "http://front.test");
  ServedApp served(make());
  auto client = served.client();
  const httplib::Headers origin{{"Origin", "http://front.test"}};
  // Two tokens: the first two POSTs reach their route (an unknown job: 404).
  for (int i = 0; i < 2; ++i) {
    const auto res = client->Post("/jobs/000000000000/ik", origin, R"({"target": [0, 0, 0]})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
  }
  const auto refused = client->Post("/jobs/000000000000/ik", origin, R"({"target": [0, 0, 0]})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 429);
  EXPECT_EQ(refused->get_header_value("Retry-After"), "5");
  // The refusal needs this header as much as a success does. Without it a browser keeps the
  // response from the page's script, which would see a network error and not the 429 with its
  // waiting time.
  EXPECT_EQ(refused->get_header_value("Access-Control-Allow-Origin"), "http://front.test");
  EXPECT_EQ(parse_json(refused->body), (Json{{"detail", "Rate limit exceeded. Slow down and retry shortly."}}));

  // GETs are never limited, and a preflight is answered with the bucket empty.
  client = served.client();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(client->Get("/health", origin)->status, 200);
  // A browser sends this OPTIONS request ahead of a cross-origin POST with a JSON body and gives
  // up on the POST if it fails. It therefore must not depend on the bucket. The headers asked for
  // are echoed back as allowed.
  const auto preflight = client->Options(
      "/jobs/000000000000/ik",
      {{"Origin", "http://front.test"}, {"Access-Control-Request-Method", "POST"}, {"Access-Control-Request-Headers", "content-type"}});
  ASSERT_TRUE(preflight);
  EXPECT_EQ(preflight->status, 200);
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Origin"), "http://front.test");
  EXPECT_EQ(preflight->get_header_value("Access-Control-Allow-Headers"), "content-type");
}

TEST_F(WebApp, RateSettingSwitchesTheLimitOffOrRefusesToStart) {
  {
    // Zero means no limit. Seventy POSTs in a row reach the route, which answers 422 because the
    // body has no target.
    ScopedEnv rate(kRateLimitVariable, "0");
    ServedApp served(make());
    auto client = served.client();
    for (int i = 0; i < 70; ++i) EXPECT_EQ(client->Post("/jobs/000000000000/ik", "{}", "application/json")->status, 422);
  }
  for (const char* bad : {"", "many"}) {
    ScopedEnv rate(kRateLimitVariable, bad);
    // A setting that is not a number, such as "many", stops the app from being created. The error
    // comes from make(), before a port is bound, so a typing mistake cannot quietly run without a
    // limit.
    EXPECT_THROW(make(), std::invalid_argument) << bad;
  }
}

TEST_F(WebApp, CrossOriginAccessIsOptIn) {
  const httplib::Headers preflight{{"Origin", "http://elsewhere.test"}, {"Access-Control-Request-Method", "POST"}};
  {
    ServedApp served(make());
    auto client = served.client();
    const auto res = client->Get("/health", {{"Origin", "http://elsewhere.test"}});
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << "no origin is allowed unless named";
    // With no origin configured a preflight is refused outright with 400, whereas the plain GET
    // above is answered and merely lacks the header that would let a foreign page read it.
    EXPECT_EQ(client->Options("/health", preflight)->status, 400);
  }
  {
    // Spaces around the star are ignored. The answer then carries a literal star and does not echo
    // the caller's origin.
    ScopedEnv cors("CORS_ORIGINS", " * ");
    ServedApp served(make());
    EXPECT_EQ(served.client()->Get("/health", {{"Origin", "http://elsewhere.test"}})->get_header_value(
                  "Access-Control-Allow-Origin"),
              "*");
  }
  // Trailing slashes are cut, however many, because a browser's Origin header has none and would
  // otherwise not match. Blank entries between commas are skipped, which leaves two origins. One
  // star in the list is enough to allow any origin.
  const CorsRules two = parse_cors_origins("https://a.test/, https://b.test//,,");
  EXPECT_EQ(two.origins, (std::vector<std::string>{"https://a.test", "https://b.test"}));
  EXPECT_FALSE(two.any_origin);
  EXPECT_TRUE(parse_cors_origins("https://a.test, *").any_origin);
  EXPECT_TRUE(parse_cors_origins("   ").origins.empty());
}

TEST_F(WebApp, LoopbackBindRefusesForeignHostHeaders) {
  ServedApp served(make());
  auto client = served.client();
  for (const char* host : {"localhost", "127.0.0.1", "[::1]"}) {
    // The port is part of the header, so the check has to separate it from the name, including for
    // the bracketed IPv6 form.
    const std::string header = std::string(host) + ":" + std::to_string(served.port());
    EXPECT_EQ(client->Get("/health", {{"Host", header}})->status, 200) << host;
  }
  const auto res = client->Get("/health", {{"Host", "attacker.example:8000"}});
  EXPECT_EQ(res->status, 400);
  EXPECT_EQ(parse_json(res->body)["detail"], "Invalid host header.");
  // The whole 127 block counts as loopback, not just 127.0.0.1. The text must be an address from
  // end to end: a longer host name that merely begins like one does not pass.
  EXPECT_TRUE(is_loopback_host("127.10.0.1"));
  EXPECT_FALSE(is_loopback_host("127.0.0.1.evil.test"));

  // Any address but loopback: a warning, and Host headers are not checked.
  std::vector<std::string> warnings;
  AppOptions options;
  // The warning is collected through the app's own log hook. It is written during bind, so it can
  // be checked before the server runs.
  options.log = [&](service::LogLevel, const std::string&, const std::string& line) { warnings.push_back(line); };
  const auto open = make(std::nullopt, options);
  const int port = open->bind("0.0.0.0", 0);
  // Checked before the thread starts. A failing ASSERT returns from the test, and returning while
  // a std::thread is still joinable would end the whole program.
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].rfind("serving on 0.0.0.0: the web app is reachable from other machines", 0), 0u);
  std::thread server([&] { open->listen(); });
  httplib::Client other("127.0.0.1", port);
  EXPECT_EQ(other.Get("/health", {{"Host", "robot-lab.example:8000"}})->status, 200);
  // The order is fixed: listen() returns after stop(), so joining first would wait forever.
  open->stop();
  server.join();
}

TEST_F(WebApp, FrontEndFilesRevalidateWithTheirEntityTag) {
  const fs::path data = dir_ / "data";
  fs::create_directories(data / "static" / "docs");
  // The stream is a temporary that closes at the end of the statement, so the file is complete on
  // disk before the server reads it.
  std::ofstream(data / "static" / "index.html") << "<h1>kinemora</h1>";
  std::ofstream(data / "static" / "docs" / "index.html") << "docs";
  std::ofstream(dir_ / "secret.txt") << "secret";
  // Set before make(), so the app under test finds the front end in the temporary directory and
  // not in an installed one.
  const ScopedEnv data_dir("KINEMORA_DATA_DIR", data.string());
  ServedApp served(make());
  auto client = served.client();

  const auto first = client->Get("/");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "<h1>kinemora</h1>");
  EXPECT_EQ(first->get_header_value("Cache-Control"), kNoCacheHeader);
  const std::string tag = first->get_header_value("ETag");
  ASSERT_FALSE(tag.empty());

  // The tag came from "/" and is offered for "/index.html": both names lead to the same file and
  // so to the same tag. A match gives 304 without a body, and the caching header is repeated so
  // the browser goes on asking.
  const auto again = client->Get("/index.html", {{"If-None-Match", tag}});
  EXPECT_EQ(again->status, 304);
  EXPECT_TRUE(again->body.empty());
  EXPECT_EQ(again->get_header_value("Cache-Control"), kNoCacheHeader);

  // The pause gives the rewritten file a later modification time, so the two versions differ in
  // time as well as in content.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::ofstream(data / "static" / "index.html") << "<h1>changed</h1>";
  const auto changed = client->Get("/", {{"If-None-Match", tag}});
  EXPECT_EQ(changed->status, 200);
  EXPECT_EQ(changed->body, "<h1>changed</h1>");

  // Range ends are inclusive, so 4-8 is five bytes. In "<h1>changed</h1>" byte 4 is the c, which
  // gives "chang".
  const auto part = client->Get("/", {{"Range", "bytes=4-8"}});
  EXPECT_EQ(part->status, 206);
  EXPECT_EQ(part->body, "chang");
  // A directory asked for without a trailing slash is answered with the index.html inside it.
  EXPECT_EQ(client->Get("/docs")->body, "docs");
  EXPECT_EQ(client->Get("/health")->status, 200) << "routes come before files";
  EXPECT_EQ(client->Get("/../secret.txt")->status, 404);
  EXPECT_EQ(client->Get("/missing.js")->status, 404);

  // Without a front end directory the app still starts and serves its API; just the pages are
  // missing, so "/" is a 404.
  const ScopedEnv no_data("KINEMORA_DATA_DIR", (dir_ / "nowhere").string());
  ServedApp api_only(make());
  EXPECT_EQ(api_only.client()->Get("/")->status, 404);
}

TEST_F(WebApp, BodiesOverTheirCapAreRefusedBeforeTheRoute) {
  ServedApp served(make());
  auto client = served.client();
  // Only the headers are sent: the answer comes without waiting for the body.
  const std::string head = "POST /jobs/000000000000/ik HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                           "Content-Length: " + std::to_string(kJsonBodyMaxBytes + 1) + "\r\n\r\n";
  const std::string answer = raw_exchange(served.port(), head);
  // Twelve characters cover "HTTP/1.1 " and the three digits of the status, which leaves the
  // reason phrase out of the comparison.
  EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 413") << answer;
  EXPECT_NE(answer.find("the limit is 10 MB"), std::string::npos) << answer;
  EXPECT_EQ(client->Get("/nowhere")->status, 404);
  // An unknown path gives 404, a known path with the wrong method gives 405 along with the methods
  // it accepts. HEAD is listed wherever GET is, though the table holds no route of its own for it.
  const auto wrong_method = client->Delete("/health");
  EXPECT_EQ(wrong_method->status, 405);
  EXPECT_EQ(parse_json(wrong_method->body)["detail"], "Method Not Allowed");
  EXPECT_EQ(wrong_method->get_header_value("Allow"), "GET, HEAD");
  // A path of several routes names each of their methods once.
  const auto wrong_on_jobs = client->Delete("/jobs/000000000000");
  EXPECT_EQ(wrong_on_jobs->status, 405);
  EXPECT_EQ(wrong_on_jobs->get_header_value("Allow"), "GET, HEAD");
  const auto get_of_a_post = client->Get("/convert");
  EXPECT_EQ(get_of_a_post->status, 405);
  EXPECT_EQ(get_of_a_post->get_header_value("Allow"), "POST");
  EXPECT_FALSE(client->Get("/nowhere")->has_header("Allow"));
}

// A body of no stated length was read until the client closed: a client
// waiting for the answer waited out the read timeout for a bare 400.
TEST_F(WebApp, ABodyWithoutALengthIsRefusedWith411AtOnce) {
  ServedApp served(make());
  // The request line is completed by each case, which puts the method and path in front. Asking
  // for the connection to be closed lets raw_exchange return at the end of the answer and not
  // after its timeout.
  const std::string head = "HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nConnection: close\r\n";
  struct Case {
    std::string request, status;
  };
  // PUT /health has no route and would be a 405, yet 411 is expected, so the length check comes
  // before the choice of a route. The chunked body is one chunk of two bytes, "{}", followed by
  // the closing chunk of size 0. Its 422 comes from the route, which shows that the body was read.
  const Case cases[] = {
      {"POST /convert " + head + "\r\n", "HTTP/1.1 411"},
      {"PUT /health " + head + "\r\n", "HTTP/1.1 411"},
      // A stated length, or a chunked body, still reaches the route.
      {"POST /jobs/000000000000/ik " + head + "Content-Length: 2\r\n\r\n{}", "HTTP/1.1 422"},
      {"POST /jobs/000000000000/ik " + head + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n",
       "HTTP/1.1 422"},
      {"POST /jobs/000000000000/redo " + head + "Content-Length: 0\r\n\r\n", "HTTP/1.1 410"},
  };
  for (const Case& c : cases) {
    const std::string answer = raw_exchange(served.port(), c.request);
    EXPECT_EQ(answer.substr(0, 12), c.status) << c.request << "\n" << answer;
    if (c.status == "HTTP/1.1 411") {
      EXPECT_NE(answer.find("send the request with a Content-Length header"), std::string::npos) << answer;
    }
  }
}

TEST_F(WebApp, AnOverloadedServerAnswers503InsteadOfQueueing) {
  // One handler thread, no waiting room; the route holds its thread until told.
  std::mutex m;
  // The mutex guards both flags. These locals are declared before the server, so they are
  // destroyed after it and the handler does not outlive what it refers to.
  std::condition_variable cv;
  bool entered = false, release = false;
  auto context = bare_context();
  RouteTable routes;
  routes.add({"GET", "/hold", 200, [&](const RouteRequest&, httplib::Response& res) {
                std::unique_lock<std::mutex> lock(m);
                entered = true;
                cv.notify_all();
                // Waiting gives up the mutex while it sleeps, so the test can take the lock to see
                // entered and later to set release.
                cv.wait(lock, [&] { return release; });
                json_response(res, Json{{"held", true}});
              }});
  AppOptions options;
  // One thread and no waiting place make the limit exact: a single held request fills the server
  // and the next one has to be turned away.
  options.handler_threads = 1;
  options.waiting_connections = 0;
  ServedApp served(std::make_shared<App>(context, std::move(routes), options));
  std::thread holder([&] { EXPECT_EQ(served.client()->Get("/hold")->status, 200); });
  {
    std::unique_lock<std::mutex> lock(m);
    // Without this wait the second request could arrive first and take the one handler thread, and
    // the test would then hang on its own route.
    cv.wait(lock, [&] { return entered; });
  }
  const auto busy = served.client()->Get("/hold");
  ASSERT_TRUE(busy);
  EXPECT_EQ(busy->status, 503);
  EXPECT_EQ(busy->get_header_value("Retry-After"), "5");
  {
    // The flag is set under the lock so the handler cannot miss it between checking its condition
    // and going to sleep.
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  holder.join();
}

// The exception text contains a path of the server, so it belongs in the log and not in the
// answer. The client gets a fixed body whatever was thrown.
TEST_F(WebApp, AFailingRouteAnswers500AndKeepsItsReasonInTheLog) {
  RouteTable routes;
  routes.add({"GET", "/fail", 200, [](const RouteRequest&, httplib::Response&) {
                throw std::runtime_error("cannot open /srv/private/key");
              }});
  ServedApp served(std::make_shared<App>(bare_context(), std::move(routes), AppOptions{}));
  const auto res = served.client()->Get("/fail");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 500);
  EXPECT_EQ(res->body, R"({"detail":"Internal Server Error"})");
  // Headers are searched as well as the body, since the reason could slip out through either.
  for (const auto& [name, value] : res->headers) EXPECT_EQ(value.find("/srv/private"), std::string::npos) << name;
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_NE(logged_[0].find("cannot open /srv/private/key"), std::string::npos);
}

// A loopback connection of a test's own.
int connect_loopback(int port) {
  // Returns a connected descriptor that the caller has to close, or -1 when the connection fails,
  // in which case the socket is closed here.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether the server has answered or closed the connection.
bool server_ended(int fd) {
  char c = 0;
  // A look without waiting and without consuming: the flags leave a waiting byte in the buffer and
  // make recv return at once.
  const ssize_t n = ::recv(fd, &c, 1, MSG_DONTWAIT | MSG_PEEK);
  // Zero means the server closed its side, a positive count means an answer is waiting. EAGAIN or
  // EWOULDBLOCK means the connection is open and quiet; other errors, such as a reset, count as
  // ended.
  return n == 0 || n > 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

// A client that sends `head` and then one more piece every 200 ms, at most
// `pieces` times (a bounded loop: it stops by itself); true when the server
// cut it off (answered or closed) before it was through.
bool trickle(int port, const std::string& head, const std::function<std::string(int)>& piece, int pieces,
             std::atomic<int>& connected) {
  const int fd = connect_loopback(port);
  // Counted even when the connection failed, so the test that waits for 24 clients does not wait
  // in vain. Such a client returns false and shows up later as one that was not cut off.
  ++connected;
  if (fd < 0) return false;
  // MSG_NOSIGNAL turns a write to a closed connection into an error return. Otherwise SIGPIPE
  // would end the test program.
  bool cut = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size());
  for (int k = 0; k < pieces && !cut; ++k) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string text = piece(k);
    // The check comes before the send because the first write after the peer has closed can still
    // succeed locally. Relying on send alone would notice the cut a piece later or not at all.
    cut = server_ended(fd) || ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size());
  }
  ::close(fd);
  return cut;
}

// There are 24 slow clients against eight handler threads. If a connection took up a handler while
// its request was still arriving, /health would have no thread left and would miss its two
// seconds.
TEST_F(WebApp, SlowClientsHoldSocketsButNeverTheHandlersHealthNeeds) {
  AppOptions options;  // eight handler threads
  // Both deadlines are shorter than the five seconds a slow client lasts, 25 pieces at 200 ms. At
  // a million bytes a second the 1000 stated bytes come to a thousandth of a second, so the two
  // seconds decide for the bodies.
  options.connections.head_seconds = 3.0;
  options.connections.body_seconds = 2.0;
  options.connections.body_bytes_per_second = 1e6;
  ServedApp served(make(std::nullopt, options));
  const int port = served.port();
  // The first /health of a process looks up the learned models, which on a
  // busy machine can take longer than the bound below: asked once first,
  // so the bound measures the slow clients and not that start.
  {
    httplib::Client warm("127.0.0.1", port);
    warm.set_read_timeout(60, 0);
    ASSERT_TRUE(warm.Get("/health"));
  }
  // 16 clients send a header line every 200 ms, 8 more a body byte every
  // 200 ms, each for 5 s at most: longer than either deadline.
  std::atomic<int> heads_cut{0}, bodies_cut{0}, connected{0};
  std::vector<std::thread> slow;
  for (int i = 0; i < 16; ++i)
    slow.emplace_back([&] {
      // The head lacks the blank line that would end it and the pieces only add more header lines,
      // so the request stays unfinished. The bool result adds 0 or 1 to the count, which is atomic
      // because many threads add to it.
      heads_cut += trickle(port, "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n",
                           [](int k) { return "X-Slow-" + std::to_string(k) + ": 1\r\n"; }, 25, connected);
    });
  for (int i = 0; i < 8; ++i)
    slow.emplace_back([&] {
      // The body states 1000 bytes and at most 25 are sent, so it cannot complete within the
      // client's lifetime.
      bodies_cut += trickle(port,
                            "POST /jobs/000000000000/ik HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                            "application/json\r\nContent-Length: 1000\r\n\r\n",
                            [](int) { return std::string(" "); }, 25, connected);
    });
  // Every slow client holds its socket before /health is first asked.
  for (int i = 0; i < 200 && connected.load() < 24; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Meanwhile /health answers within 2 s, every time, throughout.
  httplib::Client client("127.0.0.1", port);
  // The client gives up after two seconds, so a blocked server appears as a missing answer and
  // does not stall the test.
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(2, 0);
  // Half a second longer than the slow clients can last, so the server is asked throughout their
  // lifetime.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(5500);
  int answered = 0;
  while (std::chrono::steady_clock::now() < until) {
    const auto asked = std::chrono::steady_clock::now();
    const auto res = client.Get("/health");
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
    EXPECT_TRUE(res) << "no answer after " << answered << " answers";
    // Leaves the loop and not the test, so the slow threads are still joined. An ASSERT would
    // return with joinable threads and end the program.
    if (!res) break;
    EXPECT_EQ(res->status, 200);
    EXPECT_LT(took, 2.0);
    ++answered;
    // With this pause the 5.5 seconds have room for about 20 requests. Ten answers are therefore a
    // low bar, which still fails if the server stalls for long stretches.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  for (auto& t : slow) t.join();
  EXPECT_GE(answered, 10);
  // Every slow client was cut off by its deadline (or, for bodies past the
  // client's slots, refused at once), none trickled to its end.
  EXPECT_EQ(heads_cut.load(), 16);
  EXPECT_EQ(bodies_cut.load(), 8);
}

TEST_F(WebApp, OneClientAddressKeepsABoundedNumberOfConnections) {
  AppOptions options;
  options.connections.per_client = 3;
  ServedApp served(make(std::nullopt, options));
  std::vector<int> held;
  for (int i = 0; i < 3; ++i) {
    // Each of the three sends its request line, 22 bytes, and then falls silent. The unfinished
    // head keeps the connection open and its place taken.
    held.push_back(connect_loopback(served.port()));
    ::send(held.back(), "GET /health HTTP/1.1\r\n", 22, MSG_NOSIGNAL);
  }
  // This fourth request is complete and would otherwise be answered with 200, so the 503 is due to
  // the number of connections alone.
  const std::string refused = raw_exchange(served.port(), "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(refused.substr(0, 12), "HTTP/1.1 503") << refused;
  EXPECT_NE(refused.find("Too many connections from this client"), std::string::npos) << refused;
  EXPECT_NE(refused.find("Retry-After: 5"), std::string::npos) << refused;
  for (const int fd : held) ::close(fd);
  // The closed ones free their places (the gate sees them close).
  std::string again;
  // The server notices the closed sockets with some delay, so the request is repeated, with 40
  // pauses of 50 ms at most, until it gets through.
  for (int i = 0; i < 40 && again.substr(0, 12) != "HTTP/1.1 200"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    again = raw_exchange(served.port(), "GET /health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  }
  EXPECT_EQ(again.substr(0, 12), "HTTP/1.1 200") << again;
}


// The table separates three results: a match with its parameters, a known path under another
// method, which lists the allowed ones, and an unknown path. The server's 405 and 404 answers
// correspond to the last two.
TEST(RouteTable, MatchesPatternsInOrderWithTheirParameters) {
  RouteTable table;
  const RouteHandler none = [](const RouteRequest&, httplib::Response&) {};
  table.add({"GET", "/jobs/{job_id}", 200, none});
  // A plain parameter covers one path segment, while the :path form also takes slashes. That is
  // why "meshes/a.stl" arrives whole, and why /jobs/abc/ik does not fall under /jobs/{job_id}.
  table.add({"GET", "/jobs/{job_id}/files/{path:path}", 200, none});
  table.add({"POST", "/jobs/{job_id}/ik", 200, none});
  const auto file = table.match("GET", "/jobs/abc/files/meshes/a.stl");
  ASSERT_NE(file.route, nullptr);
  EXPECT_EQ(file.params.at("job_id"), "abc");
  EXPECT_EQ(file.params.at("path"), "meshes/a.stl");
  // HEAD finds the GET route. Comparing addresses proves it is the table's own entry and not a
  // copy.
  EXPECT_EQ(table.match("HEAD", "/jobs/abc").route, &table.routes()[0]);
  const auto wrong = table.match("GET", "/jobs/abc/ik");
  EXPECT_EQ(wrong.route, nullptr);
  EXPECT_TRUE(wrong.path_known);
  EXPECT_EQ(wrong.allowed, std::vector<std::string>{"POST"});
  EXPECT_EQ(table.match("DELETE", "/jobs/abc").allowed, (std::vector<std::string>{"GET", "HEAD"}));
  // A parameter needs at least one character, so the bare /jobs/ belongs to no route under any
  // method.
  EXPECT_FALSE(table.match("GET", "/jobs/").path_known);
  // Bad patterns are refused when they are added and not when a request comes in: a pattern has to
  // begin with a slash, and an opened brace has to be closed.
  EXPECT_THROW(table.add({"GET", "jobs", 200, none}), std::invalid_argument);
  EXPECT_THROW(table.add({"GET", "/a/{", 200, none}), std::invalid_argument);
}

}  // namespace
}  // namespace kinemora::web
