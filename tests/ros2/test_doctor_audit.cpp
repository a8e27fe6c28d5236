// The doctor's audit: each group's findings on small generated fixtures,
// agreement with urdfdom on which descriptions are broken, and the order of
// the three groups.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "doctor_fixtures.hpp"
#include "kinemora/engine/inertia.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::ros2::doctor {
namespace {

using testing::audit_text;
using testing::lines;
using testing::sound_link;
using testing::sound_robot;
using Lines = std::vector<std::string>;

// Swaps the first occurrence only, so when the fixture holds the same text twice, as two links
// with equal mass would, the later one stays as it was. Text that is not found throws instead of
// returning the fixture unchanged: otherwise a reworded fixture would leave a broken case
// identical to the valid one.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::logic_error("fixture lacks " + from);
  return text.replace(at, from.size(), to);
}

// The verdict is the exit code of check_urdf alone; its printed output is not looked at. The name
// becomes a file name in the shared temporary folder, so case names used here should be distinct
// and free of slashes and spaces.
bool check_urdf_accepts(const kinemora::testing::TempDir& dir, const std::string& name, const std::string& text) {
  const auto path = dir.write(name + ".urdf", text);
  return kinemora::testing::run_command({"/usr/bin/check_urdf", path.string()}).exit_code == 0;
}

// Each broken case is one edit to the same sound robot, so the expected error can be traced to
// that edit. The audit may be stricter than urdfdom but not laxer: a zero axis, an inverted limit
// and a zero mass pass check_urdf and must still be errors here, while the cases that check_urdf
// refuses must each have an error code.
TEST(DoctorAudit, EveryDescriptionUrdfdomRefusesGetsAnError) {
  const std::string base = sound_robot();
  // Has to match the fixture's limit element character for character, since it is the search text
  // that the missing_limit case cuts out.
  const std::string limit = "<limit lower=\"-1\" upper=\"1\" effort=\"5\" velocity=\"2\"/>";
  struct Case {
    const char* name;
    std::string text;
    // The answer expected from check_urdf itself, independent of what the audit says; it is
    // compared only on machines that have the tool.
    bool urdfdom_accepts;
    const char* error_code;  // an error the audit must report, "" for none at all
  };
  // Inserting text before the first "<joint" puts the new link beside the existing ones as a child
  // of <robot>. A second "arm" therefore clashes by name, while "tray" is a new name that no joint
  // mentions, which gives the tree a second root.
  const std::vector<Case> cases = {
      {"valid", base, true, ""},
      {"revolute_without_limit", replaced(base, limit, ""), false, "missing_limit"},
      {"dangling_parent", replaced(base, "<parent link=\"base\"/>", "<parent link=\"bse\"/>"), false,
       "dangling_parent"},
      {"duplicate_link", replaced(base, "<joint", sound_link("arm") + "<joint"), false, "duplicate_link"},
      {"two_roots", replaced(base, "<joint", sound_link("tray") + "<joint"), false, "multiple_roots"},
      {"no_link", "<robot name=\"r\"/>", false, "no_link"},
      {"zero_axis", replaced(base, "xyz=\"0 0 1\"", "xyz=\"0 0 0\""), true, "zero_axis"},
      {"inverted_limit", replaced(base, "lower=\"-1\" upper=\"1\"", "lower=\"1\" upper=\"-1\""), true,
       "inverted_limit"},
      {"zero_mass", replaced(base, "<mass value=\"1\"/>", "<mass value=\"0\"/>"), true, "bad_mass"},
  };
  // Looked up once for all cases. Without the tool the comparison with urdfdom is passed over
  // silently and the test can still succeed, so a green run on such a machine says nothing about
  // the urdfdom_accepts column.
  const bool have_urdfdom = std::filesystem::exists("/usr/bin/check_urdf");
  kinemora::testing::TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Finding> found = audit_text(c.text);
    const auto is_error = [&](const Finding& f) { return f.severity == "error"; };
    // The sound robot must give no findings at all, warnings included. A broken one needs just one
    // error with the right code, because a single edit may well bring on further findings that are
    // not the point of the case. A warning that carries the expected code does not count.
    if (std::string(c.error_code).empty()) {
      EXPECT_EQ(lines(found), Lines{});
    } else {
      EXPECT_TRUE(std::any_of(found.begin(), found.end(), [&](const Finding& f) {
        return is_error(f) && f.code == c.error_code;
      })) << ::testing::PrintToString(lines(found));
    }
    if (have_urdfdom) {
      EXPECT_EQ(check_urdf_accepts(dir, c.name, c.text), c.urdfdom_accepts);
    }
  }
}

