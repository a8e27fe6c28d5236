// The lookup routes and inverse kinematics through a real loopback client:
// IK on an arm the job store converted, checked by MuJoCo's forward
// kinematics of the answer.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <thread>

#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/kinematics/ik.hpp"
#include "kinemora/web/upload_guard.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/two_link_arm.hpp"
#include "support/mujoco_fk.hpp"
#include "support/temp_dir.hpp"
#include "web/served_app.hpp"

namespace kinemora::web {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::ScopedEnv;
using kinemora::testing::TempDir;
using testing::keys_of;
using testing::ServedApp;

// Serves the app from a fresh job folder for each fixture test and compares the parsed HTTP
// replies with whole JSON values or with single fields. Lookup tests go through get_json, which
// checks the status before it parses. The inverse kinematics test hands a mesh straight to the job
// store, waits for the conversion and then posts targets to that job's route. It reads the URDF
// from the same store the server uses, so test and route work on one chain. The upload guard is
// called as a plain function, with no server.
Json get_json(httplib::Client& client, const std::string& path, int status = 200) {
  const auto res = client.Get(path);
  EXPECT_TRUE(res) << path;
  // ASSERT macros need a function that returns void, so a failed request is recorded above and
  // leaves here with null instead of dereferencing the reply.
  if (!res) return nullptr;
  EXPECT_EQ(res->status, status) << path << ": " << res->body;
  return parse_json(res->body);
}

class Routes : public ::testing::Test {
 protected:
  // Members are built from top to bottom and destroyed in reverse: the variable is set before
  // create_app runs, the folder object exists before its path is used, and client and app are gone
  // before the folder object is.
  ScopedEnv rate_{kRateLimitVariable, "0"};
  TempDir dir_;
  ServedApp served_{create_app(dir_ / "jobs", 1)};
  std::unique_ptr<httplib::Client> client_ = served_.client();
};

TEST_F(Routes, LookupsAnswerTheirNeighboursData) {
  const Json templates = get_json(*client_, "/templates")["templates"];
  ASSERT_EQ(templates.size(), 6u);
  EXPECT_EQ(keys_of(templates[0]),
            (std::vector<std::string>{"id", "name", "description", "movable", "revolute", "prismatic", "continuous"}));
  EXPECT_FALSE(get_json(*client_, "/archetypes")["archetypes"].empty());

  // Two encoded spaces come back untrimmed as the query, yet they count as no search text: best is
  // null and the candidate list is empty.
  const Json none = get_json(*client_, "/archetypes/match?q=%20%20");
  EXPECT_EQ(none, (Json{{"query", "  "}, {"best", nullptr}, {"candidates", Json::array()}}));
  const Json arm = get_json(*client_, "/archetypes/match?q=robot%20arm");
  ASSERT_FALSE(arm["candidates"].empty());
  EXPECT_LE(arm["candidates"].size(), 5u);
  // The best match is the first candidate, and the loop below accepts equal neighbouring scores
  // but no rising one.
  EXPECT_EQ(arm["best"], arm["candidates"][0]);
  for (std::size_t i = 1; i < arm["candidates"].size(); ++i)
    EXPECT_GE(arm["candidates"][i - 1]["score"].get<double>(), arm["candidates"][i]["score"].get<double>());

  // JSON arrays compare element by element, so the order of the classes is checked along with
  // their names.
  const Json classes = Json::array({"gripper", "arm", "quadruped", "humanoid", "wheeled", "drone", "leg", "other"});
  EXPECT_EQ(get_json(*client_, "/classify?q="),
            (Json{{"query", ""}, {"robot_class", "other"}, {"confidence", 0.0}, {"classes", classes}}));
  EXPECT_EQ(get_json(*client_, "/classify?q=UR5%20arm")["robot_class"], "arm");

  const Json plain = get_json(*client_, "/retrieve");
  EXPECT_EQ(plain["query"], parse_json(R"({"robot_class": null, "tokens": [],
      "dof": {"movable": 0, "revolute": 0, "prismatic": 0, "continuous": 0},
      "type_hist": {"revolute": 0, "prismatic": 0, "continuous": 0}})"));
  EXPECT_LE(plain["matches"].size(), 5u);
  // The double space between the words yields two tokens and no empty one, and their case is kept.
  // With k=0 the match list is empty, where the call without k allows up to five.
  EXPECT_EQ(get_json(*client_, "/retrieve?tokens=UR5%20%20Arm&k=0"),
            parse_json(R"({"query": {"robot_class": null, "tokens": ["UR5", "Arm"],
      "dof": {"movable": 0, "revolute": 0, "prismatic": 0, "continuous": 0},
      "type_hist": {"revolute": 0, "prismatic": 0, "continuous": 0}}, "matches": []})"));
}

