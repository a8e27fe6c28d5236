// Rotor stations from a URDF, motor sizing, and the flight-plugin splice,
// read back by urdfdom (CU) and the XML tree reader.
#include "kinemora/export/multirotor_gazebo.hpp"

#include <cmath>
#include <numbers>

#include <gtest/gtest.h>

#include "export/multirotor_urdf.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "support/run_command.hpp"
#include "support/temp_dir.hpp"

namespace kinemora::formats {
namespace {

namespace fs = std::filesystem;
using kinemora::testing::prediction;
using kinemora::testing::quad_predictions;
using kinemora::testing::quad_urdf;

// Resumes one character past each hit, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t count(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t i = text.find(what); i != std::string_view::npos; i = text.find(what, i + 1)) ++n;
  return n;
}

// The expected values fit one rule: order the rotors by azimuth from -180 to 180 degrees and
// alternate from +1. In "plus" the rotor at (0, -1) has azimuth -90 and comes first with +1, then
// (1, 0) gets -1, (0, 1) gets +1 and (-1, 0) gets -1. Rotors at one azimuth, as in "coaxial pair",
// take successive places and so counter-rotate. An odd ring cannot alternate all the way round: in
// "three rotors" the last two are neighbours and share +1.
TEST(SpinDirections, NeighboursOnTheRingCounterRotate) {
  struct Case {
    std::string label;
    std::vector<Triple> positions;
    Triple centre;
    // Indexed as positions is, not in ring order.
    std::vector<int> want;
  };
  const std::vector<Case> cases{
      {"square", {{1, 1, 0}, {1, -1, 0}, {-1, -1, 0}, {-1, 1, 0}}, {0, 0, 0}, {1, -1, 1, -1}},
      {"plus", {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}}, {0, 0, 0}, {-1, 1, -1, 1}},
      // Azimuths are about the given centre: the same ring moved keeps its directions.
      {"plus moved", {{6, 3, 9}, {5, 4, 0}, {4, 3, 1}, {5, 2, 7}}, {5, 3, 0}, {-1, 1, -1, 1}},
      {"coaxial pair", {{1, 0, 0}, {1, 0, 0.1}, {-1, 0, 0}, {-1, 0, 0.1}}, {0, 0, 0}, {1, -1, 1, -1}},
      {"one rotor", {{0, 0, 0}}, {0, 0, 0}, {1}},
      {"three rotors", {{1, 0, 0}, {-0.5, 0.8, 0}, {-0.5, -0.8, 0}}, {0, 0, 0}, {-1, 1, 1}},
      {"none", {}, {0, 0, 0}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(assign_spin_directions(c.positions, c.centre), c.want) << c.label;
}

TEST(RotorsFromUrdf, QuadcopterStationsBaseAndMass) {
  const RotorModel m = rotors_from_urdf(quad_urdf(), quad_predictions());
  EXPECT_EQ(m.base_link, "frame");
  EXPECT_NEAR(m.total_mass, 1.2, 1e-9);
  // Propellers carry the rotor tag on fixed joints: they are not rotors.
  ASSERT_EQ(m.rotors.size(), 4u);
  // The same alternation as the "plus" ring above; a positive direction reads as "ccw".
  const std::vector<int> directions{-1, 1, -1, 1};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(m.rotors[i].joint, "j_rotor_" + std::to_string(i + 1));
    EXPECT_EQ(m.rotors[i].link, "rotor_" + std::to_string(i + 1));
    // Exact comparison: the coordinates must come through the URDF text without any rounding.
    EXPECT_EQ(m.rotors[i].xyz, kinemora::testing::quad_stations()[i]);
    EXPECT_EQ(m.rotors[i].direction, directions[i]);
    EXPECT_EQ(m.rotors[i].turning(), directions[i] > 0 ? "ccw" : "cw");
  }
}

TEST(RotorsFromUrdf, WhatCountsAsARotorAndWhatIsRead) {
  // No rotor prediction: the text is never read.
  EXPECT_EQ(rotors_from_urdf("not xml at all", {}), RotorModel{});
  // The source has to equal the rotor tag as a whole. With a suffix the joint is no rotor, so this
  // text is not read either.
  std::vector<JointPrediction> tagged_plus{
      prediction("frame", "rotor_1", JointKind::CONTINUOUS, std::string(joints::kRotorSource) + "+mimic")};
  EXPECT_EQ(rotors_from_urdf("not xml", tagged_plus), RotorModel{});
  // Rotor children that no URDF joint leads to: no rotors, the mass still summed.
  const RotorModel none =
      rotors_from_urdf(quad_urdf(), {prediction("frame", "ghost", JointKind::CONTINUOUS, joints::kRotorSource)});
  // The base link is taken from the rotors' own joints, so it stays empty when none is matched,
  // while the mass covers the links regardless.
  EXPECT_TRUE(none.rotors.empty() && none.base_link.empty());
  EXPECT_NEAR(none.total_mass, 1.2, 1e-9);

  // No origin, no masses, two parents: origin (0, 0, 0), mass 0, base from the later joint.
  const std::string urdf = R"(<robot name="r">
  <link name="a"/><link name="b"><inertial><mass/></inertial></link><link name="p"/><link name="q"/>
  <joint name="ja" type="continuous"><parent link="p"/><child link="a"/></joint>
  <joint name="jb" type="continuous"><parent link="q"/><child link="b"/><origin xyz=""/></joint>
</robot>)";
  const RotorModel m = rotors_from_urdf(urdf, {prediction("p", "a", JointKind::CONTINUOUS, joints::kRotorSource),
                                               prediction("q", "b", JointKind::CONTINUOUS, joints::kRotorSource)});
  // Rotor a hangs from p and rotor b from q; the joint that comes later in the document decides.
  EXPECT_EQ(m.base_link, "q");
  // A link without an inertial and a mass element without a value both add 0 instead of being
  // refused.
  EXPECT_EQ(m.total_mass, 0.0);
  ASSERT_EQ(m.rotors.size(), 2u);
  EXPECT_EQ(m.rotors[0].xyz, (Triple{0, 0, 0}));
}