// One small robot and everything that one audit group has to say about it. The body is wrapped in
// <robot> when the case runs, so it should not bring a root element of its own.
struct AuditCase {
  const char* name;
  std::string body;  // children of <robot>
  // The complete findings in order, one string each: severity, code, target, then the message
  // after a bar. An absent target prints as "-", whereas an empty name prints as nothing, which is
  // why "duplicate_joint  |" has two spaces.
  Lines expected;
};

// Runs a single group, so a body may break the rules of the other groups without listing their
// findings. Comparing whole lists makes an extra finding or a changed order fail just as a missing
// one does. The group is a plain function pointer: a lambda with captures cannot be passed, so a
// group that needs more arguments takes a wrapper function.
void expect_group(const std::vector<AuditCase>& cases, std::vector<Finding> (*group)(const formats::XmlElement&)) {
  for (const AuditCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(lines(group(formats::parse_xml("<robot>" + c.body + "</robot>", c.name))), c.expected);
  }
}

// Names go into the markup as they are, without escaping. An empty name still writes name="",
// which is not the same as leaving the attribute out; cases about absent attributes spell their
// joint out by hand. The extra text lands inside the joint, after parent and child.
std::string joint(const std::string& name, const std::string& type, const std::string& parent, const std::string& child,
                  const std::string& extra = "") {
  return "<joint name=\"" + name + "\" type=\"" + type + "\"><parent link=\"" + parent + "\"/><child link=\"" + child +
         "\"/>" + extra + "</joint>";
}

// Within this group, duplicate names and broken references are expected first, then the verdict on
// the root, then the orphan warnings. Roots and orphans are sorted by name and do not follow the
// document: links written b, a are reported a, b. A lone link is no orphan, yet three elements
// sharing one name bring two duplicate errors and a single orphan warning.
TEST(DoctorAudit, StructureNamesReferencesAndRoots) {
  // An absent name counts as the text None, which sorts before lower-case names. The bracketed
  // list uses Python's quoting, so b\c gains a second backslash and it's switches to double
  // quotes, while the plain list and the targets stay raw. In the misspelt case the joint points
  // at "arn", so "arm" has no parent and turns up as a second root and as an orphan as well. In
  // the mimic case, j may name k although k comes later in the document.
  const std::vector<AuditCase> cases = {
      {"one link", "<link name=\"a\"/>", {}},
      {"two unconnected links",
       "<link name=\"b\"/><link name=\"a\"/>",
       {"error multiple_roots a, b | disconnected tree / multiple roots: ['a', 'b']",
        "warning orphan_link a | link 'a' is not connected to any joint",
        "warning orphan_link b | link 'b' is not connected to any joint"}},
      {"a name used three times",
       "<link name=\"a\"/><link name=\"a\"/><link name=\"a\"/>",
       {"error duplicate_link a | duplicate link name 'a'", "error duplicate_link a | duplicate link name 'a'",
        "warning orphan_link a | link 'a' is not connected to any joint"}},
      {"absent and quoted names sort and print as python does",
       "<link/><link name=\"it's\"/><link name=\"b\\c\"/>",
       {"error multiple_roots None, b\\c, it's | disconnected tree / multiple roots: [None, 'b\\\\c', \"it's\"]",
        "warning orphan_link - | link 'None' is not connected to any joint",
        "warning orphan_link b\\c | link 'b\\c' is not connected to any joint",
        "warning orphan_link it's | link 'it's' is not connected to any joint"}},
      {"cycle",
       "<link name=\"base\"/><link name=\"arm\"/>" + joint("j1", "fixed", "base", "arm") +
           joint("j2", "fixed", "arm", "base"),
       {"error no_root <robot> | no root link found (every link has a parent -- a cycle)"}},
      {"misspelt child",
       "<link name=\"base\"/><link name=\"arm\"/>" + joint("j", "fixed", "base", "arn"),
       {"error dangling_child j | joint 'j' references nonexistent child link 'arn'",
        "error multiple_roots arm, base | disconnected tree / multiple roots: ['arm', 'base']",
        "warning orphan_link arm | link 'arm' is not connected to any joint"}},
      {"joint without parent, duplicate and unnamed joints",
       "<link name=\"base\"/><link name=\"arm\"/>"
       "<joint name=\"\" type=\"fixed\"><child link=\"arm\"/></joint>" +
           joint("", "fixed", "base", "arm"),
       {"error duplicate_joint  | duplicate joint name ''",
        "error dangling_parent <unnamed> | joint '<unnamed>' references nonexistent parent link 'None'"}},
      {"mimic references",
       "<link name=\"base\"/><link name=\"arm\"/><link name=\"tip\"/>" +
           joint("j", "continuous", "base", "arm", "<mimic joint=\"k\"/>") +
           joint("k", "continuous", "arm", "tip", "<mimic joint=\"nope\"/>"),
       {"error bad_mimic_ref k | joint 'k' mimics nonexistent joint 'nope'"}},
      {"no links, one joint",
       joint("j", "fixed", "a", "b"),
       {"error dangling_parent j | joint 'j' references nonexistent parent link 'a'",
        "error dangling_child j | joint 'j' references nonexistent child link 'b'",
        "error no_link <robot> | robot has no <link> element"}},
  };
  expect_group(cases, audit_structure);
}

