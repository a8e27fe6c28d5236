// Cloud mode over a fake backend: start-up order and warnings, the health
// answer's database kind, end-of-conversion feedback and the capture of a
// job's corrections. Without a backend, cloud mode refuses to start.
#include <gtest/gtest.h>

#include <mutex>

#include "kinemora/json.hpp"
#include "support/temp_dir.hpp"
#include "web/served_app.hpp"

namespace kinemora::web {
namespace {

using kinemora::testing::ScopedEnv;
using kinemora::testing::TempDir;
using testing::ServedApp;

// Keeps what the app hands over in plain members that the tests read directly. Handlers run on the
// server's threads while the test waits in the client, so the three vectors are reached under the
// mutex. The secret needs no lock, since it is written during start-up, before a request can
// arrive.
class FakeBackend : public CloudBackend {
 public:
  explicit FakeBackend(std::string url) : url_(std::move(url)) {}

  void add_routes(RouteTable& routes) override {
    routes.add({"GET", "/health", 200, [](const RouteRequest&, httplib::Response& r) { json_response(r, "cloud"); }});
  }
  std::string database_url() const override { return url_; }
  // Stores the generated secret before throwing, so a test can still inspect it afterwards. The
  // throw makes start-up prove that a failing settings table does not stop the app.
  void install_signing_secret(const std::function<std::string()>& make) override {
    secret = make();
    throw std::runtime_error("the settings table is locked");  // ignored by the factory
  }
  bool secret_is_ephemeral() const override { return true; }
  // Expects the bare token: the feedback test sends "BeArEr good" and this must receive "good", so
  // the scheme has to be stripped, whatever its letter case, by the caller.
  std::optional<CloudUser> user_for_token(const std::string& token) override {
    if (token != "good") return std::nullopt;
    return CloudUser{"u1", "org1", "u1@example.test"};
  }
  void add_feedback(const FeedbackRecord& record) override {
    std::lock_guard<std::mutex> lock(mutex);
    feedback.push_back(record);
  }
  void record_event(const std::string& kind, const Json& payload, const std::optional<std::string>&,
                    const CloudIdentity&) override {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back({{"kind", kind}, {"payload", payload}});
  }
  // Hands the joints back unchanged, so the number of corrections equals the number of joints
  // reported.
  Json feedback_to_corrections(const Json& bad_joints) override { return bad_joints; }
  // Two corrections in give 2 back, the number the feedback answer is expected to show as
  // captured_joints.
  long long record_corrections(const Json& corrections, const CorrectionOrigin& origin) override {
    std::lock_guard<std::mutex> lock(mutex);
    captured.push_back({corrections, origin});
    return static_cast<long long>(corrections.size());
  }