TEST(RotorsFromUrdf, MalformedInputIsRefused) {
  const auto rotor = std::vector{prediction("p", "a", JointKind::CONTINUOUS, joints::kRotorSource)};
  const std::string head = R"(<robot name="r"><link name="a"/>)";
  // Text that is not well-formed XML raises ExportError; the cases below parse as XML and fail on
  // their content, with std::invalid_argument.
  EXPECT_THROW(rotors_from_urdf("<robot>", rotor), ExportError);
  EXPECT_THROW(rotors_from_urdf(head + R"(<joint name="j" type="fixed"><parent link="p"/></joint></robot>)", rotor),
               std::invalid_argument);  // any joint without a child
  EXPECT_THROW(rotors_from_urdf(head + R"(<joint name="j" type="continuous"><child link="a"/></joint></robot>)", rotor),
               std::invalid_argument);  // a rotor without a parent
  // An origin has to hold exactly three finite numbers: too few, too many, a word and a nan are
  // each refused. An empty xyz, accepted in the test above, is the one exception.
  for (const char* xyz : {"1 2", "1 2 3 4", "1 x 3", "1 nan 3"})
    EXPECT_THROW(rotors_from_urdf(head + R"(<joint name="j" type="continuous"><parent link="p"/><child link="a"/>)" +
                                      "<origin xyz=\"" + xyz + "\"/></joint></robot>",
                                  rotor),
                 std::invalid_argument)
        << xyz;
  // There is no joint here at all, so masses are read and checked even when no rotor can be
  // matched.
  EXPECT_THROW(rotors_from_urdf(R"(<robot><link name="a"><inertial><mass value="heavy"/></inertial></link></robot>)",
                                rotor),
               std::invalid_argument);
}