// Covers which joint types need an axis and a limit, and how attribute text is turned into numbers
// before it is judged. Findings come joint by joint, and within a joint in the order axis, limit
// bounds, effort, velocity, as the last case pins down.
TEST(DoctorAudit, StructureAxesAndLimits) {
  const std::string links = "<link name=\"base\"/><link name=\"arm\"/>";
  // Leaves out lower and upper on purpose: absent bounds must not count as inverted. Positive
  // effort and velocity keep the two warnings away, so that the axis cases show nothing but axis
  // findings.
  const std::string ok_limit = "<limit effort=\"1\" velocity=\"1\"/>";
  // Wraps the extra text in a revolute joint j, a type that needs both a usable axis and a limit.
  // A case without a limit element therefore expects missing_limit.
  const auto rev = [&](const std::string& extra) { return links + joint("j", "revolute", "base", "arm", extra); };
  // The axis test has a tolerance: 1e-13 counts as zero. Text that does not give three
  // space-separated numbers is not judged at all. With lower="abc" and upper="-1", zeroing just
  // the lower bound would give 0 > -1 and an inverted limit; none is expected, because both bounds
  // fall back to zero. An effort of nan is not <= 0, so it gets only the non-finite error, while
  // -inf gets the warning too. Bounds of inf and -1e999, which overflows to minus infinity, are
  // reported as non-finite and not also as inverted.
  const std::vector<AuditCase> cases = {
      {"zero axis",
       rev("<axis xyz=\"0 0 0\"/>" + ok_limit),
       {"error zero_axis j | joint 'j' (revolute) has a zero-length axis"}},
      {"tiny axis",
       rev("<axis xyz=\" 1e-13  0 -0 \"/>" + ok_limit),
       {"error zero_axis j | joint 'j' (revolute) has a zero-length axis"}},
      {"two values", rev("<axis xyz=\"0 0\"/>" + ok_limit), {}},
      {"unreadable piece", rev("<axis xyz=\"0 0 x\"/>" + ok_limit), {}},
      {"commas are no separators", rev("<axis xyz=\"0,0,0\"/>" + ok_limit), {}},
      {"axis of a fixed joint", links + joint("j", "fixed", "base", "arm", "<axis xyz=\"0 0 0\"/>"), {}},
      {"no type is fixed", links + "<joint name=\"j\"><parent link=\"base\"/><child link=\"arm\"/></joint>", {}},
      {"revolute without limit", rev(""), {"error missing_limit j | joint 'j' (revolute) has no <limit> element"}},
      {"continuous without limit", links + joint("j", "continuous", "base", "arm"), {}},
      {"empty limit on a prismatic joint",
       links + joint("j", "prismatic", "base", "arm", "<limit/>"),
       {"warning zero_effort j | joint 'j' has effort <= 0 (0.0)",
        "warning zero_velocity j | joint 'j' has velocity <= 0 (0.0)"}},
      {"inverted",
       rev("<limit lower=\"0.5\" upper=\"-0.5\" effort=\"1\" velocity=\"1\"/>"),
       {"error inverted_limit j | joint 'j' has lower (0.5) > upper (-0.5)"}},
      {"unreadable lower zeroes both",
       rev("<limit lower=\"abc\" upper=\"-1\" effort=\"-2\" velocity=\"1e-05\"/>"),
       {"warning zero_effort j | joint 'j' has effort <= 0 (-2.0)"}},
      {"python float text; what is not finite is an error",
       rev("<limit lower=\" 1_0 \" upper=\"2e1\" effort=\"nan\" velocity=\"-inf\"/>"),
       {"warning zero_velocity j | joint 'j' has velocity <= 0 (-inf)",
        "error non_finite_number j | joint 'j' has a number that is not finite: <limit effort=\"nan\">; give a finite "
        "value",
        "error non_finite_number j | joint 'j' has a number that is not finite: <limit velocity=\"-inf\">; give a "
        "finite value"}},
      {"infinite bounds have no order",
       rev("<origin xyz=\"nan inf -inf\"/><limit lower=\"inf\" upper=\"-1e999\" effort=\"1\" velocity=\"1\"/>"),
       {"error non_finite_number j | joint 'j' has a number that is not finite: <origin xyz=\"nan inf -inf\">; give a "
        "finite value",
        "error non_finite_number j | joint 'j' has a number that is not finite: <limit lower=\"inf\">; give a finite "
        "value",
        "error non_finite_number j | joint 'j' has a number that is not finite: <limit upper=\"-1e999\">; give a "
        "finite value"}},
      {"order within and across joints",
       links + "<link name=\"tip\"/>" +
           joint("j", "revolute", "base", "arm", "<axis xyz=\"0 0 0\"/><limit lower=\"1\" upper=\"0\"/>") +
           joint("k", "prismatic", "arm", "tip"),
       {"error zero_axis j | joint 'j' (revolute) has a zero-length axis",
        "error inverted_limit j | joint 'j' has lower (1.0) > upper (0.0)",
        "warning zero_effort j | joint 'j' has effort <= 0 (0.0)",
        "warning zero_velocity j | joint 'j' has velocity <= 0 (0.0)",
        "error missing_limit k | joint 'k' (prismatic) has no <limit> element"}},
  };
  expect_group(cases, audit_structure);
}

