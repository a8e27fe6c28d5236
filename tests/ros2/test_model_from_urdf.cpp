// Reading an existing URDF into joint records: the fields as the file states
// them, the refusals, the imported actuation intent, joint-name normalisation
// with the references that follow it, and the file prepared for the doctor.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>

#include <unistd.h>

#include "kinemora/fs.hpp"
#include "kinemora/ros2/urdf_import/joint_names.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"

namespace kinemora::ros2 {
namespace {

namespace fs = std::filesystem;
using formats::XmlElement;

// The body lands directly under the root element, which matters because the tests tell apart
// joints that are direct children from joints nested in other blocks.
XmlElement parse(const std::string& body) { return formats::parse_xml("<robot name=\"r\">" + body + "</robot>", "t"); }

// An empty name or type leaves the attribute out altogether, which is how the nameless and untyped
// cases are made. Parent and child elements are written unconditionally, so tests for a missing
// one spell out their XML by hand. Nothing is escaped: arguments must already be valid inside
// double-quoted attributes.
std::string joint(const std::string& name, const std::string& type, const std::string& parent,
                  const std::string& child, const std::string& inner = {}) {
  std::string s = "<joint";
  if (!name.empty()) s += " name=\"" + name + "\"";
  if (!type.empty()) s += " type=\"" + type + "\"";
  return s + "><parent link=\"" + parent + "\"/><child link=\"" + child + "\"/>" + inner + "</joint>";
}

// Other exception types pass through and fail the test. When nothing is thrown, the closing text
// matches none of the expected messages, so a refusal that did not happen shows up as an ordinary
// comparison failure.
std::string message_of(const std::function<void()>& f) {
  try {
    f();
  } catch (const ModelFromUrdfError& e) {
    return e.message();
  }
  return "(no ModelFromUrdfError)";
}

TEST(JointsFromUrdf, FieldsAsTheFileStatesThem) {
  const XmlElement root = parse(
      joint("untyped", "", "a", "b", "<axis xyz='0 0 1'/>") +
      joint("zero_axis", "revolute", "a", "c", "<axis xyz='0 0 0'/><limit effort='1' velocity='1'/>") +
      joint("no_axis", "prismatic", "a", "d", "<limit lower='1.5' upper='-1.5'/>") +
      joint("long_axis", "continuous", "a", "e", "<axis xyz='0 0 2'/><limit lower='-1' upper='1'/>") +
      joint("short_axis", "revolute", "a", "f", "<axis xyz='0 -1'/><origin xyz='1 2'/>") +
      joint("planar", "planar", "a", "g", "<axis xyz='0 0 1'/><origin xyz='1 2 3 4' rpy='0.5'/>") +
      "<gazebo>" + joint("hidden", "revolute", "a", "h") + "</gazebo>");
  // Without intent inference the reader decides nothing about actuation, which the loop below
  // checks for the moving joints as well as the fixed one.
  const auto js = joints_from_urdf(root, /*infer_intent=*/false);
  // Seven joints are written and six expected: the one inside the gazebo block is not a direct
  // child of the root and is not read. The check is fatal because the lines below index up to
  // js[5].
  ASSERT_EQ(js.size(), 6u);
  for (const auto& j : js) {
    EXPECT_EQ(j.source, "urdf:ground-truth");
    EXPECT_EQ(j.confidence, 1.0);
    EXPECT_EQ(j.parent, "a");
    EXPECT_FALSE(j.actuated);
  }
  // A joint without a type is read as fixed, and the axis written in the file is then dropped.
  EXPECT_EQ(js[0].kind, JointKind::FIXED);
  EXPECT_FALSE(js[0].axis);
  // An all-zero axis gives no direction, so it falls back to (1, 0, 0), the same value that js[2]
  // gets for having no axis element.
  EXPECT_EQ(js[1].axis, (Triple{1.0, 0.0, 0.0}));
  EXPECT_FALSE(js[1].limits);  // effort and velocity alone are no range
  EXPECT_EQ(js[2].axis, (Triple{1.0, 0.0, 0.0}));
  // The bounds are kept as written, lower 1.5 and upper -1.5. They are neither swapped nor
  // refused, so code using the records cannot assume that lower is below upper.
  EXPECT_EQ(js[2].limits, std::make_pair(1.5, -1.5));
  // The axis keeps its length of 2: the reader does not normalise vectors.
  EXPECT_EQ(js[3].axis, (Triple{0.0, 0.0, 2.0}));
  EXPECT_FALSE(js[3].limits);  // continuous joints have no range
  // Short triples are filled up with zeros, so '0 -1' becomes (0, -1, 0) and an rpy of '0.5'
  // becomes (0.5, 0, 0). Surplus numbers are cut, so '1 2 3 4' becomes (1, 2, 3).
  EXPECT_EQ(js[4].axis, (Triple{0.0, -1.0, 0.0}));
  EXPECT_EQ(js[4].origin_xyz, (Triple{1.0, 2.0, 0.0}));
  EXPECT_EQ(js[5].kind, JointKind::PLANAR);
  EXPECT_FALSE(js[5].axis);
  EXPECT_EQ(js[5].origin_xyz, (Triple{1.0, 2.0, 3.0}));
  EXPECT_EQ(js[5].origin_rpy, (Triple{0.5, 0.0, 0.0}));
}

// URDF names the leading joint, whereas the record stores that joint's child link with the
// multiplier. Here 'finger_left' becomes "finger_left_link". The followers stand before their
// leader in the file, so resolving needs the names of the whole document, not just those read so
// far.
TEST(JointsFromUrdf, MimicLeadersResolveToTheirChildLinks) {
  const XmlElement root = parse(
      joint("follower", "revolute", "base", "finger_right", "<mimic joint='finger_left'/>") +
      joint("negated", "revolute", "base", "thumb", "<mimic joint='finger_left' multiplier='-1'/>") +
      joint("orphan", "revolute", "base", "palm", "<mimic joint='nowhere'/>") +
      joint("finger_left", "revolute", "base", "finger_left_link") +
      joint("", "revolute", "base", "wheel_l") +
      joint("by_child_name", "revolute", "base", "wheel_r", "<mimic joint='j_wheel_l' multiplier=''/>"));
  const auto js = joints_from_urdf(root, false);
  // A mimic element without a multiplier follows one to one.
  EXPECT_EQ(js[0].mimic, std::make_pair(std::string("finger_left_link"), 1.0));
  EXPECT_EQ(js[1].mimic, std::make_pair(std::string("finger_left_link"), -1.0));
  // A leader that no joint answers to drops the relation quietly; the joint itself is still read.
  EXPECT_FALSE(js[2].mimic);
  // The leader here has no name attribute. It is reached as 'j_wheel_l', made from the prefix j_
  // and its child link wheel_l.
  EXPECT_EQ(js[5].mimic, std::make_pair(std::string("wheel_l"), 1.0));
}

TEST(JointsFromUrdf, RefusalsNameTheJoint) {
  // The type is judged before anything else, so a floating joint without a
  // parent is refused for its type.
  const XmlElement floating =
      parse(joint("ok", "revolute", "a", "b") + "<joint name='world_joint' type='floating'><child link='a'/></joint>");
  // The valid joint in front does not save the file: one unsupported joint refuses the whole
  // reading. The supported types are listed alphabetically.
  EXPECT_EQ(message_of([&] { joints_from_urdf(floating); }),
            "joint 'world_joint' has URDF type 'floating', which this pipeline's JointKind model has no equivalent "
            "for (supported: ['continuous', 'fixed', 'planar', 'prismatic', 'revolute'])");
  const XmlElement orphan = parse("<joint name='loose' type='fixed'><parent link='a'/></joint>");
  EXPECT_EQ(message_of([&] { joints_from_urdf(orphan); }), "joint 'loose' is missing <parent>/<child>");
  // Type names are case-sensitive, so 'Revolute' is refused, and a joint without a name appears as
  // None, without quotes.
  const XmlElement nameless = parse("<joint type='Revolute'><parent link='a'/><child link='b'/></joint>");
  // The first 44 characters reach just past the type. The rest of the sentence is already compared
  // in full above.
  EXPECT_EQ(message_of([&] { joints_from_urdf(nameless); }).substr(0, 44),
            "joint None has URDF type 'Revolute', which t");

  // Malformed numbers surface as std::invalid_argument. A fourth number in a triple is cut, but a
  // fourth word that is no number is still refused. The multiplier is also parsed when its leader
  // does not exist, as with 'x' here.
  for (const std::string bad : {"<origin xyz='1 2 3 x'/>", "<origin xyz='1,2,3'/>", "<limit lower='low' upper='1'/>",
                                "<mimic joint='x' multiplier='two'/>"}) {
    const XmlElement root = parse(joint("j", "revolute", "a", "b", bad));
    EXPECT_THROW(joints_from_urdf(root), std::invalid_argument) << bad;
  }
}

TEST(ImportedIntent, NamingDecidesWhenNothingIsDeclared) {
  const XmlElement root = parse(joint("arm", "revolute", "base_link", "arm_link") +
                                joint("caster", "continuous", "base_link", "front_caster") +
                                joint("follower", "revolute", "base_link", "finger_b", "<mimic joint='arm'/>") +
                                joint("weld", "fixed", "base_link", "cam"));
  // An empty set means that the file declares nothing, and this is what hands the decision to
  // naming.
  EXPECT_TRUE(declared_actuated_joints(root).empty());
  const auto js = joints_from_urdf(root);
  EXPECT_EQ(js[0].actuated, true);
  EXPECT_EQ(js[1].actuated, false);
  EXPECT_EQ(js[2].actuated, false);  // a follower moves with its leader
  EXPECT_FALSE(js[3].actuated);
}

// Once one joint is declared, being in the declared set is what makes a joint actuated. Wheels
// that a naming rule might pick, such as right_wheel, then stay passive unless a block lists them.
TEST(ImportedIntent, DeclaringBlocksDecideAlone) {
  const XmlElement root = parse(
      joint("left_wheel", "continuous", "base", "wheel_l") + joint("right_wheel", "continuous", "base", "wheel_r") +
      joint("motor_mount", "revolute", "base", "motor_l") + joint("weld", "fixed", "base", "cam") +
      joint("slide", "planar", "base", "table") + joint("", "prismatic", "base", "lift") +
      "<transmission name='t'><joint name='left_wheel'/><joint name=''/><joint/></transmission>"
      "<gazebo><plugin><ros2_control name='rc'><joint name='j_lift'/><group><joint name='right_wheel'/></group>"
      "</ros2_control></plugin></gazebo>");
  // Joint entries with a blank or absent name add nothing. The ros2_control block is found
  // although it sits inside gazebo and plugin, but a joint must be its direct child: right_wheel
  // lies within a group and is left out.
  EXPECT_EQ(declared_actuated_joints(root), (std::set<std::string, std::less<>>{"j_lift", "left_wheel"}));
  const auto js = joints_from_urdf(root);
  EXPECT_EQ(js[0].actuated, true);
  EXPECT_EQ(js[1].actuated, false);  // nested one level too deep to declare
  EXPECT_EQ(js[2].actuated, false);  // naming plays no part once something is declared
  EXPECT_FALSE(js[3].actuated);
  EXPECT_FALSE(js[4].actuated);
  EXPECT_EQ(js[5].actuated, true);  // a nameless joint is known by its child link
}

// The new name is j_ plus the child link. The names overlap on purpose: j_y becomes j_x while c
// becomes j_y. Renaming must look up original names in one go; applied one after another, c could
// turn into j_y and then into j_x, merging two joints.
TEST(NormalizeJointNames, RenamesJointsAndEveryReferenceToThem) {
  XmlElement root = parse(
      joint("base_to_wheel", "continuous", "base", "wheel_l") + joint("j_y", "revolute", "base", "x") +
      joint("c", "revolute", "base", "y", "<mimic joint='j_y'/>") + joint("j_z", "fixed", "base", "z") +
      joint("", "fixed", "base", "w") + "<joint name='no_child' type='fixed'><parent link='base'/></joint>" +
      joint("empty_child", "fixed", "base", "") + "<link name='base'><mimic joint='j_z'/></link>" +
      "<transmission name='t'><joint name='base_to_wheel'/></transmission>"
      "<ros2_control name='rc'><joint name='c'/></ros2_control>"
      "<gazebo><plugin><left_joint>base_to_wheel</left_joint><joint_name>c</joint_name><name>c</name></plugin>"
      "</gazebo><gazebo reference='base_to_wheel'/><gazebo reference='c'/><link name='c'/>");
  const JointRenames renames = normalize_joint_names(root);
  // The result lists just the joints whose name changed. j_z already fits its child, and the
  // joints that lack a name, a child element or a child link are left as they are.
  EXPECT_EQ(renames, (JointRenames{{"base_to_wheel", "j_wheel_l"}, {"j_y", "j_x"}, {"c", "j_y"}}));
  // Several fragments below run from one tag into the next, as with the transmission and its
  // joint, so they match only text without white space between elements.
  const std::string text = formats::serialise_document(root, false);
  // References in mimic elements, declaring blocks and plugin parameters follow the rename, but a
  // plugin's plain name element keeps its c. The gazebo reference to base_to_wheel is rewritten
  // too, while the one to c stays, c being also the name of a link in this document.
  for (const std::string expected :
       {"<joint name=\"j_wheel_l\"", "<joint name=\"j_x\"", "<joint name=\"j_y\" type=\"revolute\"",
        "<mimic joint=\"j_x\"", "<mimic joint=\"j_z\"", "<joint type=\"fixed\"", "<joint name=\"no_child\"",
        "<joint name=\"empty_child\"", "<transmission name=\"t\"><joint name=\"j_wheel_l\"",
        "<ros2_control name=\"rc\"><joint name=\"j_y\"", "<left_joint>j_wheel_l</left_joint>",
        "<joint_name>j_y</joint_name>", "<name>c</name>", "<gazebo reference=\"j_wheel_l\"",
        "<gazebo reference=\"c\""})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
  // The declaring blocks still match the records after the renaming.
  root.children.remove_if([](const XmlElement& c) { return c.attribute("name") && *c.attribute("name") == "no_child"; });
  // The joint without a child had to be removed first, as reading it would throw. The second
  // joint, formerly j_y, must come out passive although that name is now declared: it belongs to
  // the third joint, formerly c.
  const auto js = joints_from_urdf(root);
  EXPECT_EQ(js[0].actuated, true);
  EXPECT_EQ(js[1].actuated, false);
  EXPECT_EQ(js[2].actuated, true);

  // Names that already fit leave the document identical, so normalising twice does no harm.
  XmlElement normal = parse(joint("j_b", "revolute", "a", "b", "<mimic joint='j_b'/>"));
  const std::string before = formats::serialise_document(normal);
  EXPECT_TRUE(normalize_joint_names(normal).empty());
  EXPECT_EQ(formats::serialise_document(normal), before);
}

class PrepareForDoctor : public ::testing::Test {
 protected:
  // The process id keeps test processes running at the same time apart. Tests within one process
  // share this path, so TearDown has to clear it before the next one starts.
  fs::path dir = fs::temp_directory_path() / ("kinemora_prepare_" + std::to_string(::getpid()));
  void SetUp() override { fs::create_directories(dir); }
  void TearDown() override { fs::remove_all(dir); }
  // The stream is a temporary that closes at the end of its statement, so the text is on disk
  // before the path is handed out.
  fs::path write(const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return dir / name;
  }
};

TEST_F(PrepareForDoctor, WritesOneFlatNormalisedFile) {
  // One input exercises the whole path: the property must be expanded, the comment dropped and the
  // joint 'hinge' renamed after its child b.
  const fs::path in = write("robot.urdf.xacro",
                            "<?xml version='1.0'?>\n<!-- a comment -->\n"
                            "<robot name='r' xmlns:xacro='http://www.ros.org/wiki/xacro'>"
                            "<xacro:property name='d' value='0.5'/><link name='a'/><link name='b'/>"
                            "<joint name='hinge' type='continuous'><parent link='a'/><child link='b'/>"
                            "<origin xyz='${d} 0 0'/></joint></robot>");
  // The fixture does not create the out directory, so the call has to do it.
  const fs::path out = prepare_urdf_for_doctor(in, dir / "out");
  EXPECT_EQ(out, dir / "out" / "robot.prepared.urdf");
  const std::string text = read_text_file(out);
  // The search starts and must match at position 0, which makes this a prefix test: the root
  // element follows the declaration directly.
  EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>\n<robot", 0), 0u) << text;
  EXPECT_NE(text.find("\n  <joint name=\"j_b\" type=\"continuous\">\n    <parent link=\"a\" />"), std::string::npos)
      << text;
  EXPECT_NE(text.find("<origin xyz=\"0.5 0 0\""), std::string::npos) << text;
  EXPECT_EQ(text.find("comment"), std::string::npos);
  EXPECT_NE(text.back(), '\n');

  // Both suffixes lead to the same output name, so inputs that differ just in suffix overwrite
  // each other's result when they share an output directory.
  EXPECT_EQ(prepared_urdf_path("robot.xacro", "o"), fs::path("o/robot.prepared.urdf"));
  EXPECT_EQ(prepared_urdf_path("robot.urdf", "o"), fs::path("o/robot.prepared.urdf"));
}

TEST_F(PrepareForDoctor, RefusesWhatDoesNotExpandOrParse) {
  const fs::path broken_xacro =
      write("bad.xacro", "<robot xmlns:xacro='http://www.ros.org/wiki/xacro'><xacro:nope/></robot>");
  // Only the start of the message is compared, since what follows the path comes from the
  // expansion step and its wording is not fixed here.
  EXPECT_EQ(message_of([&] { prepare_urdf_for_doctor(broken_xacro, dir / "out"); }).rfind(
                "could not prepare " + broken_xacro.string() + ": ", 0),
            0u);
  const fs::path broken = write("bad.urdf", "<robot><link name='a'></joint></robot>");
  EXPECT_NE(message_of([&] { prepare_urdf_for_doctor(broken, dir / "out"); })
                .find(broken.string() + " does not parse as URDF: "),
            std::string::npos);
  // Both broken inputs would be written to this same path, so one check shows that neither refusal
  // left a file behind.
  EXPECT_FALSE(fs::exists(dir / "out" / "bad.prepared.urdf"));
}

}  // namespace
}  // namespace kinemora::ros2
