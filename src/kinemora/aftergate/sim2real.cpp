/*
 * Turns a finished plan into the list of things to re-check on the real robot, and that list into
 * Markdown and JSON. build_reality_gap_report first tests the verdict, then plan_items walks the
 * plan and copies fixed notes from the tables at the top, filling in values from the plan through
 * str_of. The stub generator runs last, so a refused verdict or a malformed plan leaves the disk
 * untouched. The report then stands by itself: to_markdown regroups the items by category, to_dict
 * keeps them in list order, and save_report needs nothing but the report and a folder.
 */
#include "kinemora/aftergate/sim2real.hpp"

#include "kinemora/aftergate/documents.hpp"
#include "kinemora/aftergate/hardware_stub.hpp"
#include "kinemora/corpus/python_json.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/ros2/contract.hpp"
#include "kinemora/xacro/value.hpp"

namespace kinemora::aftergate {

namespace fs = std::filesystem;

// The keys are compared whole with the plan's "sensor" text, so a type spelt differently adds no
// note and raises nothing. Row order has no effect on the report, which follows the plan. The size
// 6 is repeated in the header's declaration and has to change with it when a row is added.
const std::array<std::pair<std::string_view, std::string_view>, 6> kSensorNotes{{
    {"lidar_2d",
     "Add range noise (~1-3cm stddev) and angular jitter before trusting sim-tuned SLAM/costmap params on hardware. "
     "Real LiDAR also has ~50-100ms latency vs sim's near-zero -- re-check costmap update/publish rates and any "
     "timeout thresholds against that."},
    {"lidar_3d",
     "Add range + angular noise per-beam; real 3D LiDAR point clouds are also sparser at range than a sim's "
     "idealized rays -- re-verify obstacle-detection distance assumptions."},
    {"camera",
     "Add photometric noise, motion blur, and rolling-shutter effects for any vision pipeline tuned in sim. Expect "
     "~30-100ms end-to-end latency (capture+encode+transport) vs sim's near-instant frames -- this alone can break "
     "tightly-timed visual servoing."},
    {"depth_camera",
     "Real depth cameras have missing/noisy data at edges, low-texture, and reflective surfaces that sim depth "
     "doesn't model -- add dropout + noise, and re-verify any obstacle-inflation margins that assumed clean sim "
     "depth."},
    {"imu",
     "Real IMUs have bias drift and higher noise density than sim defaults -- recalibrate bias at startup (robot "
     "stationary) and re-tune any complementary/Kalman filter (robot_localization) gains; a sim-tuned filter will "
     "drift on real hardware."},
    {"force_torque",
     "Add sensor noise and a settling-time filter; verify sign conventions and zero-offset against the real "
     "sensor's datasheet -- these vary by vendor and sim can't catch a flipped sign."},
}};

const std::string_view kManipulationNote =
    "MoveIt planning parameters (velocity/acceleration scaling, OMPL timeouts) were tuned against sim's ideal joint "
    "tracking -- real actuators have backlash, compliance, and torque limits sim doesn't model. Start with reduced "
    "velocity/acceleration scaling factors and increase gradually.";

namespace {

// Row order is section order in the Markdown. The first text of a row has to equal the category
// that plan_items or a calibration constant writes, since to_markdown selects items by that
// comparison.
constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kSections{{
    {"sensor", "## Sensor noise & latency sim quietly assumes away"},
    {"controller", "## Controller gains tuned against sim's frictionless kinematics"},
    {"manipulation", "## Manipulation"},
    {"calibration", "## Calibration checklist"},
}};

// Opens with the backtick that closes the stub path; to_markdown writes the opening one just
// before the path.
constexpr std::string_view kStubTail =
    "` -- a real, buildable `hardware_interface::SystemInterface` plugin skeleton wired to the exact same joint "
    "names/interfaces as the sim `<ros2_control>` block. `read()`/`write()` are `TODO`-marked stubs (your motor "
    "driver is robot-specific); once filled in, swapping sim for real is a one-line change to the URDF's "
    "`<ros2_control><hardware><plugin>` name -- same `controllers.yaml`, same `controller_manager`, same everything "
    "else.";

const Sim2RealItem kSensorMounting{
    "calibration", "sensor mounting",
    "Verify base_link -> each sensor frame static transforms against the REAL robot's measured mounting (not just "
    "the CAD/URDF nominal values) -- a few mm/degrees off is invisible in sim but shows up as SLAM/localization "
    "drift on hardware."};
const Sim2RealItem kWheelOdometry{
    "calibration", "wheel odometry",
    "Drive a known straight-line distance and a known in-place rotation on the real robot; if measured drift "
    "exceeds ~2%, correct wheel_radius/wheel_separation in controllers.yaml."};
const Sim2RealItem kImuBias{
    "calibration", "IMU bias",
    "Calibrate IMU bias with the robot stationary before every real-world session -- sim IMUs start with zero "
    "bias, real ones don't."};
const Sim2RealItem kCameraIntrinsics{
    "calibration", "camera intrinsics",
    "Run a standard checkerboard/ChArUco intrinsic calibration on the real camera -- sim camera intrinsics are "
    "ideal (no lens distortion) unless explicitly configured otherwise."};

// str() of a plan value: a text as it is, anything else as Python shows it;
// an absent member is None.
std::string str_of(const Json& entry, const char* key) {
  const auto it = entry.find(key);
  if (it == entry.end()) return "None";
  return it->is_string() ? it->get<std::string>() : corpus::python_display(*it);
}

// Hands back the very reference it was given, which lets callers chain find() on the result and
// compare the iterator with entry.end(); returning a copy would make that comparison invalid.
const Json& object_entry(const Json& entry, const char* what) {
  if (!entry.is_object()) throw ros2::ArgumentError(std::string(what) + " entry must be an object, got " + entry.dump());
  return entry;
}

std::optional<std::string> sensor_type(const Json& entry) {
  const auto it = object_entry(entry, "perception").find("sensor");
  if (it == entry.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

bool has_sensor(const ros2::StackPlan& plan, std::string_view type) {
  for (const Json& entry : plan.perception) {
    if (sensor_type(entry) == type) return true;
  }
  return false;
}

// A missing "controller" is replaced by a general phrase, while one that is present goes through
// str_of whatever its type. The speed is quoted when it holds a value: a max_vel_x of "0.4" adds "
// (desired_linear_vel=0.4 m/s)", and null or absent adds nothing, where str_of alone would have
// written None for a missing one.
std::string navigation_note(const Json& nav) {
  std::string note = "controller_server's ";
  note += nav.contains("controller") ? str_of(nav, "controller") : "the selected controller";
  note += " was tuned against sim's frictionless kinematics";
  if (const auto speed = nav.find("max_vel_x"); speed != nav.end() && !speed->is_null())
    note += " (desired_linear_vel=" + str_of(nav, "max_vel_x") + " m/s)";
  return note +
         " -- reduce speed ~20-30% and re-tune gains on real motors before trusting these numbers; real wheel "
         "slip/backlash shows up as tracking error costmap-based nav2 can't see coming.";
}

bool is_diff_drive(const Json& controller) {
  const auto type = object_entry(controller, "controllers").find("type");
  const std::string text = type == controller.end() ? std::string() : str_of(controller, "type");
  // A substring test, so a type with a plugin suffix is recognised as well:
  // "diff_drive_controller/DiffDriveController" matches. A missing type has become an empty text
  // and does not.
  return text.find("diff_drive_controller") != std::string::npos;
}

std::vector<Sim2RealItem> plan_items(const ros2::StackPlan& plan) {
  std::vector<Sim2RealItem> items;
  for (const Json& entry : plan.perception) {
    const std::optional<std::string> type = sensor_type(entry);
    for (const auto& [sensor, note] : kSensorNotes) {
      // The table's keys differ, so one entry adds at most one item, but two "lidar_2d" entries
      // add two equal items.
      if (type == sensor) items.push_back({"sensor", std::string(sensor), std::string(note)});
    }
  }
  // Null means no navigation and passes. The shape is tested before the truth, so that a list or a
  // number is reported as an error whatever its truth value, and navigation_note can rely on
  // getting an object.
  if (!plan.navigation.is_null() && !plan.navigation.is_object())
    throw ros2::ArgumentError("navigation must be an object, got " + plan.navigation.dump());
  if (json_truthy(plan.navigation))
    items.push_back({"controller", "nav2 controller_server", navigation_note(plan.navigation)});
  for (const Json& controller : plan.controllers) {
    if (!is_diff_drive(controller)) continue;
    const auto name = controller.find("name");
    // str_of would turn a missing name into the subject "None", so it is tested here. The two
    // wheel values below have no such test and read None when absent.
    if (name == controller.end()) throw ros2::MissingKeyError("differential-drive controller entry has no 'name'");
    items.push_back({"controller", str_of(controller, "name"),
                     "wheel_separation=" + str_of(controller, "wheel_separation") +
                         "/wheel_radius=" + str_of(controller, "wheel_radius") +
                         " are measured from the model (real, not seeded) -- but real motor response (acceleration "
                         "limits, velocity PID) still needs tuning on hardware; start conservative and increase "
                         "gains gradually."});
  }
  // Just the truth of the value counts here; its contents are not read and its shape is not
  // checked.
  if (json_truthy(plan.manipulation)) items.push_back({"manipulation", "MoveIt planning", std::string(kManipulationNote)});
  items.push_back(kSensorMounting);
  if (!plan.controllers.empty()) items.push_back(kWheelOdometry);
  if (has_sensor(plan, "imu")) items.push_back(kImuBias);
  if (has_sensor(plan, "camera")) items.push_back(kCameraIntrinsics);
  return items;
}

}  // namespace

Json Sim2RealItem::to_dict() const { return Json{{"category", category}, {"subject", subject}, {"note", note}}; }

Json Sim2RealReport::to_dict() const {
  Json list = Json::array();
  for (const Sim2RealItem& item : items) list.push_back(item.to_dict());
  return Json{{"robot_name", robot_name},
              {"items", list},
              {"hardware_stub_path", hardware_stub_path ? Json(hardware_stub_path->string()) : Json(nullptr)}};
}

std::string Sim2RealReport::to_markdown() const {
  std::vector<std::string> lines = {
      "# Sim2Real handoff report -- " + robot_name,
      "",
      "Your sim mission passed the release gate. This is the honest last mile to hardware --",
      "every item below is a **seeded starting point** to measure/tune on the real robot, not a",
      "guaranteed-correct value (docs/ros2-workflow/09 #3).",
      "",
  };
  for (const auto& [category, heading] : kSections) {
    bool any = false;
    // All items are scanned once per section, which groups them by category whatever order the
    // vector has, while items of one category keep their relative order.
    for (const Sim2RealItem& item : items) {
      if (item.category != category) continue;
      if (!any) lines.insert(lines.end(), {std::string(heading), ""});
      any = true;
      lines.push_back("- **" + item.subject + "**: " + item.note);
    }
    if (any) lines.emplace_back();
  }
  if (hardware_stub_path) {
    lines.insert(lines.end(), {"## Real hardware_interface driver stub", "",
                               "Generated at `" + hardware_stub_path->string() + std::string(kStubTail), ""});
  }
  std::string out;
  // The separator goes before each line but the first, so the closing line feed comes from the
  // last element being empty: "a", "", "b", "" becomes a, a blank line, then b with its line feed.
  // A new block has to end with one empty line too.
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

Sim2RealReport build_reality_gap_report(const ros2::StackPlan& plan, const ros2::VerdictReport& verdict,
                                        const std::optional<std::vector<JointPrediction>>& joints,
                                        const std::optional<fs::path>& ws_dir) {
  if (!verdict.passed()) {
    const std::optional<std::string> blocker = verdict.blocker();
    throw MissionNotPassedError("sim2real report requires a passing VerdictReport for " +
                                xacro::py_string_repr(plan.robot_name) + " -- got: " + blocker.value_or("None"));
  }
  Sim2RealReport report{plan.robot_name, plan_items(plan), std::nullopt};
  // Both arguments are tested for presence. With one missing the path stays empty, and to_markdown
  // drops the stub section.
  if (joints && ws_dir) report.hardware_stub_path = generate_hardware_interface_stub(plan.robot_name, *joints, *ws_dir / "src");
  return report;
}

std::pair<fs::path, fs::path> save_report(const Sim2RealReport& report, const fs::path& ws_dir) {
  const fs::path out_dir = ws_dir / "verify_artifacts";
  make_directories(out_dir);
  const fs::path md = out_dir / "sim2real_report.md";
  const fs::path json = out_dir / "sim2real_report.json";
  write_text_atomic(md, report.to_markdown());
  write_text_atomic(json, json_document_text(report.to_dict()));
  return {md, json};
}

}  // namespace kinemora::aftergate