// Gives the physical audit the one-argument shape that expect_group takes. The resolver gets no
// folder here; finding mesh files is tested separately with a real directory.
std::vector<Finding> physical(const formats::XmlElement& root) {
  return audit_physical(root, MeshResolver(std::nullopt));
}

// Looks at links one at a time, without joints, so nothing here moves and the rules for moving or
// welded links stay silent.
TEST(DoctorAudit, PhysicalPerLink) {
  const std::string geometry = "<geometry><box size=\"1 1 1\"/></geometry>";
  const std::string visual = "<visual>" + geometry + "</visual>";
  const std::string collision = "<collision>" + geometry + "</collision>";
  // Either part may be empty, which leaves the element out altogether. That matters because a
  // missing <mass> is reported as None, while one that cannot be read is reported as 0.0.
  const auto inertial = [](const std::string& mass, const std::string& inertia) {
    return "<inertial>" + mass + inertia + "</inertial>";
  };
  // A tensor that raises no finding: the three moments are equal, so any two add up to more than
  // the third, and the products that are left out read as zero.
  const std::string tensor = "<inertia ixx=\"0.1\" iyy=\"0.1\" izz=\"0.1\"/>";
  // A tensor is judged once the link has geometry or a stated mass; without either, even an empty
  // <inertia/> passes. Six values of 1e-6 make a singular matrix, and moments 1, 1, 3 break the
  // triangle inequality since 1 + 1 < 3. The reason text is taken from engine::inertia_problem, so
  // rewording it there does not break these cases, but new ones must pass it a tensor it finds
  // fault with. A non-finite mass or inertial origin has its own code and is not repeated as
  // non_finite_number. Only direct children of <robot> are audited.
  const std::vector<AuditCase> cases = {
      {"collision only, no inertial",
       "<link name=\"a\">" + collision + "</link>",
       {"error missing_inertial a | link 'a' has geometry but no <inertial>"}},
      {"visual only, no inertial",
       "<link name=\"a\">" + visual + "</link>",
       {"warning missing_collision a | link 'a' has visual geometry but no <collision>",
        "error missing_inertial a | link 'a' has geometry but no <inertial>"}},
      {"no geometry and no mass: the tensor carries nothing",
       "<link name=\"a\">" + inertial("<mass value=\"0\"/>", "") + "</link>" + "<link name=\"b\">" +
           inertial("<mass value=\"0\"/>", "<inertia/>") + "</link>",
       {}},
      {"no geometry, a stated mass and a singular or lopsided tensor",
       "<link name=\"a\">" +
           inertial("<mass value=\"1e-6\"/>",
                    "<inertia ixx=\"1e-6\" iyy=\"1e-6\" izz=\"1e-6\" ixy=\"1e-6\" ixz=\"1e-6\" iyz=\"1e-6\"/>") +
           "</link><link name=\"b\">" + inertial("<mass value=\"2\"/>", "<inertia ixx=\"1\" iyy=\"1\" izz=\"3\"/>") +
           "</link><link name=\"c\">" + inertial("<mass value=\"2\"/>", tensor) + "</link>",
       {"error invalid_inertia_tensor a | link 'a' inertia tensor is unphysical: " +
            *engine::inertia_problem({1e-6, 1e-6, 1e-6, 1e-6, 1e-6, 1e-6}),
        "error invalid_inertia_tensor b | link 'b' inertia tensor is unphysical: " +
            *engine::inertia_problem({1, 1, 3})}},
      {"inertial without mass",
       "<link name=\"a\">" + collision + inertial("", tensor) + "</link>",
       {"error bad_mass a | link 'a' has mass <= 0 (None)"}},
      {"unreadable mass, then no tensor",
       "<link name=\"\">" + collision + inertial("<mass value=\"heavy\"/>", "") + "</link>",
       {"error bad_mass <unnamed> | link '<unnamed>' has mass <= 0 (0.0)",
        "error missing_inertia_tensor <unnamed> | link '<unnamed>' <inertial> has no <inertia> tensor"}},
      {"a tiny mass passes, one that is not finite does not",
       "<link name=\"a\">" + collision + inertial("<mass value=\"0.001\"/>", tensor) + "</link>" + "<link name=\"b\">" +
           collision + inertial("<mass value=\"nan\"/>", tensor) + "</link>",
       {"error bad_mass b | link 'b' has a mass that is not finite (nan)"}},
      {"not finite outside the inertial, and its origin",
       std::string("<link name=\"a\"><collision><origin rpy=\"0 inf 0\"/><geometry><box size=\"1,nan,1\"/></geometry>") +
           "</collision><inertial><origin xyz=\"nan 0 0\"/><mass value=\"1\"/>" + tensor + "</inertial></link>",
       {"error bad_inertial_origin a | link 'a' <inertial> origin holds a number that is not finite",
        "error non_finite_number a | link 'a' has a number that is not finite: <origin rpy=\"0 inf 0\">; give a "
        "finite value",
        "error non_finite_number a | link 'a' has a number that is not finite: <box size=\"1,nan,1\">; give a finite "
        "value"}},
      {"negative mass text",
       "<link name=\"a\">" + collision + inertial("<mass value=\"-1e-5\"/>", tensor) + "</link>",
       {"error bad_mass a | link 'a' has mass <= 0 (-1e-05)"}},
      {"identity placeholder is physical",
       "<link name=\"a\">" + collision +
           inertial("<mass value=\"1\"/>",
                    "<inertia ixx=\"1\" iyy=\"1.0\" izz=\"1e0\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/>") +
           "</link>",
       {"warning placeholder_inertia a | link 'a' has an identity/placeholder inertia tensor (1,1,1,0,0,0)"}},
      {"missing attributes read as zero",
       "<link name=\"a\">" + collision + inertial("<mass value=\"1\"/>", "<inertia/>") + "</link>",
       {"error invalid_inertia_tensor a | link 'a' inertia tensor is unphysical: " + *engine::inertia_problem({})}},
      {"triangle inequality",
       "<link name=\"a\">" + collision + inertial("<mass value=\"1\"/>", "<inertia ixx=\"1\" iyy=\"1\" izz=\"3\"/>") +
           "</link>",
       {"error invalid_inertia_tensor a | link 'a' inertia tensor is unphysical: " +
        *engine::inertia_problem({1, 1, 3})}},
      {"nested links are not audited", "<group><link name=\"a\">" + visual + "</link></group>", {}},
  };
  expect_group(cases, physical);
}