// The motor constant is the thrust each rotor must give at full speed, divided by that speed
// squared: ratio * mass * 9.8066 / (n * max^2). The first case gives 2 * 1.5 * 9.8066 / (4 *
// 1000^2) = 7.35495e-06. Thrust grows with the square of the speed, so hovering takes max /
// sqrt(ratio): 1000 / sqrt(2) at the default ratio of 2, and 500 at a ratio of 4.
TEST(MotorSizing, ConstantsFollowTheMeasuredMass) {
  struct Case {
    double mass;
    int n;
    SizingOptions options;
    double motor_constant, hover, throttle;
  };
  const double root_half = 1000.0 / std::numbers::sqrt2;
  for (const Case& c : {Case{1.5, 4, {}, 7.35495e-06, root_half, 1.0 / std::numbers::sqrt2},
                        Case{2.0, 6, {}, 6.53773e-06, root_half, 1.0 / std::numbers::sqrt2},
                        Case{1.0, 4, {.thrust_to_weight = 4.0}, 9.8066e-06, 500.0, 0.5}}) {
    const MultirotorSizing s = size_motors(c.mass, c.n, c.options);
    // The tolerance is tight enough to fix the gravity value: 9.80665 in place of 9.8066 would
    // move the first case by about 4e-11 and fail.
    EXPECT_NEAR(s.motor_constant, c.motor_constant, 1e-11) << c.mass;
    EXPECT_NEAR(s.hover_velocity(), c.hover, 1e-6);
    // The throttle is the hover speed as a fraction of the maximum speed, so it depends on the
    // thrust ratio alone, not on mass or rotor count.
    EXPECT_NEAR(s.hover_throttle(), c.throttle, 1e-9);
    EXPECT_EQ(s.moment_constant, 0.016);
    EXPECT_EQ(s.max_rot_velocity, 1000.0);
  }
}

TEST(MotorSizing, ImpossibleSizesAreExplicitErrors) {
  // NAN needs its own case because it compares false with everything: a plain "mass <= 0" check
  // would let it through.
  for (const auto& [mass, n] : std::vector<std::pair<double, int>>{{0.0, 4}, {-1.0, 4}, {1.0, 0}, {NAN, 4}}) {
    try {
      size_motors(mass, n);
      // Reached only when nothing was thrown; without it a missing error would pass unnoticed.
      ADD_FAILURE() << mass << " " << n;
    } catch (const std::invalid_argument& e) {
      EXPECT_STREQ(e.what(), "mass and n_rotors must be positive");
    }
  }
  // The motor constant divides by the square of this speed, so 0 has no usable result.
  EXPECT_THROW(size_motors(1.0, 4, {.max_rot_velocity = 0.0}), std::invalid_argument);
  // A ratio of 0 lifts nothing; a negative one has no hover speed.
  EXPECT_THROW(size_motors(1.0, 4, {.thrust_to_weight = 0.0}).hover_velocity(), std::invalid_argument);
  // The whole chain is under test, so the error may come from the sizing or from the accessor.
  EXPECT_THROW(size_motors(1.0, 4, {.thrust_to_weight = -2.0}).hover_throttle(), std::invalid_argument);
}

