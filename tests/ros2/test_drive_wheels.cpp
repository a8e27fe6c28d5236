// Drive wheels read off an existing URDF: the geometric rule on generated
// bases, the corpus burger, and the description package that configures the
// drive controller from it or says why it could not.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "kinemora/fs.hpp"
#include "kinemora/ros2/description_package.hpp"
#include "kinemora/ros2/urdf_import/drive_wheels.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"
#include "kinemora/xacro/detect.hpp"
#include "support/temp_dir.hpp"
#include "support/workspace_consumers.hpp"

namespace kinemora::ros2 {
namespace {

namespace fs = std::filesystem;
using formats::XmlElement;

// One link hung directly on base by one joint. The defaults describe a valid wheel, so a test
// spells out just the property it varies. The joint is named "j_" plus child, so child must be
// unique within a list or the generated URDF repeats both names.
struct Wheel {
  std::string child;
  // Lateral joint offset, positive to the left. It is written with std::to_string, which keeps six
  // decimals, so finer values would be rounded before the rule sees them.
  double y;
  std::string type = "continuous";
  // The link's inner XML; by default a collision cylinder of radius 0.05.
  std::string link = "<collision><geometry><cylinder radius='0.05' length='0.02'/></geometry></collision>";
};

// Every joint shares the x offset 0.1 and the axis 0 1 0, which leaves side, type and geometry as
// the variables. A revolute joint also gets a limit element, because URDF requires one for that
// type.
std::string urdf_of(const std::vector<Wheel>& wheels) {
  std::string s = "<robot name='r'><link name='base'/>";
  for (const Wheel& w : wheels) {
    // The link text is pasted in unescaped, so it has to be well-formed XML or the parse in detect
    // fails instead of the rule under test.
    s += "<link name='" + w.child + "'>" + w.link + "</link>";
    s += "<joint name='j_" + w.child + "' type='" + w.type + "'><parent link='base'/><child link='" + w.child +
         "'/><origin xyz='0.1 " + std::to_string(w.y) + " 0'/><axis xyz='0 1 0'/>" +
         (w.type == "revolute" ? "<limit lower='-1' upper='1' effort='1' velocity='1'/>" : "") + "</joint>";
  }
  return s + "</robot>";
}

// Passes the rule both the parsed tree and the joints derived from that same tree, so the two
// cannot disagree. Nothing is caught here: a throw from the rule reaches the test, which relies on
// that for unreadable radii.
std::optional<DiffDriveWheels> detect(const std::vector<Wheel>& wheels) {
  const XmlElement root = formats::parse_xml(urdf_of(wheels), "t");
  return detect_diff_drive_wheels(root, joints_from_urdf(root, false));
}

// Collision geometry that holds no cylinder, and so yields no radius.
const std::string kMesh = "<collision><geometry><mesh filename='w.stl'/></geometry></collision>";

// In the skid-steer case the offsets 0.25 and 0.1875 differ by 0.0625, exactly a quarter of 0.25,
// and these values are exact in binary, so the boundary is hit without rounding. The side means
// are (0.20 + 0.25) / 2 = 0.225 and (0.1875 + 0.25) / 2 = 0.21875, and their sum is the
// separation.
TEST(DiffDriveWheels, TheRuleAcceptsOnlyUnambiguousWheelSets) {
  // A plain pair; left is +y.
  EXPECT_EQ(detect({{"left_wheel", 0.144}, {"right_wheel", -0.144}}),
            (DiffDriveWheels{{"left_wheel"}, {"right_wheel"}, 0.288, 0.05}));
  // Skid steer: each side sorted by name, the spread within a quarter of the largest (boundary included),
  // separation from the two side means.
  EXPECT_EQ(detect({{"wheel_rl", 0.20}, {"wheel_fl", 0.25}, {"wheel_rr", -0.1875}, {"wheel_fr", -0.25}}),
            (DiffDriveWheels{{"wheel_fl", "wheel_rl"}, {"wheel_fr", "wheel_rr"}, 0.225 + 0.21875, 0.05}));
  // Asymmetric sides.
  EXPECT_DOUBLE_EQ(detect({{"a", 0.15}, {"b", -0.10}})->separation, 0.25);
  // The radius comes from the first wheel (left, sorted) whose first collision is a cylinder.
  EXPECT_EQ(detect({{"l1", 0.2, "continuous", kMesh},
                    {"l2", 0.2, "continuous", "<collision><geometry><cylinder radius='0.1'/></geometry></collision>"},
                    {"r1", -0.2},
                    {"r2", -0.2}})
                ->radius,
            0.1);
  // A fixed or revolute caster plays no part.
  EXPECT_TRUE(detect({{"l", 0.2}, {"r", -0.2}, {"caster", 0.0, "fixed"}, {"ball", 0.0, "revolute"}}));

  struct Case {
    const char* what;
    std::vector<Wheel> wheels;
  };
  // Neither text gives a radius: the first has its cylinder under visual while its collision is a
  // mesh, and the second has a box as its first collision, with the cylinder after it.
  const std::string visual_only = "<visual><geometry><cylinder radius='0.05'/></geometry></visual>" + kMesh;
  const std::string box_first = "<collision><geometry><box size='1 1 1'/></geometry></collision>"
                                "<collision><geometry><cylinder radius='0.05'/></geometry></collision>";
  // The centre-line case has four wheels, so an even count alone does not let it through, and -0.0
  // counts as centre despite its sign. In the wide case 0.3 - 0.2 = 0.1 exceeds the allowed 0.3 /
  // 4 = 0.075. Three and one is even in total but uneven by side.
  const std::vector<Case> refused = {
      {"odd count", {{"l", 0.2}, {"r", -0.2}, {"caster", 0.1}}},
      {"casters on the centre line", {{"l", 0.2}, {"r", -0.2}, {"c1", 0.0}, {"c2", -0.0}}},
      {"spread too wide", {{"l1", 0.2}, {"l2", 0.3}, {"r1", -0.2}, {"r2", -0.2}}},
      {"three and one", {{"l1", 0.2}, {"l2", 0.2}, {"l3", 0.2}, {"r", -0.2}}},
      {"all on the left", {{"l1", 0.2}, {"l2", 0.2}}},
      {"revolute wheels", {{"l", 0.2, "revolute"}, {"r", -0.2, "revolute"}}},
      {"no cylinder", {{"l", 0.2, "continuous", kMesh}, {"r", -0.2, "continuous", kMesh}}},
      {"cylinder only visual or second", {{"l", 0.2, "continuous", visual_only}, {"r", -0.2, "continuous", box_first}}},
  };
  for (const Case& c : refused) EXPECT_FALSE(detect(c.wheels)) << c.what;

  // A radius that does not read fails, but only the one the walk stops at is read.
  const std::string bad = "<collision><geometry><cylinder radius='wide'/></geometry></collision>";
  // The left wheel is visited first, so its unreadable radius is reached and throws.
  EXPECT_THROW(detect({{"a", 0.2, "continuous", bad}, {"b", -0.2}}), std::invalid_argument);
  // Here the left wheel already supplies 0.05, so the walk ends before the unreadable radius on
  // the right.
  EXPECT_TRUE(detect({{"a", 0.2}, {"b", -0.2, "continuous", bad}}));
}

TEST(DiffDriveWheels, DiagnosisNamesWhyThereIsNoWheelSet) {
  // Four wheels make the count even, so the reason reported has to come from a later rule, here
  // the wheel at y = 0.
  const XmlElement root = formats::parse_xml(urdf_of({{"l", 0.2}, {"r", -0.2}, {"m", 0.0}, {"n", 0.1}}), "t");
  const DiffDriveDiagnosis d = diff_drive_diagnosis(root, joints_from_urdf(root, false));
  EXPECT_FALSE(d.wheels);
  EXPECT_NE(d.why_not.find("centre line"), std::string::npos) << d.why_not;
}

// A non-empty KINEMORA_CORPUS_DIR wins and is returned without checking that it exists. Otherwise
// the nearest ancestor of the source directory holding the index file is used, and nullopt tells
// the caller to skip.
std::optional<fs::path> corpus_dir() {
  if (const char* env = std::getenv("KINEMORA_CORPUS_DIR"); env != nullptr && *env != '\0') return fs::path(env);
  // The parent of the root directory is the root itself, so the climb has to stop once no relative
  // part is left. The root directory is therefore not searched.
  for (fs::path p = fs::absolute(KINEMORA_SOURCE_DIR); p.has_relative_path(); p = p.parent_path())
    if (fs::exists(p / "shared" / "corpus" / "INDEX.tsv")) return p / "shared" / "corpus";
  return std::nullopt;
}

TEST(DiffDriveWheels, ExpandedTurtlebotBurger) {
  const auto corpus = corpus_dir();
  if (!corpus) GTEST_SKIP() << "no shared corpus";
  const fs::path pkg = *corpus / "turtlebot3" / "turtlebot3_description";
  xacro::Inputs in;
  in.packages["turtlebot3_description"] = pkg;
  const xacro::ExpansionResult r = xacro::expand_xacro_if_needed(pkg / "urdf" / "turtlebot3_burger.urdf", in);
  ASSERT_FALSE(r.error) << *r.error;
  // Kept mutable because a joint is added to this tree further down.
  XmlElement root = formats::parse_xml(r.urdf_text, "burger");
  const auto wheels = detect_diff_drive_wheels(root, joints_from_urdf(root));
  ASSERT_TRUE(wheels);
  EXPECT_EQ(wheels->left_children, std::vector<std::string>{"wheel_left_link"});
  EXPECT_EQ(wheels->right_children, std::vector<std::string>{"wheel_right_link"});
  // The separation is computed from two offsets and may carry rounding, hence the tolerance. The
  // radius is read straight from the text and is compared exactly.
  EXPECT_NEAR(wheels->separation, 0.160, 1e-12);
  EXPECT_EQ(wheels->radius, 0.033);

  // A third continuous wheel on one side makes the set ambiguous.
  XmlElement& extra = root.add("joint");
  extra.set("name", "wheel_extra_joint");
  extra.set("type", "continuous");
  extra.add("parent").set("link", "base_link");
  // The new joint reuses the existing left wheel link, so no new link is needed to bring the count
  // to three.
  extra.add("child").set("link", "wheel_left_link");
  extra.add("origin").set("xyz", "0.05 0.08 0.023");
  // The joints are derived again because the earlier list was built before the tree changed.
  EXPECT_FALSE(detect_diff_drive_wheels(root, joints_from_urdf(root)));
}

// Builds a prediction matching a joint in the URDF text of the package test: parent base, axis
// along y, offset purely lateral. Fields not set here keep their defaults.
JointPrediction wheel_joint(const std::string& child, double y) {
  JointPrediction j;
  j.parent = "base";
  j.child = child;
  j.kind = JointKind::CONTINUOUS;
  j.origin_xyz = {0, y, 0};
  j.axis = Triple{0, 1, 0};
  return j;
}

TEST(DescriptionPackageDrive, WheelsFromTheUrdfOrAWarningWhy) {
  testing::TempDir dir;
  const std::vector<JointPrediction> joints = {wheel_joint("wheel_l", 0.2), wheel_joint("wheel_r", -0.2)};
  // The joint origins are written from the same predictions that are handed to the export, so both
  // inputs describe one robot and the collision geometry is the sole difference between the two
  // packages.
  auto urdf_with = [&](const std::string& geometry) {
    std::string s = "<?xml version=\"1.0\"?>\n<robot name=\"cart\">\n  <link name=\"base\"/>\n";
    for (const char* w : {"wheel_l", "wheel_r"})
      s += std::string("  <link name=\"") + w + "\"><collision><geometry>" + geometry +
           "</geometry></collision></link>\n";
    for (const auto& j : joints)
      s += "  <joint name=\"j_" + j.child + "\" type=\"continuous\"><parent link=\"base\"/><child link=\"" + j.child +
           "\"/><origin xyz=\"0 " + std::to_string(j.origin_xyz[1]) + " 0\"/><axis xyz=\"0 1 0\"/></joint>\n";
    return s + "</robot>\n";
  };
  dir.write("good/cart.urdf", urdf_with("<cylinder radius=\"0.05\" length=\"0.02\"/>"));
  const DescriptionPackage good = export_ros2_package(dir / "good", "cart", dir / "good/cart.urdf", dir / "m", joints);
  EXPECT_TRUE(good.warnings.empty());
  const std::string yaml = read_text_file(good.root / "config/controllers.yaml");
  // The expected text fixes key order and indentation as well as values. The separation is 0.2 +
  // 0.2 = 0.4.
  EXPECT_NE(yaml.find("    left_wheel_names:\n      - j_wheel_l\n    right_wheel_names:\n      - j_wheel_r\n"
                      "    wheel_separation: 0.4\n    wheel_radius: 0.05\n"),
            std::string::npos)
      << yaml;
  // Both joints are drive wheels, which leaves no joint for an arm controller.
  EXPECT_EQ(yaml.find("arm_controller"), std::string::npos) << yaml;

  dir.write("bare/cart.urdf", urdf_with("<box size=\"0.1 0.1 0.1\"/>"));
  const DescriptionPackage bare = export_ros2_package(dir / "bare", "cart", dir / "bare/cart.urdf", dir / "m", joints);
  // Missing drive data does not stop the export. The package is still written, with one warning
  // giving the reason and no drive block in the yaml.
  ASSERT_EQ(bare.warnings.size(), 1u);
  EXPECT_NE(bare.warnings[0].find("no diff_drive_controller configured"), std::string::npos) << bare.warnings[0];
  EXPECT_NE(bare.warnings[0].find("collision cylinder"), std::string::npos) << bare.warnings[0];
  EXPECT_EQ(read_text_file(bare.root / "config/controllers.yaml").find("diff_drive"), std::string::npos);
}

// The drive block holds the URDF's own numbers, every digit, and always as
// YAML floats (the controller refuses an integer for a double).
TEST(DescriptionPackageDrive, SeparationAndRadiusAreTheUrdfsNumbers) {
  // The fields are strings so that the digits put into the URDF can be compared with the digits
  // that come out. In the first case 0.11499973267739723 + 0.11500026821741875 =
  // 0.23000000089481598, and in the second 1 + 1 has to appear as 2.0.
  struct Case {
    std::string radius, left_y, right_y, separation_text, radius_text;
  };
  for (const Case& c : std::vector<Case>{
           {"0.03520000125115435", "0.11499973267739723", "-0.11500026821741875", "0.23000000089481598",
            "0.03520000125115435"},
           {"1", "1", "-1", "2.0", "1.0"}}) {
    SCOPED_TRACE(c.radius);
    std::string urdf = "<robot name=\"cart\"><link name=\"base\"/>";
    for (const auto& [w, y] : {std::pair{"wl", c.left_y}, {"wr", c.right_y}})
      urdf += std::string("<link name=\"") + w + "\"><collision><geometry><cylinder radius=\"" + c.radius +
              "\" length=\"0.02\"/></geometry></collision></link><joint name=\"j_" + w +
              "\" type=\"continuous\"><parent link=\"base\"/><child link=\"" + w + "\"/><origin xyz=\"0 " + y +
              " 0\"/><axis xyz=\"0 1 0\"/></joint>";
    urdf += "</robot>";
    // These joints come from the URDF text itself, so the full digits pass through the reader
    // instead of through std::to_string.
    const auto joints = joints_from_urdf(formats::parse_xml(urdf, "cart"));
    const std::string yaml = controllers_yaml(joints, detect_drive_wheels(urdf, joints));
    EXPECT_NE(yaml.find("    wheel_separation: " + c.separation_text + "\n    wheel_radius: " + c.radius_text + "\n"),
              std::string::npos)
        << yaml;
    // PyYAML reads both back as floats of the URDF's values.
    testing::TempDir dir;
    // The type test matters because a bare 2 would load as an int and still compare equal to 2.0.
    EXPECT_EQ(testing::python_check("import sys, yaml\n"
                                    "p = yaml.safe_load(open(sys.argv[1]))['diff_drive_controller']['ros__parameters']\n"
                                    "for key, want in (('wheel_separation', sys.argv[2]), ('wheel_radius', sys.argv[3])):\n"
                                    "    assert type(p[key]) is float and p[key] == float(want), (key, p[key])\n",
                                    {dir.write("controllers.yaml", yaml).string(), c.separation_text, c.radius_text}),
              0);
  }
}

}  // namespace
}  // namespace kinemora::ros2
