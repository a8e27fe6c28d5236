// Actions on existing jobs, on real conversions of generated assemblies:
// user sensors (check_urdf, sdformat), reorientation kept by a joint edit
// (MuJoCo), motion captures (urdfdom), applied review documents refused
// byte for byte, and the fused-mesh jobs (proposal, confirmed cut, paint,
// re-cut).
#include <gtest/gtest.h>
#include <mujoco/mujoco.h>
#include <urdf_parser/urdf_parser.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <thread>

#include "ingest/fused_shapes.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/stl.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/service/job_errors.hpp"
#include "kinemora/service/job_store.hpp"
#include "pipeline/fixtures.hpp"
#include "pipeline/test_helpers.hpp"
#include "support/file_tree.hpp"
#include "support/run_command.hpp"
#include "support/sdformat_sensors.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::service {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// Whether the job's manifest is the one its run wrote at its end (the first
// one, written at submission, has no "finished_at").
bool run_manifest_written(const fs::path& workdir) {
  // A missing file, text that does not parse and an absent finish time come out alike as false, so
  // the caller can poll while the worker is still writing.
  try {
    return !parse_json(read_text_file(workdir / "job.json"))["finished_at"].is_null();
  } catch (const std::exception&) {
    return false;
  }
}

// Waits for two things, the finish time in memory and the final manifest on disk. With the first
// alone, a test could act on the job while its worker still had the manifest to write. After 180
// seconds it records a failure and returns the latest snapshot, so the caller's own status check
// still runs.
JobFields wait_finished(const JobPtr& job) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  while (std::chrono::steady_clock::now() < until) {
    const auto f = job->snapshot();
    if (f.finished_at && run_manifest_written(f.workdir)) return f;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ADD_FAILURE() << "job " << job->id() << " did not finish";
  return job->snapshot();
}

// The SDF output matters to the tests below: finding stack.sdf after a later export shows that the
// job's own options were used again.
pipeline::PipelineOptions test_options() {
  pipeline::PipelineOptions o;
  o.record.collect_uploads = false;
  o.physics.validate_sim = false;
  o.output.formats = {"sdf"};
  return o;
}

// Returns the text of the file, since submit takes the content of an upload and a name, not a
// path.
std::string stack_obj(const TempDir& tmp) {
  return read_text_file(testing::write_obj(tmp / "src" / "stack.obj", testing::three_box_stack()));
}

// A store holding one finished conversion of the box stack.
struct Converted {
  // Declared before the store so that it is destroyed after it: members go in reverse order, and
  // the store must be gone before its directory is removed.
  TempDir tmp;
  // Held by pointer so that a test can close the store early and open a second one on the same
  // root.
  std::unique_ptr<JobStore> store = std::make_unique<JobStore>(tmp / "root");
  std::string id;
  fs::path out;

  Converted() {
    const auto job = store->submit("stack.obj", stack_obj(tmp), test_options());
    const auto f = wait_finished(job);
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and cannot be
    // used in a constructor.
    EXPECT_EQ(f.status, DONE) << f.error.value_or("");
    id = job->id();
    out = f.workdir / "out";
  }
  fs::path urdf() const { return out / "stack.urdf"; }
};

int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  // The search moves on by one character, so overlapping matches count too: "aa" occurs twice in
  // "aaa".
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Returns the message of the expected error. A different standard exception, or none, records a
// test failure, so a call whose return value is dropped still checks the error's type.
template <class E, class F>
std::string error_of(F&& call) {
  try {
    call();
  } catch (const E& e) {
    return e.what();
  } catch (const std::exception& e) {
    ADD_FAILURE() << "another error: " << e.what();
    return "";
  }
  ADD_FAILURE() << "no error";
  return "";
}

// World positions of every body of the URDF at rest, by body name.
std::map<std::string, std::array<double, 3>> mujoco_bodies(const fs::path& urdf) {
  std::string error;
  mjModel* m = testing::load_in_mujoco(urdf, error);
  EXPECT_NE(m, nullptr) << error;
  std::map<std::string, std::array<double, 3>> out;
  // A model that does not load gives an empty map after the recorded failure, and the size
  // comparisons in the callers then fail as well.
  if (!m) return out;
  mjData* d = mj_makeData(m);
  // Positions in the world frame exist only once the forward pass has run on the fresh data.
  mj_forward(m, d);
  // Body 0 is the world itself and is skipped. xpos holds three numbers per body, so body 2
  // occupies entries 6 to 8.
  for (int b = 1; b < m->nbody; ++b)
    out[mj_id2name(m, mjOBJ_BODY, b)] = {d->xpos[3 * b], d->xpos[3 * b + 1], d->xpos[3 * b + 2]};
  mj_deleteData(d);
  mj_deleteModel(m);
  return out;
}