TEST(FlightPlugins, QuadcopterBlockIsSplicedBeforeTheRootCloseAndPassesCheckUrdf) {
  const std::string urdf = quad_urdf();
  const FlightPlugins spliced = inject_multirotor_gazebo(urdf, quad_predictions(), {.robot_name = "quad"});
  // The sizing is present only when a block was spliced in; the assertion guards the dereferences
  // below.
  ASSERT_TRUE(spliced.sizing);
  EXPECT_EQ(spliced.sizing->n_rotors, 4);
  EXPECT_NEAR(spliced.sizing->mass, 1.2, 1e-9);
  const std::string& t = spliced.text;
  // Six gazebo elements, the text before them unchanged, the block ending right before the root's close.
  EXPECT_EQ(count(t, "<gazebo>"), 6u);
  const std::string head = urdf.substr(0, urdf.rfind("</robot>"));
  EXPECT_EQ(t.compare(0, head.size(), head), 0);
  EXPECT_TRUE(t.ends_with("  </gazebo>\n</robot>\n"));
  EXPECT_EQ(count(t, "<maxRotVelocity>1000</maxRotVelocity>"), 4u);
  // Each rotor states its moment constant twice, once in its motor model and once in the
  // controller's rotor configuration.
  EXPECT_EQ(count(t, "<momentConstant>0.016</momentConstant>"), 8u);
  // 2 * 1.2 * 9.8066 / (4 * 1000^2) = 5.88396e-06, written with six significant digits. The
  // controller repeats the same number as forceConstant, so that both plugins work from one thrust
  // model.
  EXPECT_EQ(count(t, "<motorConstant>5.88396e-06</motorConstant>"), 4u);
  EXPECT_EQ(count(t, "<forceConstant>5.88396e-06</forceConstant>"), 4u);
  EXPECT_EQ(count(t, "filename=\"gz-sim-multicopter-motor-model-system\""), 4u);
  EXPECT_NE(t.find("<comLinkName>frame</comLinkName>"), std::string::npos);
  EXPECT_NE(t.find("<robot_base_frame>frame</robot_base_frame>"), std::string::npos);

  // Read back: motors in rotor order with their indices, the controller's rotors agree with them.
  const XmlElement root = parse_xml(t, "spliced");
  // These point into root's children, so root must stay alive and unchanged while they are used.
  std::vector<const XmlElement*> plugins;
  for (const auto& el : root.children)
    if (el.name == "gazebo") plugins.push_back(el.find("plugin"));
  ASSERT_EQ(plugins.size(), 6u);
  const std::vector<std::string> turning{"cw", "ccw", "cw", "ccw"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(*plugins[i]->attribute("name"), "gz::sim::systems::MulticopterMotorModel");
    EXPECT_EQ(plugins[i]->find("jointName")->text, "j_rotor_" + std::to_string(i + 1));
    EXPECT_EQ(plugins[i]->find("linkName")->text, "rotor_" + std::to_string(i + 1));
    // Actuator numbers and topics count from 0 while the joint names count from 1: j_rotor_1 is
    // driven by actuator 0 on motor_speed/0.
    EXPECT_EQ(plugins[i]->find("actuator_number")->text, std::to_string(i));
    EXPECT_EQ(plugins[i]->find("motorSpeedPubTopic")->text, "motor_speed/" + std::to_string(i));
    EXPECT_EQ(plugins[i]->find("turningDirection")->text, turning[i]);
    EXPECT_EQ(plugins[i]->find("robotNamespace")->text, "quad");
  }
  EXPECT_EQ(*plugins[4]->attribute("name"), "gz::sim::systems::MulticopterVelocityControl");
  std::size_t k = 0;
  for (const auto& rotor : plugins[4]->find("rotorConfiguration")->children) {
    EXPECT_EQ(rotor.find("jointName")->text, "j_rotor_" + std::to_string(k + 1));
    // The controller takes the sign of the spin where the motor model takes a word; if the two
    // disagreed, yaw corrections would act the wrong way.
    EXPECT_EQ(rotor.find("direction")->text, turning[k] == "ccw" ? "1" : "-1");
    ++k;
  }
  // Without this an empty rotor configuration would pass, since the loop would check nothing.
  EXPECT_EQ(k, 4u);
  EXPECT_EQ(*plugins[5]->attribute("name"), "gz::sim::systems::OdometryPublisher");

  kinemora::testing::TempDir tmp;
  const fs::path file = tmp.path() / "quad.urdf";
  write_text_atomic(file, t);
  // Runs the installed check_urdf tool on the file, to show that a separate URDF parser still
  // accepts the document with the gazebo elements in it.
  EXPECT_EQ(kinemora::testing::run_command({"/usr/bin/check_urdf", file.string()}).exit_code, 0) << t;
}