// A link that moves must weigh something, or the engines refuse it (MuJoCo)
// or drop it with its joint and all below it (Gazebo); a frame welded on by
// a fixed joint need not, and a moving link is carried by the mass welded
// directly to it, but not by mass two welds down, which MuJoCo does not count.
TEST(DoctorAudit, PhysicalMovingLinkWithoutMass) {
  const std::string turn = "<axis xyz=\"0 0 1\"/><limit lower=\"-1\" upper=\"1\" effort=\"1\" velocity=\"1\"/>";
  const std::string base = testing::sound_link("base");
  // The text names link tip and joint j, so each case that expects it must use those names for the
  // moving link and the joint that moves it.
  const std::string massless =
      "error massless_moving_link tip | link 'tip' moves on joint 'j' but neither it nor a link fixed directly to it "
      "has a mass: MuJoCo refuses such a body and Gazebo drops it with everything below it; give it an <inertial>";
  // Just the moving link is blamed: in the first case the bare dummy frame is welded on and adds
  // no second line. Mass counts when it sits on the link or one fixed joint below, so pad carries
  // tip, but gripper, reached through dummy, does not. Mass across a moving joint counts for
  // nothing either, whether it is base above or finger below.
  const std::vector<AuditCase> cases = {
      {"a bare frame on a revolute joint, with a bare frame welded below it",
       base + "<link name=\"tip\"/><link name=\"dummy\"/>" + joint("j", "revolute", "base", "tip", turn) +
           joint("k", "fixed", "tip", "dummy"),
       {massless}},
      {"a stated mass of zero is none",
       base + "<link name=\"tip\"><inertial><mass value=\"0\"/></inertial></link>" +
           joint("j", "continuous", "base", "tip", turn),
       {massless}},
      {"carried by the mass welded below it",
       base + "<link name=\"tip\"/>" + testing::sound_link("pad") + joint("j", "revolute", "base", "tip", turn) +
           joint("k", "fixed", "tip", "pad"),
       {}},
      {"mass two welds down",
       base + "<link name=\"tip\"/><link name=\"dummy\"/>" + testing::sound_link("gripper") +
           joint("j", "revolute", "base", "tip", turn) + joint("k", "fixed", "tip", "dummy") +
           joint("g", "fixed", "dummy", "gripper"),
       {massless}},
      {"a bare frame on a fixed joint", base + "<link name=\"tool\"/>" + joint("k", "fixed", "base", "tool"), {}},
      {"a link beyond the next moving joint carries nothing for it",
       base + "<link name=\"tip\"/>" + testing::sound_link("finger") + joint("j", "revolute", "base", "tip", turn) +
           joint("f", "prismatic", "tip", "finger", turn),
       {massless}},
  };
  expect_group(cases, physical);

  // Gazebo's URDF reader takes 1e-6 kg or less for no mass at all: a link
  // with geometry drops too, and a frame's token mass must clear it.
  const auto with_mass = [](const std::string& name, const std::string& mass) {
    // Must equal the mass element that sound_link writes. If that text changes, find returns npos
    // and replace throws std::out_of_range, so the cases cannot quietly run with the old mass. The
    // lambda returns by value, so the local string is copied out and no reference to it escapes.
    const std::string one = "<mass value=\"1\"/>";
    std::string link = testing::sound_link(name);
    return link.replace(link.find(one), one.size(), "<mass value=\"" + mass + "\"/>");
  };
  // The same spelling serves as input in the case and as expected output here, so masses are
  // written the way the audit prints them, with two exponent digits: 5e-07, not 5e-7.
  const auto negligible = [](const std::string& mass) {
    return "error massless_moving_link tip | link 'tip' moves on joint 'j' with a mass of " + mass +
           " kg, which Gazebo's URDF reader takes for none (1e-06 kg or less): it drops the link with everything "
           "below it; give it a real <inertial>";
  };
  // The boundary itself belongs to the refused side: 1e-06 is an error and 1e-05 passes. When tip
  // states no mass and the pad welded to it has 1e-07, the general massless message is expected,
  // since there is no mass on tip to quote. In the last case tip is the root and tool is welded to
  // it; the one link that moves is arm, which has a real mass.
  const std::vector<AuditCase> negligible_cases = {
      {"a moving link with geometry and a negligible mass",
       base + with_mass("tip", "5e-07") + joint("j", "revolute", "base", "tip", turn), {negligible("5e-07")}},
      {"a bare frame with a negligible mass",
       base + "<link name=\"tip\"><inertial><mass value=\"1e-06\"/></inertial></link>" +
           joint("j", "revolute", "base", "tip", turn),
       {negligible("1e-06")}},
      {"negligible mass welded below carries nothing",
       base + "<link name=\"tip\"/>" + with_mass("pad", "1e-07") + joint("j", "revolute", "base", "tip", turn) +
           joint("k", "fixed", "tip", "pad"),
       {massless}},
      {"ten milligrams is kept",
       base + with_mass("tip", "1e-05") + joint("j", "revolute", "base", "tip", turn), {}},
      {"on the root or on a fixed joint it is no moving body",
       with_mass("tip", "5e-07") + with_mass("tool", "5e-07") + testing::sound_link("arm") +
           joint("k", "fixed", "tip", "tool") + joint("j", "revolute", "tip", "arm", turn),
       {}},
  };
  expect_group(negligible_cases, physical);
}