TEST(JobActions, UserSensorsAreRecordedOncePerNameAndSurviveReexports) {
  Converted c;
  JobStore& s = *c.store;
  s.add_sensor(c.id, Json{{"link", "base"}, {"type", "lidar"}, {"name", "front lidar"}});
  // "front lidar" is stored as "front_lidar", so this second call meets the same name and replaces
  // the first entry, giving two sensors from three additions.
  s.add_sensor(c.id, Json{{"link", "base"}, {"type", "lidar"}, {"name", "front_lidar"}, {"spec", {{"samples", 90}}}});
  s.add_sensor(c.id, Json{{"link", "arm"}, {"type", "imu"}, {"spec", {{"update_rate", 5}}}});

  const Json sidecar = parse_json(read_text_file(c.out / "user_sensors.json"));
  ASSERT_EQ(sidecar.size(), 2u);
  EXPECT_EQ(sidecar[0]["name"], "front_lidar");
  EXPECT_EQ(sidecar[0]["spec"]["samples"], 90);
  // A sensor added without a name gets one built from its type and link, and its spec is completed
  // with a default topic beside the given update rate.
  EXPECT_EQ(sidecar[1]["name"], "imu_arm");
  EXPECT_EQ(sidecar[1]["spec"], Json::parse(R"({"update_rate": 5, "topic": "imu"})"));

  // Run after each kind of re-export. Counting the tags catches both a lost sensor and one written
  // twice, and check_urdf confirms that the file still parses as a robot.
  const auto check = [&](const char* when) {
    const std::string urdf = read_text_file(c.urdf());
    EXPECT_EQ(count_of(urdf, "<sensor name="), 2) << when;
    EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", c.urdf().string()}).exit_code, 0) << when;
#ifdef KINEMORA_HAVE_SDFORMAT
    const auto sensors = testing::sdformat_sensors(c.urdf());
    ASSERT_EQ(sensors.size(), 2u) << when;
    EXPECT_EQ(sensors.at("front_lidar"), std::pair(std::string("base"), sdf::SensorType::LIDAR)) << when;
    EXPECT_EQ(sensors.at("imu_arm"), std::pair(std::string("arm"), sdf::SensorType::IMU)) << when;
#endif
  };
  check("after the additions");
  // A re-export writes the URDF afresh, with the recorded sensors in it.
  s.set_joint(c.id, Json{{"child", "arm"}, {"notes", "checked"}});
  check("after a joint edit");
  // An empty capture changes no joint but still goes through the export path.
  s.set_motion(c.id, Json::array());
  check("after a motion capture");

  // The refusals that follow must leave the sidecar as it is, so each of them has to come before
  // the write.
  const std::string before = read_text_file(c.out / "user_sensors.json");
  EXPECT_NE(error_of<NotFoundError>([&] {
              s.add_sensor(c.id, Json{{"link", "wheel"}, {"type", "imu"}});
            }).find("wheel"),
            std::string::npos);
  EXPECT_NE(error_of<InvalidJobActionError>([&] {
              s.add_sensor(c.id, Json{{"link", "base"}, {"type", "radar"}});
            }).find("radar"),
            std::string::npos);
  // An unknown job id is reported as not found, like an unknown link; an unknown sensor type is an
  // invalid action instead.
  error_of<NotFoundError>([&] { s.add_sensor("0123456789ab", Json{{"link", "base"}, {"type", "imu"}}); });
  EXPECT_EQ(read_text_file(c.out / "user_sensors.json"), before);
}