  std::string url_;
  std::string secret;
  std::mutex mutex;
  std::vector<FeedbackRecord> feedback;
  std::vector<Json> events;
  std::vector<std::pair<Json, CorrectionOrigin>> captured;
};

// A backend without routes of its own (its /health would win over ours).
struct QuietBackend : FakeBackend {
  using FakeBackend::FakeBackend;
  void add_routes(RouteTable&) override {}
};

struct Logged {
  std::vector<std::string> lines;
  // The lambda holds this, so the Logged object must stay in place and outlive the app that logs
  // through it. The start-up test declares it before the app, hence it is destroyed after it. The
  // lines have no lock of their own.
  AppLog sink() {
    return [this](service::LogLevel, const std::string& logger, const std::string& message) {
      lines.push_back(logger + ": " + message);
    };
  }
};

class Cloud : public ::testing::Test {
 protected:
  // The cloud variable is cleared so that a value from the surrounding shell cannot choose the
  // mode, and a rate limit of 0 lets the tests send requests in quick succession.
  ScopedEnv rate_{kRateLimitVariable, "0"}, cloud_{kCloudVariable, std::nullopt};
  TempDir dir_;
};

TEST_F(Cloud, ModeWithoutABackendRefusesToStart) {
  EXPECT_THROW(create_app(dir_ / "jobs", 1, true), std::runtime_error);
  const ScopedEnv on(kCloudVariable, "1");
  EXPECT_THROW(create_app(dir_ / "jobs", 1), std::runtime_error);
  EXPECT_NO_THROW(create_app(dir_ / "jobs", 1, false)) << "the argument wins over the variable";
  // The value must be exactly "1". If "true" or the untrimmed " 1" also switched cloud mode on,
  // these calls would throw for lack of a backend.
  for (const char* other : {"true", " 1"}) {
    const ScopedEnv not_on(kCloudVariable, other);
    EXPECT_NO_THROW(create_app(dir_ / "jobs", 1)) << other;
  }
}

TEST_F(Cloud, StartsWithTheBackendsRoutesFirstAndWarnsOfEphemeralState) {
  auto backend = std::make_shared<FakeBackend>("sqlite:///tmp/cloud.db");
  Logged log;
  AppOptions options;
  options.cloud_backend = backend;
  options.log = log.sink();
  const auto app = create_app(dir_ / "jobs", 1, true, options);
  EXPECT_EQ(backend->secret.size(), 64u);
  EXPECT_EQ(backend->secret.find_first_of("+/="), std::string::npos) << "URL-safe";
  // One line for the secret, one for the database. The check is fatal because both are indexed
  // next; rfind with position 0 then tests for a prefix.
  ASSERT_EQ(log.lines.size(), 2u);
  EXPECT_EQ(log.lines[0].rfind("kinemora.cloud: JWT secret is EPHEMERAL", 0), 0u);
  EXPECT_NE(log.lines[1].find("EPHEMERAL SQLite (sqlite:///tmp/cloud.db)"), std::string::npos);
  // Order decides which handler answers when two share a pattern, so the fake's /health has to sit
  // at index 0, ahead of the app's own.
  EXPECT_EQ(app->routes().routes()[0].pattern, "/health") << "the backend's routes come first";
  EXPECT_EQ(app->routes().routes()[1].pattern, "/cloud/feedback");
  EXPECT_EQ(app->context().db_ephemeral, true);
}

TEST_F(Cloud, HealthNamesTheDatabaseKindOnly) {
  // The third address carries POSTGRES as its database name yet must give "other", so a loose
  // search of the whole address, ignoring case, would fail here.
  for (const auto& [url, kind, ephemeral] :
       {std::tuple{"sqlite:///x.db", "sqlite", true}, std::tuple{"postgresql://user:pw@db/x", "postgres", false},
        std::tuple{"mysql://db/POSTGRES", "other", false}}) {
    AppOptions options;
    options.log = [](service::LogLevel, const std::string&, const std::string&) {};
    options.cloud_backend = std::make_shared<QuietBackend>(url);
    ServedApp served(create_app(dir_ / "jobs", 1, true, options));
    const auto res = served.client()->Get("/health");
    ASSERT_TRUE(res);
    const Json h = parse_json(res->body);
    EXPECT_EQ(h["cloud"], true);
    EXPECT_EQ(h["db"], kind) << url;
    EXPECT_EQ(h["db_ephemeral"], ephemeral) << url;
    EXPECT_EQ(res->body.find("pw@"), std::string::npos) << "never the address";
  }
}

TEST_F(Cloud, FeedbackIsStoredWithItsRatingIdentityAndJoints) {
  auto backend = std::make_shared<QuietBackend>("postgresql://db/x");
  AppOptions options;
  options.cloud_backend = backend;
  options.log = [](service::LogLevel, const std::string&, const std::string&) {};
  ServedApp served(create_app(dir_ / "jobs", 1, true, options));
  auto client = served.client();
  const auto post = [&](const Json& body, const httplib::Headers& headers = {}) {
    const auto res = client->Post("/cloud/feedback", headers, dump_json(body, JsonStyle::Compact), "application/json");
    EXPECT_TRUE(res);
    // A lost connection becomes status 0 with a null body, which fails the caller's comparison
    // instead of dereferencing an empty result.
    return res ? std::pair<int, Json>(res->status, parse_json(res->body)) : std::pair<int, Json>(0, nullptr);
  };
  struct Case {
    Json rating;
    Json stored;
  };
  // Numbers are cut to whole ones and clamped to 1..5: 3.7 gives 3, 9 gives 5, 0 gives 1. Booleans
  // count as 1 and 0, so false is also raised to 1. Text must be a whole number once trimmed;
  // "4.5", "abc" and an array store no rating, yet the request still succeeds with 201.
  for (const Case& c : {Case{0, 1}, Case{9, 5}, Case{3.7, 3}, Case{"4", 4}, Case{" 2 ", 2}, Case{true, 1},
                        Case{false, 1}, Case{"4.5", nullptr}, Case{"abc", nullptr}, Case{Json::array({1}), nullptr}}) {
    const auto [status, answer] = post(Json{{"rating", c.rating}});
    EXPECT_EQ(status, 201) << c.rating;
    // Covers the reference into the vector as well as the lookup. It has to be released before the
    // next post, because add_feedback takes the same mutex and the request would otherwise hang.
    std::lock_guard<std::mutex> lock(backend->mutex);
    const auto& r = backend->feedback.back().rating;
    EXPECT_EQ(r ? Json(*r) : Json(nullptr), c.stored) << c.rating;
  }
  // A message of blanks counts as empty, so with no rating either there is nothing to store.
  EXPECT_EQ(post(Json{{"message", "   "}}), (std::pair<int, Json>{422, Json{{"detail", "Add a rating or a short note."}}}));

  const auto [status, answer] =
      post(Json{{"rating", 5}, {"message", std::string(5000, 'x')}, {"job_id", 123},
                {"bad_joints", Json::array({Json{{"child", "arm"}}, Json{{"child", "tip"}}})}},
           {{"Authorization", "BeArEr good"}, {"X-Device-Id", "dev7"}});
  EXPECT_EQ(status, 201);
  EXPECT_EQ(answer, (Json{{"status", "received"}, {"captured_joints", 2}}));
  std::lock_guard<std::mutex> lock(backend->mutex);
  const FeedbackRecord& last = backend->feedback.back();
  EXPECT_EQ(last.who.user_id, "u1");
  EXPECT_EQ(last.email, "u1@example.test");
  EXPECT_EQ(last.who.device_id, "dev7");
  EXPECT_FALSE(last.job_id) << "a numeric job id is no reference";
  EXPECT_EQ(last.message.size(), 4000u);
  EXPECT_EQ(backend->events.back()["payload"]["rating"], 5);
  EXPECT_EQ(backend->captured.back().first.size(), 2u);
}

TEST_F(Cloud, CaptureCopiesOnlyAJobsCorrections) {
  FakeBackend backend("sqlite:///x.db");
  service::Job job("0123456789ab", "arm.obj", dir_ / "job");
  // Both calls must return quietly: the first job has no result yet, and a null backend stands for
  // running without cloud mode.
  capture_corrections(&backend, job);
  capture_corrections(nullptr, job);
  EXPECT_TRUE(backend.captured.empty()) << "no result, no corrections";
  job.update([](service::JobFields& f) {
    f.robot_name = "arm";
    f.result = Json{{"corrections", Json::array({Json{{"child", "tip"}}})}};
    f.meta = Json{{"user_id", "u9"}};
  });
  capture_corrections(&backend, job);
  // Exactly one entry shows that the two earlier calls left nothing behind.
  ASSERT_EQ(backend.captured.size(), 1u);
  const CorrectionOrigin& origin = backend.captured[0].second;
  // The origin is pieced together from several places: id and input name from the job's
  // constructor, robot name from its fields, user from the "user_id" in its meta. An organisation
  // missing there stays unset rather than becoming an empty string.
  EXPECT_EQ(origin.job_id, "0123456789ab");
  EXPECT_EQ(origin.robot_name, "arm");
  EXPECT_EQ(origin.source_input, "arm.obj");
  EXPECT_EQ(origin.who.user_id, "u9");
  EXPECT_FALSE(origin.who.org_id);
}

}  // namespace
}  // namespace kinemora::web