// Gazebo's URDF reader merges a fixed child into its parent and divides by
// their total mass: two frames that both state a mass of 0 give a centre of
// mass that is not a number, and the whole file is refused.
TEST(DoctorAudit, PhysicalZeroMassFramesWeldedTogether) {
  const std::string base = testing::sound_link("base");
  // States a mass of zero and a tensor of zeros but has no geometry, so the checks on a single
  // link let it pass. Whatever is reported must come from how the frames are joined.
  const auto frame = [](const std::string& name) {
    return "<link name=\"" + name +
           "\"><inertial><mass value=\"0\"/><inertia ixx=\"0\" ixy=\"0\" ixz=\"0\" iyy=\"0\" iyz=\"0\" "
           "izz=\"0\"/></inertial></link>";
  };
  // Each frame of a pair gets its own error naming the other, so one weld gives two findings with
  // the two names swapped.
  const auto error = [](const std::string& name, const std::string& other) {
    return "error zero_mass_welded_frames " + name + " | link '" + name + "' states an <inertial> of mass 0 and is " +
           "welded to '" + other + "', which states one too: Gazebo's URDF reader merges the two and divides by " +
           "their total mass of 0, refusing the whole file; a frame without geometry needs no <inertial>";
  };
  // In the first case cam is also welded to base, which has a mass, and that does not excuse it:
  // the pair with cam_optical is enough. Both sides must state an <inertial> of zero mass.
  // Dropping it from one frame, or welding the frame straight to a body with mass, gives no
  // finding.
  const std::vector<AuditCase> cases = {
      {"a camera frame and its optical frame",
       base + frame("cam") + frame("cam_optical") + joint("k", "fixed", "base", "cam") +
           joint("o", "fixed", "cam", "cam_optical"),
       {error("cam", "cam_optical"), error("cam_optical", "cam")}},
      {"welded to a frame that states no inertial",
       base + frame("cam") + "<link name=\"cam_optical\"/>" + joint("k", "fixed", "base", "cam") +
           joint("o", "fixed", "cam", "cam_optical"),
       {}},
      {"welded to a body with a mass", base + frame("cam") + joint("k", "fixed", "base", "cam"), {}},
  };
  expect_group(cases, physical);
}

