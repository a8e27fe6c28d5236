// The RL assets of a conversion: randomization ranges with their worked
// values, the teleop mapping's keys and steps, and the generated files read
// back by python3 (json, py_compile, and the driver run with a stand-in
// pynput).
#include <gtest/gtest.h>

#include "kinemora/fs.hpp"
#include "kinemora/rl/isaac_lab.hpp"
#include "kinemora/rl/randomization.hpp"
#include "kinemora/rl/teleop.hpp"
#include "kinemora/safe_path.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::rl {
namespace {

namespace fs = std::filesystem;

// Feeds one made-up conversion through the randomization, teleop and Isaac Lab exporters and
// compares the results with values worked out by hand. The helpers build joints that all hang from
// one base link, and the exporters derive the joint names from the child, so "slide" is looked up
// as "j_slide". The first tests inspect the structures in memory. The later ones write the files
// to a temporary folder and let python3 parse, compile and run them, so the order of the sample
// joints also decides which keys the driver test types.
JointPrediction joint(std::string child, JointKind kind, std::optional<std::pair<double, double>> limits,
                      std::optional<std::string> limits_source = std::nullopt, double confidence = 1.0,
                      std::string source = "geometric:x") {
  JointPrediction j;
  j.parent = "base";
  j.child = std::move(child);
  j.kind = kind;
  j.limits = limits;
  j.limits_source = std::move(limits_source);
  j.confidence = confidence;
  j.source = std::move(source);
  return j;
}

// Every joint kind, inverted and equal limits, and every mass method.
pipeline::ConversionResult sample_result(std::string robot = "demo_arm") {
  pipeline::ConversionResult r;
  r.robot_name = std::move(robot);
  // Slide and elbow must stay first: teleop hands out key pairs in joint order, and the driver
  // test relies on q moving the slide and w the elbow. Append new joints at the end.
  r.joints = {
      joint("slide", JointKind::PRISMATIC, std::pair{0.0, 0.1}, "sim:self-collision-sweep"),
      joint("elbow", JointKind::REVOLUTE, std::pair{-1.57, 1.57}, "corpus:prior(elbow)", 0.6),
      joint("wheel", JointKind::CONTINUOUS, std::pair{-1.0, 1.0}),
      joint("flipped", JointKind::REVOLUTE, std::pair{1.0, 0.0}),
      joint("stuck", JointKind::PRISMATIC, std::pair{0.5, 0.5}),
      joint("loose", JointKind::REVOLUTE, std::nullopt, std::nullopt, 1.7, "semantic:prior"),
      joint("bracket", JointKind::FIXED, std::nullopt),
      joint("ball", JointKind::SPHERICAL, std::nullopt),
  };
  // Only three links have a quality row, and one names an unknown method, so the defaults for a
  // missing row and for an unrecognised method are both exercised.
  r.inertia_quality = {Json{{"name", "elbow"}, {"method", "hull_fallback"}, {"mass_kg", 1.0}},
                       Json{{"name", "slide"}, {"method", "mirtich_voxelized"}},
                       Json{{"name", "wheel"}, {"method", "odd_method"}}};
  return r;
}

const Json& entry(const Json& list, const std::string& name, const char* key = "joint") {
  // The returned reference points into the list, so the list must outlive it. A missing name
  // throws, which fails the test at once instead of comparing against a null value.
  for (const Json& e : list)
    if (e.at(key) == name) return e;
  throw std::runtime_error("no entry " + name);
}

TEST(Randomization, RangesFollowHowUncertainEachValueIs) {
  const RandomizationSpec spec = build_randomization(sample_result());
  ASSERT_EQ(spec.joints.size(), 6u) << "fixed and spherical joints get no entry";

  const Json& slide = entry(spec.joints, "j_slide");
  // The range half-width is the fraction times the travel: 0.05 * 0.1 = 0.005 around each limit.
  // For the elbow it is 0.29 * 3.14 = 0.9106, so the lower limit -1.57 spreads to -2.4806 and
  // -0.6594.
  EXPECT_EQ(slide["uncertainty_frac"], 0.05);
  EXPECT_EQ(slide["lower_range"], Json::array({-0.005, 0.005}));
  EXPECT_EQ(slide["upper_range"], Json::array({0.095, 0.105}));
  const Json& elbow = entry(spec.joints, "j_elbow");
  EXPECT_EQ(elbow["uncertainty_frac"], 0.29);
  EXPECT_EQ(elbow["lower_range"], Json::array({-2.4806, -0.6594}));
  EXPECT_EQ(elbow["upper_range"], Json::array({0.6594, 2.4806}));
  EXPECT_EQ(elbow["confidence"], 0.6);
  // Inverted limits still give ordered ranges; equal limits collapse.
  EXPECT_EQ(entry(spec.joints, "j_flipped")["lower_range"], Json::array({0.0, 1.0}));
  // Equal limits have no travel, so the half-width is zero whatever the uncertainty.
  EXPECT_EQ(entry(spec.joints, "j_stuck")["upper_range"], Json::array({0.5, 0.5}));
  // A continuous joint, and one without limits, carry no ranges; the shown
  // source falls back to the joint's source.
  EXPECT_FALSE(entry(spec.joints, "j_wheel").contains("lower_range"));
  const Json& loose = entry(spec.joints, "j_loose");
  EXPECT_EQ(loose["limits_source"], "semantic:prior");
  // Counting the keys also catches a range added under any other name.
  EXPECT_EQ(loose.size(), 4u);

  struct Case {
    std::optional<std::string> source;
    double confidence;
    double frac;
  };
  // The values fit a base set by the source plus a tenth of the missing confidence: no source at
  // 0.5 would be 0.12 + 0.05 = 0.17, the same as the unknown source "nothing". Confidence is
  // clamped to 0 to 1, so 1.7 gives 0.12 and -0.5 gives 0.22. A corpus source starts at 0.25 in
  // either letter case and stops at 0.3, where zero confidence would otherwise reach 0.35.
  for (const Case& c : std::vector<Case>{{"CORPUS:MOTION(x)", 1.0, 0.25},
                                         {"corpus:prior", 0.0, 0.3},
                                         {std::nullopt, 1.7, 0.12},
                                         {std::nullopt, -0.5, 0.22},
                                         {"human", 0.5, 0.1},
                                         {"nothing", 0.5, 0.17}})
    EXPECT_EQ(limit_uncertainty(c.source, c.confidence), c.frac) << c.source.value_or("(none)") << " " << c.confidence;

  // Every joint end, sorted by code point, with its mass method.
  std::vector<std::string> links;
  // Links are gathered from the ends of all joints, so bracket and ball appear here although their
  // fixed and spherical joints have no randomization entry.
  for (const Json& l : spec.links) links.push_back(l["link"]);
  EXPECT_EQ(links, (std::vector<std::string>{"ball", "base", "bracket", "elbow", "flipped", "loose", "slide", "stuck",
                                             "wheel"}));
  // A hull fallback mass gets the wide 30 percent band. The base has no quality row and reports
  // "mirtich", while the unknown method of the wheel gets the narrow 5 percent band.
  EXPECT_EQ(entry(spec.links, "elbow", "link")["mass_scale_range"], Json::array({0.7, 1.3}));
  EXPECT_EQ(entry(spec.links, "base", "link")["mass_method"], "mirtich");
  EXPECT_EQ(entry(spec.links, "wheel", "link")["mass_scale_range"], Json::array({0.95, 1.05}));
}

TEST(Teleop, KeysAndStepsFromEachJointsTravel) {
  pipeline::ConversionResult r = sample_result();
  const TeleopMapping m = build_teleop_mapping(r);
  ASSERT_EQ(m.joints.size(), 6u);
  // A step is one fortieth of the travel: 0.1 / 40 = 0.0025. The wheel ignores its stored limits
  // of -1 and 1 and uses a full turn, 6.28318 / 40, cut to six decimals.
  EXPECT_EQ(entry(m.joints, "j_slide")["step"], 0.0025);
  EXPECT_EQ(entry(m.joints, "j_wheel")["step"], 0.157079);
  EXPECT_TRUE(entry(m.joints, "j_wheel")["limits"].is_null());
  EXPECT_EQ(entry(m.joints, "j_loose")["limits"], Json::array({-3.14159, 3.14159}));
  // Inverted limits offer no positive travel, yet the step stays above zero. The limits themselves
  // are passed on in their given order.
  EXPECT_EQ(entry(m.joints, "j_flipped")["step"], 0.000003);
  EXPECT_EQ(entry(m.joints, "j_flipped")["limits"], Json::array({1.0, 0.0}));

  r.joints.clear();
  for (int i = 0; i < 12; ++i) r.joints.push_back(joint("j" + std::to_string(i), JointKind::PRISMATIC, std::nullopt));
  const TeleopMapping twelve = build_teleop_mapping(r);
  // There are ten key pairs, so the eleventh joint wraps round to q and a and shares them with the
  // first.
  EXPECT_EQ(twelve.joints[10]["keys"], (Json{{"decrease", "q"}, {"increase", "a"}}));
  EXPECT_EQ(twelve.joints[11]["keys"], (Json{{"decrease", "w"}, {"increase", "s"}}));
  EXPECT_EQ(twelve.joints[9]["keys"]["increase"], ";");
  EXPECT_EQ(twelve.joints[0]["step"], 0.05);
}

TEST(IsaacLab, NamesFromTheRobotAreIdentifiers) {
  // The constant keeps word breaks as underscores, while the title drops them and capitalises each
  // part, lowering the rest: "urArm5" becomes "Urarm5". A leading digit is not allowed in a Python
  // identifier, hence the prefixes for "3d".
  for (const auto& [robot, constant, title] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"demo_arm", "DEMO_ARM", "DemoArm"}, {"arm-v2_x", "ARM_V2_X", "ArmV2X"}, {"urArm5", "URARM5", "Urarm5"},
           {"3d", "_3D", "Robot3d"}})
    EXPECT_EQ(std::pair(robot_constant(robot), robot_title(robot)), std::pair(constant, title)) << robot;

  RandomizationSpec spec{.robot_name = "x"};
  // One mass range covers the whole robot, so it must take in the widest link. That link sits in
  // the middle, so code that used just the first or last entry would fail.
  spec.links = Json::array({Json{{"mass_scale_range", {0.95, 1.05}}}, Json{{"mass_scale_range", {0.7, 1.3}}},
                            Json{{"mass_scale_range", {0.9, 1.1}}}});
  const std::string events = events_block(spec);
  EXPECT_NE(events.find("\"mass_distribution_params\": (0.7, 1.3),"), std::string::npos);
  EXPECT_NE(events.find("\"static_friction_range\": (0.6, 1.4),"), std::string::npos);
  EXPECT_NE(articulation_block("r", "robot.usd", {}).find("# Recovered movable joints: []\n"), std::string::npos);
}