TEST(JobActions, AJointEditKeepsTheManualRotation) {
  Converted c;
  JobStore& s = *c.store;
  s.set_joint(c.id, Json{{"child", "arm"}, {"kind", "revolute"}, {"axis", {0, 0, 1}}, {"limits", {-1, 1}}});
  // Positions before the turn, the reference for the comparison further down.
  const auto plain = mujoco_bodies(c.urdf());
  // The axis is accepted with surrounding blanks and in upper case.
  const auto job = s.reorient(c.id, " Z ", 90);
  const auto r = *job->snapshot().manual_rotation;
  // A quarter turn about z, with the images of the axes as columns: x goes to (0, 1, 0) and y to
  // (-1, 0, 0). The tolerance below allows for a cosine of 90 degrees that is not exactly zero in
  // floating point.
  const double expected[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r[i][k], expected[i][k], 1e-12);
  const auto turned = mujoco_bodies(c.urdf());
  ASSERT_EQ(turned.size(), plain.size());
  ASSERT_TRUE(fs::exists(c.out / "stack.sdf"));  // the job's own options, SDF included

  // The former +x of the arm's offset from the column now points along +y.
  const auto offset = [](const auto& bodies) {
    const auto& a = bodies.at("arm");
    const auto& b = bodies.at("column");
    // The difference between two bodies cancels any shift of the whole robot, leaving the rotation
    // alone to compare. A quarter turn maps (x, y) to (-y, x), so an offset of (0.2, 0) would
    // become (0, 0.2).
    return std::array<double, 2>{a[0] - b[0], a[1] - b[1]};
  };
  EXPECT_NEAR(offset(turned)[0], -offset(plain)[1], 1e-6);
  EXPECT_NEAR(offset(turned)[1], offset(plain)[0], 1e-6);

  // The review downloaded and applied on the command line turns the robot
  // as the job did: its options record the turn.
  const fs::path downloaded = c.tmp / "download" / "stack.review.json";
  // The copy sits outside the job's directory, as a downloaded file would.
  fs::create_directories(downloaded.parent_path());
  fs::copy_file(c.out / "stack.review.json", downloaded);
  const auto recorded = review::ReviewDocument::load(downloaded).options;
  ASSERT_TRUE(recorded);
  EXPECT_EQ(recorded->at("extra_rotation"), Json(r));
  const auto applied = pipeline::apply_review(downloaded, std::nullopt, std::nullopt, false);
  const auto on_the_command_line = mujoco_bodies(applied.result.urdf_path);
  ASSERT_EQ(on_the_command_line.size(), turned.size());
  for (const auto& [name, p] : turned)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(on_the_command_line.at(name)[k], p[k], 1e-9) << name;

  // This edit does not mention the rotation, yet it exports the robot again. Without the stored
  // turn, the bodies would fall back to the positions in the first map.
  s.set_joint(c.id, Json{{"child", "arm"}, {"limits", {-0.5, 0.5}}, {"actuated", true}});
  const auto edited = mujoco_bodies(c.urdf());
  ASSERT_EQ(edited.size(), turned.size());
  for (const auto& [name, p] : turned)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(edited.at(name)[k], p[k], 1e-9) << name;
  EXPECT_TRUE(fs::exists(c.out / "stack.sdf"));

  // The manifest keeps the rotation and the options for a restarted store.
  const fs::path root = s.root();
  c.store.reset();
  JobStore restarted(root);
  const auto restored = restarted.get(c.id)->snapshot();
  ASSERT_TRUE(restored.manual_rotation);
  EXPECT_EQ(*restored.manual_rotation, r);
  ASSERT_TRUE(restored.options);
  EXPECT_EQ(pipeline::options_from_json(*restored.options), test_options());

  EXPECT_EQ(error_of<InvalidJobActionError>([&] { restarted.reorient(c.id, "w", 90); }), "axis must be one of x, y, z");
  // The refused axis leaves the earlier rotation in place.
  EXPECT_EQ(*restarted.get(c.id)->snapshot().manual_rotation, r);
}