TEST(FlightPlugins, SpliceHappensOnceAndOnlyWithASizing) {
  const auto joints = quad_predictions();
  const std::string urdf = quad_urdf();
  const FlightPlugins once = inject_multirotor_gazebo(urdf, joints);
  const FlightPlugins twice = inject_multirotor_gazebo(once.text, joints);
  // The first pass leaves MulticopterMotorModel in the text, and finding it makes the second pass
  // return its input with no sizing.
  EXPECT_EQ(twice.text, once.text);
  EXPECT_FALSE(twice.sizing);

  struct Case {
    std::string label, text;
    std::vector<JointPrediction> joints;
  };
  std::string no_mass = urdf;
  // The replacement has the same 12 characters and no longer matches, so searching again from the
  // same place moves on to the next mass. The elements stay, but without a value the total is 0
  // and no motor can be sized.
  for (std::size_t i = no_mass.find("<mass value="); i != std::string::npos; i = no_mass.find("<mass value=", i))
    no_mass.replace(i, 12, "<mass valu0=");
  // rotors_from_urdf throws on an unclosed root, yet here the splice has to hand the text back
  // untouched instead of passing on an error.
  std::string no_close = urdf.substr(0, urdf.rfind("</robot>"));
  // The last case shows that the marker is looked for in the raw text: even inside a comment it
  // stops the splice.
  for (const Case& c : {Case{"no rotors", urdf, {}}, Case{"no mass", no_mass, joints},
                        Case{"no closing tag", no_close, joints},
                        Case{"marker in a comment", "<!-- MulticopterMotorModel -->\n" + urdf, joints}}) {
    const FlightPlugins r = inject_multirotor_gazebo(c.text, c.joints);
    EXPECT_EQ(r.text, c.text) << c.label;
    EXPECT_FALSE(r.sizing) << c.label;
  }
  EXPECT_EQ(generate_multirotor_gazebo_block(urdf, {}).text, "");
}

TEST(FlightPlugins, OnlyTheRootClosingTagGetsTheBlock) {
  std::string urdf = quad_urdf();
  // Decoys before the real closing tag, in a comment and in CDATA, and one after it: neither the
  // first nor the last textual match is the root's close.
  urdf.insert(urdf.find("<link"), "<!-- a note about </robot> -->\n  <![CDATA[</robot>]]>\n");
  urdf += "<!-- trailing </robot> -->\n";
  const FlightPlugins r = inject_multirotor_gazebo(urdf, quad_predictions());
  ASSERT_TRUE(r.sizing);
  EXPECT_EQ(count(r.text, "<gazebo>"), 6u);
  // The block sits directly before the real close, and what trails the root is kept.
  EXPECT_NE(r.text.find("  </gazebo>\n</robot>\n<!-- trailing </robot> -->\n"), std::string::npos);
  EXPECT_NE(r.text.find("<!-- a note about </robot> -->\n  <![CDATA[</robot>]]>\n<link"), std::string::npos);
}

TEST(FlightPlugins, LibrariesBySimulatorAndNamesEscaped) {
  // Fortress changes the library file names only; the plugin class names keep their gz::sim
  // prefix.
  const std::string fortress =
      generate_multirotor_gazebo_block(quad_urdf(), quad_predictions(), {.sim = "fortress"}).text;
  EXPECT_EQ(count(fortress, "ignition-gazebo-multicopter-motor-model-system"), 4u);
  EXPECT_EQ(count(fortress, "ignition-gazebo-odometry-publisher-system"), 1u);
  EXPECT_EQ(count(fortress, "gz::sim::systems::MulticopterMotorModel"), 4u);
  // Any other simulator name, even an unknown one, gets the gz-sim libraries rather than an error.
  for (const char* sim : {"classic", "gz", "other"})
    EXPECT_EQ(count(generate_multirotor_gazebo_block(quad_urdf(), quad_predictions(), {.sim = sim}).text,
                    "\"gz-sim-multicopter-control-system\""),
              1u)
        << sim;

  // Names that would break the markup read back as themselves.
  const std::string ns = "q<&>\"";
  const FlightPlugins r = inject_multirotor_gazebo(quad_urdf(), quad_predictions(), {.robot_name = ns});
  const XmlElement root = parse_xml(r.text, "spliced");
  int seen = 0;
  for (const auto& el : root.children)
    if (el.name == "gazebo" && el.find("plugin")->find("robotNamespace")) {
      EXPECT_EQ(el.find("plugin")->find("robotNamespace")->text, ns);
      ++seen;
    }
  // Five of the six plugins carry the namespace, the four motor models among them; the count keeps
  // the loop from passing when the element is absent.
  EXPECT_EQ(seen, 5);
}

}  // namespace
}  // namespace kinemora::formats