TEST_F(Routes, MissingOrIllTypedQueryParametersAre422) {
  for (const char* path : {"/archetypes/match", "/classify"}) {
    const Json detail = get_json(*client_, path, 422)["detail"];
    EXPECT_EQ(detail[0]["type"], "missing") << path;
    EXPECT_EQ(detail[0]["loc"], Json::array({"query", "q"})) << path;
  }
  // The value that is not a number is echoed as the text that was sent, and loc names the
  // parameter it came from.
  const Json detail = get_json(*client_, "/retrieve?movable=two", 422)["detail"];
  EXPECT_EQ(detail[0]["loc"], Json::array({"query", "movable"}));
  EXPECT_EQ(detail[0]["input"], "two");
}

// A job the store converted from the mesh-only two-link arm.
std::string converted_arm(service::JobStore& store, const fs::path& scratch) {
  const auto obj = kinemora::testing::write_obj(scratch / "arm.obj", kinemora::testing::two_link_arm(32));
  const auto job = store.submit("arm.obj", read_text_file(obj));
  // The job is polled until it ends, with a steady clock so that a change of the system time
  // cannot stretch or cut the limit of three minutes.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (std::chrono::steady_clock::now() < deadline) {
    const auto f = job->snapshot();
    // A failed job ends the wait at once, so the check below reports its error text without
    // sitting out the deadline.
    if (f.status == service::DONE || f.status == service::ERROR) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(job->snapshot().status, service::DONE) << job->snapshot().error.value_or("");
  return job->id();
}