TEST(JobActions, MotionCapturesBecomeHumanJointsInTheUrdf) {
  Converted c;
  JobStore& s = *c.store;
  s.set_joint(c.id, Json{{"child", "arm"}, {"kind", "prismatic"}, {"axis", {0, 0, 1}}});
  // The limits are given high to low and come out sorted as -0.5 and 1.2, and the number 0 is read
  // as not actuated. The row for a link that does not exist is passed over without failing the
  // call.
  s.set_motion(c.id, Json::array({Json{{"child", "arm"}, {"limits", {1.2, -0.5}}, {"actuated", 0}},
                                  Json{{"child", "nothing"}, {"limits", {0, 1}}}}));
  const auto model = urdf::parseURDF(read_text_file(c.urdf()));
  ASSERT_TRUE(model);
  // Without this flag the test would pass when no joint leads to the arm, since the checks inside
  // the loop would not run.
  bool seen = false;
  for (const auto& [name, joint] : model->joints_) {
    if (joint->child_link_name != "arm") continue;
    seen = true;
    EXPECT_EQ(joint->type, urdf::Joint::PRISMATIC);
    ASSERT_TRUE(joint->limits);
    EXPECT_DOUBLE_EQ(joint->limits->lower, -0.5);
    EXPECT_DOUBLE_EQ(joint->limits->upper, 1.2);
  }
  EXPECT_TRUE(seen);
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", c.urdf().string()}).exit_code, 0);
  const auto doc = s.review_doc(c.id);
  const auto* row =
      &*std::find_if(doc.joints.begin(), doc.joints.end(), [](const auto& j) { return j.child == "arm"; });
  // The source marks the row as decided by a person, through a motion capture.
  EXPECT_EQ(row->source, "human:motion");
  EXPECT_EQ(row->actuated, false);
  EXPECT_EQ(c.store->get(c.id)->snapshot().result->at("corrections_applied").get<int>() >= 1, true);

  // A capture that cannot be read fails the whole call before anything is written.
  const auto before = testing::files_below(c.out);
  // One limit where two are needed makes the capture unreadable.
  error_of<InvalidJobActionError>([&] {
    s.set_motion(c.id, Json::array({Json{{"child", "arm"}, {"limits", {0.5}}}}));
  });
  EXPECT_EQ(testing::files_below(c.out), before);

  // The column dragged about a vertical line through the base's centre.
  Json poses = Json::array();
  // Each pose is a 4x4 matrix listed row by row, a rotation by a radians about z with no
  // translation. The steps of 0.3 up to 0.9 radians give the solver a motion from which to find
  // the joint's kind and axis.
  for (const double a : {0.0, 0.3, 0.6, 0.9}) {
    poses.push_back(
        Json::array({Json::array({std::cos(a), -std::sin(a), 0, 0}), Json::array({std::sin(a), std::cos(a), 0, 0}),
                     Json::array({0, 0, 1, 0}), Json::array({0, 0, 0, 1})}));
  }
  s.set_motion_trajectory(c.id, Json::array({Json{{"child", "column"}, {"poses", poses}}}));
  const auto solved = s.review_doc(c.id);
  for (const auto& j : solved.joints) {
    if (j.child != "column") continue;
    EXPECT_EQ(j.kind, "revolute");
    ASSERT_TRUE(j.axis);
    // The sign is left open: turning about -z by the opposite angle is the same motion.
    EXPECT_NEAR(std::abs((*j.axis)[2]), 1.0, 1e-6);
    EXPECT_EQ(j.source, "human:motion");
  }
}

TEST(JobActions, ApplyRefusesAnotherJobsDocumentAndLeavesTheFilesAlone) {
  Converted a;
  JobStore& s = *a.store;
  // The second job converts the same box stack under the same file name, and its document is still
  // refused as belonging to another input.
  const auto other = s.submit("stack.obj", stack_obj(a.tmp), test_options());
  ASSERT_EQ(wait_finished(other).status, DONE);
  const std::string theirs = read_text_file(other->snapshot().workdir / "out" / "stack.review.json");
  const std::string ours = read_text_file(a.out / "stack.review.json");

  // Taken before the three refusals, so one comparison after them shows that none of them wrote,
  // removed or altered a file.
  const auto before = testing::files_below(a.out);
  Json renamed = parse_json(ours);
  renamed["robot_name"] = "intruder";
  EXPECT_NE(error_of<InvalidJobActionError>([&] { s.apply(a.id, theirs); }).find("another input"), std::string::npos);
  EXPECT_NE(error_of<InvalidJobActionError>([&] { s.apply(a.id, dump_json(renamed)); }).find("intruder"),
            std::string::npos);
  // Text that is not JSON fails as an invalid review, a different error from a readable document
  // that belongs elsewhere.
  error_of<review::InvalidReviewError>([&] { s.apply(a.id, "{not json"); });
  EXPECT_EQ(testing::files_below(a.out), before);

  // The job's own document applies; options it names give way to the job's.
  Json edited = parse_json(ours);
  const Json options = edited["options"];
  // A document comes from the caller, so a path placed in its options must not replace what the
  // job was submitted with. The edited note in the same document does get through, which shows
  // that it was applied and not ignored.
  edited["options"]["catalog_path"] = "/etc/passwd";
  edited["joints"][0]["notes"] = "seen";
  s.apply(a.id, dump_json(edited));
  const Json stored = parse_json(read_text_file(a.out / "stack.review.json"));
  EXPECT_EQ(stored["options"], options);
  EXPECT_EQ(stored["joints"][0]["notes"], "seen");
}