// The lost file is named by a visual and by a collision of the same link but must be reported
// once. The <mesh> without a filename is a separate finding. The sound mass and tensor keep other
// physical findings out of the list.
TEST(DoctorAudit, PhysicalReportsEachUnresolvedMeshOnce) {
  kinemora::testing::TempDir dir;
  dir.write("meshes/found.stl", "solid x\nendsolid x\n");
  const std::string found = "<geometry><mesh filename=\"package://pkg/meshes/found.stl\"/></geometry>";
  const std::string lost = "<geometry><mesh filename=\"package://pkg/meshes/lost.stl\"/></geometry>";
  const std::string text =
      "<robot><link name=\"a\"><visual>" + found + "</visual><visual>" + lost + "</visual><collision>" + lost +
      "</collision><collision><geometry><mesh/></geometry></collision>"
      "<inertial><mass value=\"1\"/><inertia ixx=\"0.1\" iyy=\"0.1\" izz=\"0.1\"/></inertial></link></robot>";
  // The search starts from a urdf folder beside meshes, and that folder is never created. The
  // found mesh must therefore be reached from the parent folder, with meshes/found.stl matched
  // although no folder called pkg is set up.
  const auto found_lines = lines(audit_physical(formats::parse_xml(text, "t"), MeshResolver(dir.path() / "urdf")));
  // Comparing the whole list also proves that found.stl was resolved, since a failure there would
  // add a line.
  EXPECT_EQ(found_lines,
            (Lines{"warning missing_mesh a | link 'a' mesh 'package://pkg/meshes/lost.stl' was not found under the "
                   "search folders",
                   "warning missing_mesh a | link 'a' has a <mesh> without a filename"}));
}