TEST_F(Routes, IkOnAConvertedArmLandsWhereMuJoCoPutsTheTarget) {
  const std::string id = converted_arm(served_.app().store(), dir_.path());
  const auto urdf = served_.app().store().artifact_path(id, "urdf");
  ASSERT_TRUE(urdf);
  const kinematics::IkChain chain = kinematics::ik_chain(read_text_file(*urdf));
  // The chain runs from the URDF's root link to the tool end; the arm's root
  // is its middle link, so the chain holds one of the two hinges.
  ASSERT_FALSE(chain.movable_joints.empty()) << read_text_file(*urdf);

  // A reachable target: where MuJoCo puts the tip at a pose of its own.
  std::map<std::string, double> pose;
  // Joint 0 gets 0.6 and a second one would get 0.6 - 1.5 = -0.9, so the target does not belong to
  // the pose with all joints at zero.
  for (std::size_t i = 0; i < chain.movable_joints.size(); ++i) pose[chain.movable_joints[i]] = 0.6 - 1.5 * i;
  const auto target = kinemora::testing::mujoco_link_position(*urdf, chain.tip, pose);
  const auto rest = kinemora::testing::mujoco_link_position(*urdf, chain.tip, {});
  // The tip must move by more than 0.01 m, a hundred times the miss allowed below; otherwise an
  // answer that left the arm at rest could pass.
  ASSERT_GT(std::hypot(rest[0] - target[0], rest[1] - target[1], rest[2] - target[2]), 0.01)
      << "the pose moves the tip";
  const Json body{{"target", {target[0], target[1], target[2]}}};
  const auto res = client_->Post("/jobs/" + id + "/ik", dump_json(body, JsonStyle::Compact), "application/json");
  ASSERT_TRUE(res);
  ASSERT_EQ(res->status, 200) << res->body;
  const Json joints = parse_json(res->body)["joints"];
  // The answer is a bare list whose entry i belongs to movable joint i, so the sizes must agree
  // before the names are paired with the values.
  ASSERT_EQ(joints.size(), chain.movable_joints.size());
  std::map<std::string, double> solved;
  for (std::size_t i = 0; i < joints.size(); ++i) solved[chain.movable_joints[i]] = joints[i].get<double>();
  const auto reached = kinemora::testing::mujoco_link_position(*urdf, chain.tip, solved);
  const double miss = std::hypot(reached[0] - target[0], reached[1] - target[1], reached[2] - target[2]);
  std::cout << "[ figure ] IK on the converted arm (" << joints.size() << " joint(s)): MuJoCo puts the tip " << miss
            << " m from the target\n";
  // The distance at the tip is judged, not the joint values, because different poses can reach the
  // same point.
  EXPECT_LT(miss, 1e-4);

  // The route's refusals, in the order they are decided.
  const auto post = [&](const std::string& job, const std::string& text) {
    const auto r = client_->Post("/jobs/" + job + "/ik", text, "application/json");
    EXPECT_TRUE(r);
    return std::pair<int, Json>(r->status, parse_json(r->body)["detail"]);
  };
  for (const char* bad : {R"({"target": ["a", 1, 2]})", R"({"goal": [1, 2, 3]})", "[1, 2, 3]", "not json"})
    EXPECT_EQ(post(id, bad).first, 422) << bad;
  // The target here is also too short, so the 404 shows that the job is looked up before the
  // length of the target is checked.
  EXPECT_EQ(post("0123456789ab", R"({"target": [1, 2]})"), (std::pair<int, Json>{404, "Unknown job id."}));
  EXPECT_EQ(post(id, R"({"target": [0.1, 0.2]})"), (std::pair<int, Json>{400, "target must be [x, y, z]."}));
  EXPECT_EQ(post(id, R"({"target": [0.1, 0.2, 0.3, 0.4]})").first, 400);
  const auto failed = served_.app().store().submit("notes.stl", "solid nothing\n");
  while (failed->snapshot().status != service::ERROR && failed->snapshot().status != service::DONE)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // This target is well formed and the job is known, which leaves the absent URDF as the reason
  // for the 409.
  EXPECT_EQ(post(failed->id(), R"({"target": [0, 0, 0]})"), (std::pair<int, Json>{409, "Job has no exported URDF."}));
}

TEST(UploadGuard, RefusalsKeepTheirStatusAndMessage) {
  // An empty detail means that only the status of the refusal is compared.
  struct Case {
    std::string name, data;
    int status;
    std::string detail;
  };
  // One block is 1024 * 1024 bytes; two of them make the 2 MB in the message, against the ceiling
  // of 1.0 passed to the guard.
  const std::string mb(1024 * 1024, 'x');
  for (const Case& c : {Case{"arm.stl", "", 422, "'arm.stl' is empty."},
                        Case{"big.txt", mb + mb, 413, "'big.txt' is 2 MB, over the 1 MB upload ceiling."},
                        Case{"notes", "hello", 415, ""},
                        Case{"arm.STL", "not a mesh at all", 415, ""}}) {
    try {
      guard_upload(c.name, c.data, 1.0);
      ADD_FAILURE() << c.name << " passed";
    } catch (const HttpError& e) {
      EXPECT_EQ(e.status(), c.status) << c.name;
      if (!c.detail.empty()) {
        EXPECT_EQ(e.detail(), c.detail) << c.name;
      }
    }
  }
  EXPECT_NO_THROW(guard_upload("cube.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", 1.0));
}

}  // namespace
}  // namespace kinemora::web