TEST(JobActions, RefusalsOfTheFrame) {
  Converted c;
  JobStore& s = *c.store;
  // The submission itself succeeds; the unreadable mesh shows up later as a job that finished with
  // an error.
  const auto failed = s.submit("broken.obj", "not a mesh", test_options());
  const auto f = wait_finished(failed);
  ASSERT_EQ(f.status, ERROR);
  EXPECT_EQ(error_of<JobConflictError>([&] {
              s.set_joint(failed->id(), Json{{"child", "arm"}});
            }),
            "job " + failed->id() + " is not in a completed state (error)");
  EXPECT_EQ(error_of<InvalidJobActionError>([&] {
              s.set_joint(c.id, Json{{"parent", "base"}});
            }),
            "edit requires a 'child' link");
  EXPECT_NE(error_of<NotFoundError>([&] {
              s.set_joint(c.id, Json{{"child", "ghost"}});
            }).find("ghost"),
            std::string::npos);
  // Operator names are matched with their case, so the capital letter makes this one unknown.
  EXPECT_EQ(error_of<InvalidJobActionError>([&] { s.bulk_edit(c.id, "Merge_fasteners"); }),
            "unknown bulk operator 'Merge_fasteners'");
  // An empty source child is treated like a missing one.
  EXPECT_EQ(error_of<InvalidJobActionError>([&] { s.bulk_edit(c.id, "propagate_instances", ""); }),
            "propagate_instances requires 'source_child'");
  // Finding nothing to merge is an ordinary result with a count of 0, not an error.
  EXPECT_EQ(s.bulk_edit(c.id, "merge_fasteners"), Json::parse(R"({"operator": "merge_fasteners", "changed": 0})"));
  EXPECT_EQ(s.review_queue(c.id)["ranked"].size(), s.review_doc(c.id).joints.size());
  EXPECT_EQ(error_of<JobConflictError>([&] { s.simulate_current(failed->id()); }),
            "job " + failed->id() + " has no exported URDF");

  {
    // A bulk operator leaves the rows a person decided as they are.
    auto doc = s.review_doc(c.id);
    ASSERT_EQ(doc.joints.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      // Both rows get wheel names and the same kind and axis, so the source is what separates
      // them. The operator then reports one change: the geometric row turns continuous and the
      // human one stays revolute.
      doc.joints[i].child = i == 0 ? "wheel_left" : "wheel_right";
      doc.joints[i].kind = "revolute";
      doc.joints[i].axis = std::vector<double>{0, 0, 1};
      doc.joints[i].source = i == 0 ? "human:authored" : "geometric:contact";
    }
    // Written straight to the job's directory, past the store; the bulk edit below picks the rows
    // up from this file.
    doc.save(c.out / "stack.review.json");
    EXPECT_EQ(s.bulk_edit(c.id, "set_wheels_continuous")["changed"], 1);
    const auto after = s.review_doc(c.id);
    EXPECT_EQ(after.joints[0].kind, "revolute");
    EXPECT_EQ(after.joints[1].kind, "continuous");
  }
  {
    // A job a worker has yet to run takes no action.
    std::mutex m;
    // The setup holds a job in the queue: the store has a single worker, and the hook blocks it
    // after the first job. The first call finds calls at 0 and waits, while the later call for the
    // queued job finds 1 and returns at once.
    std::condition_variable cv;
    bool release = false;
    std::atomic<int> calls{0};  // these outlive the store, whose thread uses them
    JobStore one(c.tmp / "one", 1);
    one.set_completion_hook([&](const JobPtr&) {
      std::unique_lock lock(m);
      if (calls++ == 0) cv.wait(lock, [&] { return release; });
    });
    // Content that is no mesh ends quickly, and the hook is called for failed jobs too. The loop
    // below waits until the worker is inside the hook, so the next submission is sure to stay
    // queued.
    one.submit("broken.obj", "x");
    while (calls.load() < 1) std::this_thread::yield();
    const auto queued = one.submit_segment("stack.obj", stack_obj(c.tmp), test_options());
    // Every action tried on the queued job must give this same text, so the state check comes
    // before anything specific to the action.
    const std::string refusal = "job " + queued->id() + " is not in a completed state (queued)";
    EXPECT_EQ(error_of<JobConflictError>([&] { one.apply_segmentation(queued->id(), Json::object()); }), refusal);
    EXPECT_EQ(error_of<JobConflictError>([&] { one.repaint(queued->id(), std::vector<Json>{}, std::nullopt); }),
              refusal);
    EXPECT_EQ(error_of<JobConflictError>([&] {
                one.add_sensor(queued->id(), Json{{"link", "base"}, {"type", "imu"}});
              }),
              refusal);
    {
      // The flag changes under the mutex the hook waits with; otherwise the change could fall
      // between its test of the flag and its sleep, and the wake-up would be lost.
      std::lock_guard lock(m);
      release = true;
    }
    cv.notify_all();
    // Once released, the queued job runs to its end, unharmed by the refused actions.
    EXPECT_EQ(wait_finished(queued).status, DONE);
  }

  // With the document gone there is nothing to reorient, and the check after the refusal shows
  // that no rotation was recorded before the error.
  fs::remove(c.out / "stack.review.json");
  EXPECT_EQ(error_of<JobConflictError>([&] { s.reorient(c.id, "x", 90); }), "job " + c.id + " has no review document");
  EXPECT_FALSE(s.get(c.id)->snapshot().manual_rotation);

  // A redo converts the stored input again, with the job's options.
  const auto again = s.redo(c.id);
  EXPECT_NE(again->id(), c.id);
  const auto g = wait_finished(again);
  EXPECT_EQ(g.status, DONE);
  EXPECT_TRUE(fs::exists(g.workdir / "out" / "stack.sdf"));
}