// python3 with one snippet; its exit code.
int python(const std::string& code, const std::vector<std::string>& args = {}) {
  // Arguments after the snippet arrive as sys.argv[1] onwards, and a failed assert or uncaught
  // exception gives a nonzero exit code. The compile snippet needs doraise=True for this, since
  // py_compile otherwise only prints a syntax error.
  std::vector<std::string> argv = {"/usr/bin/python3", "-c", code};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::run_command(argv).exit_code;
}

TEST(RlFiles, PythonReadsCompilesAndRunsThem) {
  for (const std::string robot : {"arm-v2_x", "demo_arm"}) {
    SCOPED_TRACE(robot);
    testing::TempDir dir;
    pipeline::ConversionResult r = sample_result(robot);
    // These names would end a Python string, docstring or comment early if written unescaped. They
    // go last so that q and w keep their joints, and the total of eight movable joints stays
    // within the ten key pairs, so no key is shared.
    r.joints.push_back(joint("'''", JointKind::REVOLUTE, std::pair{-0.5, 0.5}));
    r.joints.push_back(joint("line\nbreak\"\\", JointKind::PRISMATIC, std::nullopt));
    const IsaacLabFiles env = export_isaac_lab_env(r, "/tmp/it's \"a\" path\\x.usd", dir / "rl");
    const TeleopFiles teleop = export_teleop(r, dir / "rl");
    // The file name keeps the robot name as given, hyphen included; only the identifiers inside
    // the script are converted.
    EXPECT_EQ(env.env_cfg.filename(), robot + "_env_cfg.py");

    // PYJ: the documents as Python's json module writes them, worked values in.
    const std::string check_json = R"(
import json, sys
rand = open(sys.argv[1]).read(); tele = open(sys.argv[2]).read()
r = json.loads(rand); t = json.loads(tele)
assert json.dumps(r, indent=2) == rand and json.dumps(t, indent=2) == tele
assert r["schema"] == "kinemora.rl.randomization/1" and t["schema"] == "kinemora.rl.teleop/1"
elbow = [j for j in r["joints"] if j["joint"] == "j_elbow"][0]
assert elbow["uncertainty_frac"] == 0.29 and elbow["upper_range"] == [0.6594, 2.4806]
assert [j["joint"] for j in t["joints"]][-2:] == ["j_'''", 'j_line\nbreak"\\']
)";
    // Comparing the whole text with json.dumps pins key order, indentation, number format and
    // escaping, not just the parsed content.
    EXPECT_EQ(python(check_json, {env.randomization.string(), teleop.mapping.string()}), 0);

    // PYC: both scripts compile, whatever the names held.
    EXPECT_EQ(python("import py_compile, sys\nfor f in sys.argv[1:]: py_compile.compile(f, doraise=True)",
                     {env.env_cfg.string(), teleop.driver.string()}),
              0);
    const std::string cfg = read_text_file(env.env_cfg);
    EXPECT_NE(cfg.find(robot_constant(robot) + "_CFG = ArticulationCfg("), std::string::npos);
    EXPECT_NE(cfg.find("class " + robot_title(robot) + "EnvCfg(ManagerBasedRLEnvCfg):"), std::string::npos);

    // The driver with a stand-in pynput that types the keys of FAKE_KEYS,
    // then Escape: one targets line per key, then exit 0.
    const fs::path fake = dir / "fake";
    testing::run_command({"/bin/mkdir", "-p", (fake / "pynput").string()});
    write_text_atomic(fake / "pynput" / "__init__.py", "");
    // Calling the callback from join keeps the run synchronous, with no display or keyboard
    // needed. PYTHONPATH is searched before installed packages, so this module also hides a real
    // pynput.
    write_text_atomic(fake / "pynput" / "keyboard.py", R"(
import os
class Key:
    esc = object()
class KeyCode:
    def __init__(self, char):
        self.char = char
class Listener:
    def __init__(self, on_press):
        self.on_press = on_press
    def __enter__(self):
        return self
    def __exit__(self, *exc):
        return False
    def join(self):
        for key in [KeyCode(c) for c in os.environ["FAKE_KEYS"]] + [Key.esc]:
            if self.on_press(key) is False:
                return
)");
    const auto drive = [&](const std::string& keys) {
      const auto run = testing::run_command({"/usr/bin/env", "PYTHONPATH=" + fake.string(), "FAKE_KEYS=" + keys,
                                             "/usr/bin/python3", teleop.driver.string()});
      // EXPECT is required here: a gtest ASSERT returns without a value and would not compile in a
      // lambda that returns the targets.
      EXPECT_EQ(run.exit_code, 0);
      std::vector<Json> targets;
      // The offset 8 skips "targets " and lands on the opening brace, so the JSON object runs from
      // there to the end of the line.
      for (std::size_t at = run.out.find("targets {"); at != std::string::npos; at = run.out.find("targets {", at + 1))
        targets.push_back(parse_json(run.out.substr(at + 8, run.out.find('\n', at) - at - 8)));
      EXPECT_NE(run.out.find("  ESC to quit."), std::string::npos);
      return targets;
    };
    // q lowers the slide, which its lower limit 0 holds; w twice lowers the elbow two steps.
    const auto q = drive("q");
    ASSERT_EQ(q.size(), 1u);
    EXPECT_EQ(q[0]["j_slide"], 0.0);
    const auto ww = drive("ww");
    ASSERT_EQ(ww.size(), 2u);
    // Targets build up across key presses: the elbow step is 3.14 / 40 = 0.0785, so the second
    // line shows -0.157. The tolerance absorbs floating-point error from the repeated subtraction.
    EXPECT_NEAR(ww[1]["j_elbow"].get<double>(), -2 * 0.0785, 1e-12);
  }
}

TEST(RlFiles, ARobotNameThatIsNoFileNameIsRefused) {
  testing::TempDir dir;
  EXPECT_THROW(export_teleop(sample_result("../x"), dir / "rl"), UnsafePathError);
  EXPECT_THROW(export_isaac_lab_env(sample_result("a/b"), "x.usd", dir / "rl"), UnsafePathError);
  // Both exporters must reject the name before creating the output folder, or a refused export
  // would leave a directory behind.
  EXPECT_FALSE(fs::exists(dir / "rl"));
}

}  // namespace
}  // namespace kinemora::rl