// This group does not check references or names, so joints without parent, child or name are fine
// as input here.
TEST(DoctorAudit, SimReadiness) {
  const std::string links = "<link name=\"base\"/><link name=\"arm\"/>";
  // The count of 3 is the revolute, the continuous and the unnamed prismatic joint; floating and
  // planar ones are left out. A <ros2_control> nested in a group does not count as present. An
  // empty <dynamics/> is enough to avoid the info line, so only the prismatic joint gets one. For
  // sensors, the gazebo reference must match the link name in case too, hence Front_Camera_Link is
  // still reported. A plugin alone does not stand in for a sensor, as depth_frame shows, but the
  // sensor may sit in a second block for the same link.
  const std::vector<AuditCase> cases = {
      {"fixed joints only", links + joint("j", "fixed", "base", "arm"), {}},
      {"movable joints without ros2_control",
       links + joint("a", "revolute", "base", "arm", "<dynamics/>") +
           joint("b", "continuous", "base", "arm", "<dynamics friction=\"1\"/>") +
           "<joint type=\"prismatic\"/><joint name=\"f\" type=\"floating\"/><joint name=\"p\" type=\"planar\"/>"
           "<group><ros2_control/></group>",
       {"warning missing_ros2_control <robot> | 3 movable joint(s) but no <ros2_control> block -- nothing can "
        "command them in ros2_control-based sim",
        "info missing_dynamics <unnamed> | joint '<unnamed>' has no <dynamics damping=.../> -- may drift/vibrate "
        "in sim"}},
      {"sensor names and gazebo blocks",
       "<link name=\"Front_Camera_Link\"/><link name=\"simulated_base\"/><link name=\"depth_frame\"/>"
       "<link name=\"wheel\"/>"
       "<gazebo reference=\"front_camera_link\"><sensor/></gazebo>"
       "<gazebo reference=\"simulated_base\"><plugin/></gazebo><gazebo reference=\"simulated_base\"><sensor/></gazebo>"
       "<gazebo reference=\"depth_frame\"><plugin/></gazebo>",
       {"info missing_sensor_plugin Front_Camera_Link | link 'Front_Camera_Link' looks like a sensor mount but has "
        "no Gazebo <sensor> plugin block",
        "info missing_sensor_plugin depth_frame | link 'depth_frame' looks like a sensor mount but has no Gazebo "
        "<sensor> plugin block"}},
  };
  expect_group(cases, audit_sim_readiness);
}

TEST(DoctorAudit, GroupsNeverInterleave) {
  // The link without inertial comes last in the document, after the joint.
  const std::string text = "<robot><link name=\"base\"/>" + joint("j", "revolute", "base", "arm") +
                           "<link name=\"arm\"><collision/></link></robot>";
  // Category and code are enough to show the order, and leaving out the messages keeps this test
  // unaffected by their wording.
  std::vector<std::string> codes;
  for (const Finding& f : testing::audit_text(text)) codes.push_back(f.category + ":" + f.code);
  // Sorted by place in the document, the arm's finding would come after everything about the
  // joint; instead missing_inertial stands between the joint's structural and simulation findings.
  // The empty <collision/> counts as geometry, so arm gets missing_inertial, and
  // massless_moving_link is not reported on top of it although arm moves.
  EXPECT_EQ(codes, (Lines{"structural:missing_limit", "physical:missing_inertial", "sim_readiness:missing_ros2_control",
                          "sim_readiness:missing_dynamics"}));
}

// The target is left unset, not set to an empty string, and must come out as a JSON null with its
// key still present.
TEST(DoctorAudit, FindingDictKeepsKeyOrderAndNullTarget) {
  const Finding f{"error", "structural", "duplicate_link", std::nullopt, "duplicate link name 'None'"};
  // Compared as text and not as parsed JSON, because parsing would hide a change in key order.
  // Compact style puts no spaces after colons and commas.
  EXPECT_EQ(dump_json(f.to_dict(), JsonStyle::Compact),
            R"({"severity":"error","category":"structural","code":"duplicate_link","target":null,)"
            R"("message":"duplicate link name 'None'"})");
}

}  // namespace
}  // namespace kinemora::ros2::doctor