// One closed box as a single-object OBJ: a fused shell to cut.
std::string box_obj(const TempDir& tmp) {
  return read_text_file(testing::write_obj(tmp / "src" / "slab.obj",
                                           std::vector<testing::BoxSpec>{{"slab", {0, 0, 0}, {0.4, 0.1, 0.1}}}));
}

TEST(JobActions, FusedMeshJobs) {
  TempDir tmp;
  JobStore s(tmp / "root");

  // Three separate shells: a proposal, no automatic cut, then a confirmed plan.
  const auto seg = s.submit_segment("stack.obj", stack_obj(tmp), test_options());
  const auto f = wait_finished(seg);
  ASSERT_EQ(f.status, DONE) << f.error.value_or("");
  EXPECT_EQ(f.kind, "segment");
  ASSERT_TRUE(f.segmentation);
  // Parts are numbered from 0, so the third shell is the file part_2.stl.
  EXPECT_EQ(f.segmentation->at("num_parts"), 3);
  EXPECT_EQ(f.segmentation->at("is_monolith"), false);
  EXPECT_EQ(f.segmentation->at("suggested_cut_planes"), Json::array());
  // No robot exists yet: separate shells wait for a confirmed plan, unlike the fused shell further
  // down.
  EXPECT_FALSE(f.result);
  EXPECT_TRUE(fs::exists(f.workdir / "out" / "segmentation" / "part_2.stl"));

  // The refused plan leaves the job a segmentation job, so the valid plan after it is still
  // accepted.
  EXPECT_NE(error_of<InvalidJobActionError>([&] {
              s.apply_segmentation(seg->id(), Json{{"unit_scale", "x"}});
            }).find("unit_scale"),
            std::string::npos);
  // Members are part numbers: part 0 becomes "foot" and parts 1 and 2 together become "body", so
  // three parts end as two links.
  s.apply_segmentation(seg->id(), Json::parse(R"({"groups": [{"name": "foot", "members": [0]},
                                                             {"name": "body", "members": [1, 2]}]})"));
  // Read without waiting, because the conversion is complete when apply_segmentation returns.
  const auto g = seg->snapshot();
  EXPECT_EQ(g.kind, "convert");
  EXPECT_FALSE(g.segmentation);
  ASSERT_TRUE(g.result);
  EXPECT_EQ(g.result->at("num_links"), 2);
  EXPECT_EQ(testing::run_command({"/usr/bin/check_urdf", (g.workdir / "out" / "stack.urdf").string()}).exit_code, 0);
  EXPECT_EQ(parse_json(read_text_file(g.workdir / "job.json"))["kind"], "convert");
  // A confirmed plan turns the job into a conversion, in memory and in its manifest, so it cannot
  // be confirmed a second time.
  EXPECT_EQ(error_of<JobConflictError>([&] { s.apply_segmentation(seg->id(), Json::object()); }),
            "job " + seg->id() + " is not a segmentation job");

  // One fused shell with a neck: the proposal and, beside it, the automatic cut.
  geometry::TriMesh bell = testing::dumbbell();
  bell.vertices *= 40.0;  // millimetres
  geometry::write_stl_binary(tmp / "src" / "bell.stl", bell);
  const auto fused = s.submit_segment("bell.stl", read_text_file(tmp / "src" / "bell.stl"), test_options());
  const auto b = wait_finished(fused);
  ASSERT_EQ(b.status, DONE) << b.error.value_or("");
  EXPECT_EQ(b.kind, "segment");
  EXPECT_EQ(b.segmentation->at("is_monolith"), true);
  EXPECT_FALSE(b.segmentation->at("suggested_cut_planes").empty());
  // A fused shell already has a result from the automatic cut, yet the job stays a segmentation
  // job that can still take a plan.
  ASSERT_TRUE(b.result);
  EXPECT_EQ(b.result->at("num_links"), 2);
  EXPECT_TRUE(fs::exists(b.workdir / "out" / (*b.robot_name + ".painted.glb")));
  EXPECT_EQ(error_of<InvalidJobActionError>([&] {
              s.apply_segmentation(fused->id(), Json{{"groups", {{{"members", Json::array()}}}}});
            }),
            "Segmentation plan produced no parts (every group empty).");
  // A plan without parts is refused before the job changes kind.
  EXPECT_EQ(fused->snapshot().kind, "segment");

  // A slab painted by one plane, then re-cut by two; the re-cut is logged.
  const fs::path cwd = fs::current_path();
  // The cut log goes to a dataset folder under the current directory, so the test moves into its
  // temporary one and goes back after reading the log.
  fs::current_path(tmp.path());
  const auto paint = s.submit_paint("slab.obj", box_obj(tmp), std::vector<Json>{Json{{"axis", "x"}, {"t", 0.5}}},
                                    std::nullopt, test_options());
  const auto p = wait_finished(paint);
  EXPECT_EQ(p.status, DONE) << p.error.value_or("");
  EXPECT_EQ(p.kind, "paint");
  // Planes and labels exclude each other, and giving neither is refused just as well.
  EXPECT_EQ(error_of<InvalidJobActionError>([&] { s.repaint(paint->id(), std::nullopt, std::nullopt); }),
            "provide exactly one of planes or labels");
  s.repaint(paint->id(), std::vector<Json>{Json{{"axis", "x"}, {"t", 0.3}}, Json{{"axis", "x"}, {"t", 0.7}}},
            std::nullopt);
  const auto q = paint->snapshot();
  EXPECT_EQ(q.kind, "convert");
  EXPECT_EQ(q.robot_name, p.robot_name);
  // Two planes across one slab leave three pieces, one link for each.
  EXPECT_EQ(q.result->at("num_links"), 3);
  const std::string log = read_text_file(tmp / "dataset" / "monolith_cuts.jsonl");
  fs::current_path(cwd);
  // Parsing the whole log as one document works because it holds a single record: the re-cut with
  // its two planes is logged, the first paint is not.
  EXPECT_EQ(parse_json(log)["num_cuts"], 2);
  EXPECT_EQ(
      testing::run_command({"/usr/bin/check_urdf", (q.workdir / "out" / (*q.robot_name + ".urdf")).string()}).exit_code,
      0);
}

}  // namespace
}  // namespace kinemora::service
