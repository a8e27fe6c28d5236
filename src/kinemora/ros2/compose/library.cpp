/*
 * Turns a few dimensions into URDF text for robot bodies and for the wheel axles and sensors that
 * fit onto them. A body builder returns a module whose root is "base_link" together with its
 * ports; the caller reads those ports and passes their positions to the part builders, which hang
 * their joints from "base_link" at the same coordinates. Builders with moving joints append link
 * text, joint text and the movable record side by side, so a renamed joint has to change in the
 * URDF and in the record at once. Fixed joints get no movable record. Paired parts come left
 * first, which sets the order of text and records.
 */
#include "kinemora/ros2/compose/library.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

#include "kinemora/escape.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::ros2::compose {

namespace {

// Left first, then right, with the signed lateral offset of each side.
std::array<std::pair<std::string, double>, 2> sides(double offset) { return {{{"left", offset}, {"right", -offset}}}; }

// A count argument taken as a whole number (fractions truncated) inside [lo, hi].
int clamped_count(double value, int lo, int hi) {
  // NaN passes through std::clamp unchanged, and casting it to int is undefined, so it is caught
  // first. Infinities are clamped like other values, and the cast comes last, when the value is
  // sure to fit. With limits 2 and 8, 6.9 gives 6 and 20 gives 8.
  if (std::isnan(value)) return lo;
  return static_cast<int>(std::clamp(std::trunc(value), static_cast<double>(lo), static_cast<double>(hi)));
}

// Joint axes by position in the chain, each in its own joint's frame. The pattern repeats after
// six, so joint 7 turns about z like joint 1.
const std::array<Vec3, 6> kArmAxes = {{{0, 0, 1}, {0, 1, 0}, {0, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// The reference must equal the name of an emitted link, as it ties the sensor to that link. `type`
// and `body` go in unescaped, so they must be well-formed already, and `body` must bring its own
// indent and line ends. The rate is rounded to a whole number: 29.97 is written as 30.
std::string gazebo_sensor(std::string_view name, std::string_view type, std::string_view topic, double rate_hz,
                          const std::string& body) {
  const std::string n = xml_escape_attribute(name);
  return "  <gazebo reference=\"" + n + "\">\n" +                                   //
         "    <sensor name=\"" + n + "\" type=\"" + std::string(type) + "\">\n" +  //
         "      <topic>" + xml_escape_text(topic) + "</topic>\n" +                  //
         "      <update_rate>" + format_fixed(rate_hz, 0) + "</update_rate>\n" +   //
         "      <always_on>1</always_on>\n" + body +                                 //
         "    </sensor>\n" +                                                         //
         "  </gazebo>\n";
}

}  // namespace

// std::all_of is true for an empty range, hence the separate empty test. Spelling out the ASCII
// ranges keeps the result independent of the locale and refuses every byte of a non-ASCII letter.
void check_module_name(std::string_view name) {
  const bool plain = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
  if (!plain)
    throw InvalidModuleNameError("module name " + quote_for_message(name) +
                                 " is not allowed: use letters, digits and '_' only");
}

// The body is centred on base_link, so its faces lie at plus and minus half of each size.
// Wheelbase 0.4, track 0.3 and wheel radius 0.05 give a box of 0.54 x 0.225 x 0.1; the 0.1 floor
// applies because 1.2 x 0.05 is only 0.06.
Module build_chassis(double wheelbase, double track, double wheel_radius, double mass) {
  const double length = wheelbase * 1.35;
  const double width = track * 0.75;
  const double height = std::max(0.1, wheel_radius * 1.2);
  const double z_bottom = -height / 2;
  const double z_top = height / 2;
  Module m{.id = "chassis_box", .module_class = "chassis", .root_link = "base_link",
           .links_xml = box_link("base_link", length, width, height, mass, "0.25 0.5 0.85 1")};
  // Wheel centres end up level with the bottom face, so the body clears the ground by one wheel
  // radius. Both axle ports must share that height, or the base would tilt.
  m.ports = {
      {"front_axle", {wheelbase / 2, 0.0, z_bottom}, {0, 0, 0}, "axle", {"axle"}},
      {"rear_axle", {-wheelbase / 2, 0.0, z_bottom}, {0, 0, 0}, "axle", {"axle"}},
      {"sensor_top", {0.0, 0.0, z_top}, {0, 0, 0}, "sensor", {"sensor"}},
      {"sensor_front", {length / 2, 0.0, 0.0}, {0, 0, 0}, "sensor", {"sensor"}},
      {"payload_top", {0.0, 0.0, z_top}, {0, 0, 0}, "payload", {"humanoid", "arm", "sensor", "chassis"}},
  };
  return m;
}

// The quarter turn about x is applied to the geometry and not to the link frame. That is why the
// wheel joints can use (0, 1, 0) as their axis and still spin the cylinder about its own centre
// line.
std::string wheel_link(std::string_view name, double radius, double mass) {
  return cylinder_link(name, radius, 0.5 * radius, mass, "0.05 0.05 0.05 1", {1.5708, 0.0, 0.0});
}

// Each side steers on its own joint; nothing here couples the two angles. A positive angle about
// +z turns the wheel to the left, and both sides get the same symmetric limit.
Part build_ackermann_front(const Vec3& port_xyz, double track, double wheel_radius, double steer_limit) {
  const auto [px, py, pz] = port_xyz;
  Part part;
  for (const auto& [side, sy] : sides(track / 2)) {
    const std::string knuckle = "front_" + side + "_knuckle";
    const std::string wheel = "front_" + side + "_wheel";
    const std::string steer = "front_" + side + "_steer";
    const std::string spin = wheel + "_joint";
    part.links_xml += box_link(knuckle, 0.04, 0.04, 0.06, 0.15, "0.4 0.4 0.4 1") + wheel_link(wheel, wheel_radius);
    part.joints_xml += joint_xml(steer, "revolute", "base_link", knuckle,
                                 {.xyz = {px, py + sy, pz}, .axis = Vec3{0, 0, 1}, .lower = -steer_limit,
                                  .upper = steer_limit});
    // With no origin given the wheel centre coincides with the knuckle's, so steering pivots the
    // wheel about its own vertical line without shifting it sideways.
    part.joints_xml += joint_xml(spin, "continuous", knuckle, wheel, {.axis = Vec3{0, 1, 0}});
    part.movable.push_back({steer, "revolute", {0, 0, 1}, "steer"});
    part.movable.push_back({spin, "continuous", {0, 1, 0}, "drive"});
  }
  return part;
}

Part build_fixed_rear(const Vec3& port_xyz, double track, double wheel_radius) {
  const auto [px, py, pz] = port_xyz;
  Part part;
  for (const auto& [side, sy] : sides(track / 2)) {
    const std::string wheel = "rear_" + side + "_wheel";
    const std::string spin = wheel + "_joint";
    part.links_xml += wheel_link(wheel, wheel_radius);
    part.joints_xml += joint_xml(spin, "continuous", "base_link", wheel, {.xyz = {px, py + sy, pz}, .axis = Vec3{0, 1, 0}});
    part.movable.push_back({spin, "continuous", {0, 1, 0}, "drive"});
  }
  return part;
}

// Only the height of the front port is used: the drive wheels sit at x = 0, so the robot turns on
// the spot about its centre. The rear port gives the castor its x and height.
Part build_diff_drive(const Vec3& front_xyz, const Vec3& rear_xyz, double track, double wheel_radius) {
  const double fz = front_xyz[2];
  const double rx = rear_xyz[0];
  const double rz = rear_xyz[2];
  Part part;
  for (const auto& [side, sy] : sides(track / 2)) {
    const std::string wheel = side + "_wheel";
    const std::string spin = wheel + "_joint";
    part.links_xml += wheel_link(wheel, wheel_radius);
    part.joints_xml += joint_xml(spin, "continuous", "base_link", wheel, {.xyz = {0.0, sy, fz}, .axis = Vec3{0, 1, 0}});
    part.movable.push_back({spin, "continuous", {0, 1, 0}, "drive"});
  }
  // A ball whose bottom is level with the drive wheels' keeps the base level.
  const double castor_radius = 0.5 * wheel_radius;
  // For a wheel radius of 0.1 the ball has radius 0.05 and its centre 0.05 below the rear port, so
  // it touches the ground 0.1 below it, as the wheels do when both ports share one height.
  part.links_xml += sphere_link("castor", castor_radius, 0.2, "0.05 0.05 0.05 1");
  part.joints_xml += joint_xml("castor_joint", "fixed", "base_link", "castor", {.xyz = {rx, 0.0, rz - castor_radius}});
  return part;
}

Module build_arm(double dof_argument, double reach, bool gripper) {
  const int dof = clamped_count(dof_argument, 2, 8);
  // Dividing by the clamped count keeps the total at `reach` whatever count was asked for. With 6
  // joints and 0.85 the step is about 0.1417: joint_1 sits at z = 0.04 (the top face of the base),
  // joint_6 near 0.748 and the gripper palm at 0.89.
  const double seg = reach / dof;
  Module m{.id = "arm_" + std::to_string(dof) + "dof", .module_class = "arm", .root_link = "base_link",
           .links_xml = box_link("base_link", 0.12, 0.12, 0.08, 2.0, "0.3 0.3 0.35 1")};
  std::string parent = "base_link";
  for (int i = 1; i <= dof; ++i) {
    const std::string link = "link_" + std::to_string(i);
    const std::string joint = "joint_" + std::to_string(i);
    const Vec3 axis = kArmAxes[static_cast<std::size_t>((i - 1) % 6)];
    m.links_xml += cylinder_link(link, 0.035, seg, 0.6, "0.85 0.55 0.1 1", {0, 0, 0});
    m.joints_xml += joint_xml(joint, "revolute", parent, link,
                              {.xyz = {0, 0, i == 1 ? 0.04 : seg}, .axis = axis, .lower = -3.0, .upper = 3.0,
                               .effort = 150.0, .velocity = 3.0});
    m.movable.push_back({joint, "revolute", axis, "arm"});
    // After the loop `parent` names the last link, which is where the gripper is mounted.
    parent = link;
  }
  // These ports belong to the base, so whatever mounts here stays still while the arm moves. The
  // sensor ports stand 0.02 clear of the top and front faces.
  m.ports = {
      {"sensor_top", {0.0, 0.0, 0.06}, {0, 0, 0}, "sensor", {"sensor"}},
      {"sensor_front", {0.08, 0.0, 0.0}, {0, 0, 0}, "sensor", {"sensor"}},
      {"payload_top", {0.0, 0.0, 0.04}, {0, 0, 0}, "payload", {"humanoid", "sensor", "chassis", "drone", "arm"}},
  };
  if (gripper) {
    m.links_xml += box_link("gripper_palm", 0.05, 0.08, 0.03, 0.15, "0.25 0.25 0.3 1");
    m.joints_xml += joint_xml("gripper_mount", "fixed", parent, "gripper_palm", {.xyz = {0, 0, seg}});
    // At 0 the fingers are open, with centres at y = 0.03 and -0.03; at -0.02 they stand at 0.01
    // and -0.01. Being 0.012 thick, they leave a gap of 0.048 when open and 0.008 when closed.
    for (const auto& [side, sy] : sides(0.03)) {
      const std::string finger = side + "_finger";
      const std::string joint = finger + "_joint";
      // Mirrored axes: a negative value moves both fingers toward the palm's
      // centre line, so the gripper closes.
      const Vec3 axis = sy > 0 ? Vec3{0, 1, 0} : Vec3{0, -1, 0};
      m.links_xml += box_link(finger, 0.03, 0.012, 0.04, 0.03, "0.15 0.15 0.18 1");
      m.joints_xml += joint_xml(joint, "prismatic", "gripper_palm", finger,
                                {.xyz = {0.02, sy, 0.03}, .axis = axis, .lower = -0.02, .upper = 0.0, .effort = 40.0,
                                 .velocity = 0.5});
      m.movable.push_back({joint, "prismatic", axis, "gripper"});
    }
  }
  return m;
}

Module build_drone(double n_rotors, double arm) {
  const int n = clamped_count(n_rotors, 3, 8);
  Module m{.id = "drone_" + std::to_string(n) + "rotor", .module_class = "drone", .root_link = "base_link",
           .links_xml = box_link("base_link", 0.18, 0.18, 0.06, 1.2, "0.15 0.15 0.2 1")};
  m.ports = {
      {"sensor_top", {0.0, 0.0, 0.03}, {0, 0, 0}, "sensor", {"sensor"}},
      {"sensor_front", {0.09, 0.0, 0.0}, {0, 0, 0}, "sensor", {"sensor"}},
      // Under the body: a payload hangs below the drone.
      {"payload_top", {0.0, 0.0, -0.03}, {0, 0, 0}, "payload", {"arm", "sensor", "chassis"}},
  };
  for (int i = 0; i < n; ++i) {
    // The product is already a double when it is divided by n, so no integer division occurs. Four
    // rotors lie at 0, 90, 180 and 270 degrees, with rotor_0 straight ahead.
    const double ang = 2 * std::numbers::pi * i / n;
    const std::string rotor = "rotor_" + std::to_string(i);
    const std::string joint = rotor + "_joint";
    m.links_xml += cylinder_link(rotor, 0.1, 0.01, 0.05, "0.6 0.6 0.65 1", {0, 0, 0});
    m.joints_xml += joint_xml(joint, "continuous", "base_link", rotor,
                              {.xyz = {arm * std::cos(ang), arm * std::sin(ang), 0.04}, .axis = Vec3{0, 0, 1},
                               .effort = 5.0, .velocity = 1000.0});
    m.movable.push_back({joint, "continuous", {0, 0, 1}, "rotor"});
  }
  return m;
}

Module build_humanoid(double height) {
  // A height of 1.2 gives scale 1. Lengths and offsets follow the scale, while masses, joint
  // limits and efforts stay the same at every height.
  const double s = height / 1.2;
  const double top = 0.2 * s;
  Module m{.id = "humanoid", .module_class = "humanoid", .root_link = "base_link",
           .links_xml = box_link("base_link", 0.18 * s, 0.3 * s, 0.4 * s, 12.0, "0.3 0.4 0.6 1")};
  struct Segment {
    std::string name;
    Vec3 axis;
    double length;
  };
  // Each later joint of a chain lies the previous segment's length below its parent's.
  const auto chain = [&](const std::string& prefix, Vec3 xyz, const std::vector<Segment>& segments) {
    // `xyz` is a by-value copy: it starts as the mount point on the torso and is then overwritten
    // with the step down to the next joint. The prefix serves both as the start of the names and
    // as the role of each joint.
    std::string parent = "base_link";
    for (const Segment& seg : segments) {
      const std::string link = prefix + "_" + seg.name;
      // A joint is named apart from its child link: SDF keeps links and
      // joints in one frame namespace and refuses a shared name.
      const std::string joint = link + "_joint";
      m.links_xml += cylinder_link(link, 0.04 * s, seg.length, 1.5, "0.6 0.6 0.65 1", {0, 0, 0});
      m.joints_xml += joint_xml(joint, "revolute", parent, link,
                                {.xyz = xyz, .axis = seg.axis, .lower = -1.8, .upper = 1.8, .effort = 120.0,
                                 .velocity = 3.0});
      m.movable.push_back({joint, "revolute", seg.axis, prefix});
      parent = link;
      // The step is never upward, and a zero length stays a plain zero instead of becoming -0.0,
      // which would print as "-0.0000". At scale 1 the knee lies 0.35 below the hip.
      xyz = {0, 0, seg.length > 0 ? -seg.length : seg.length};
    }
  };
  chain("head", {0, 0, top}, {{"neck", {0, 0, 1}, 0.12 * s}});
  // At scale 1 the shoulders sit at y = 0.16 and -0.16, just outside the torso's half width of
  // 0.15.
  for (const auto& [side, sy] : sides(0.16 * s))
    chain(side + "_arm", {0, sy, top * 0.8}, {{"shoulder", {0, 1, 0}, 0.28 * s}, {"elbow", {0, 1, 0}, 0.25 * s}});
  // The hips start at the torso's bottom face, half of its 0.4 x s height below the centre.
  for (const auto& [side, sy] : sides(0.08 * s))
    chain(side + "_leg", {0, sy, -0.2 * s},
          {{"hip", {0, 1, 0}, 0.35 * s}, {"knee", {0, 1, 0}, 0.35 * s}, {"ankle", {0, 1, 0}, 0.06 * s}});
  // All three ports are fixed to the torso, so a sensor at "sensor_top" does not turn with the
  // neck.
  m.ports = {
      {"sensor_top", {0.0, 0.0, top + 0.14 * s}, {0, 0, 0}, "sensor", {"sensor"}},
      {"sensor_front", {0.1 * s, 0.0, top * 0.5}, {0, 0, 0}, "sensor", {"sensor"}},
      {"payload_top", {-0.06 * s, 0.0, top}, {0, 0, 0}, "payload", {"arm", "sensor", "chassis"}},
  };
  return m;
}

Part build_lidar(const AttachPort& port, std::string_view name, double rate_hz, double range_m,
                 std::string_view topic) {
  // The name goes into the link, the joint and the Gazebo reference, so it is checked before any
  // text is built.
  check_module_name(name);
  const auto [x, y, z] = port.origin_xyz;
  Part part;
  part.links_xml = cylinder_link(name, 0.04, 0.05, 0.12, "0.8 0.1 0.1 1", {0, 0, 0});
  // The lift is added along the base's z, even when the port is tilted; the port's rotation turns
  // only the sensor itself. The cylinder is 0.05 tall, so its underside is 0.025 above the port.
  part.joints_xml =
      joint_xml(std::string(name) + "_joint", "fixed", "base_link", name, {.xyz = {x, y, z + 0.05}, .rpy = port.origin_rpy});
  part.gazebo_xml = gazebo_sensor(
      name, "gpu_lidar", topic, rate_hz,
      "      <visualize>true</visualize>\n"
      "      <lidar>\n"
      "        <scan><horizontal><samples>360</samples><resolution>1</resolution><min_angle>-3.14159</min_angle>"
      "<max_angle>3.14159</max_angle></horizontal></scan>\n"
      "        <range><min>0.12</min><max>" + format_fixed(range_m, 2) + "</max><resolution>0.01</resolution></range>\n"
      "      </lidar>\n");
  return part;
}

Part build_camera(const AttachPort& port, std::string_view name, double rate_hz, std::string_view topic) {
  check_module_name(name);
  const auto [x, y, z] = port.origin_xyz;
  Part part;
  part.links_xml = box_link(name, 0.03, 0.08, 0.03, 0.08, "0.1 0.7 0.1 1");
  // The shift runs along the base's x whatever the port's rotation. As the box is 0.03 deep, its
  // back face ends 0.005 ahead of the port.
  part.joints_xml =
      joint_xml(std::string(name) + "_joint", "fixed", "base_link", name, {.xyz = {x + 0.02, y, z}, .rpy = port.origin_rpy});
  part.gazebo_xml = gazebo_sensor(name, "camera", topic, rate_hz,
                                  "      <camera>\n"
                                  "        <horizontal_fov>1.047</horizontal_fov>\n"
                                  "        <image><width>640</width><height>480</height><format>R8G8B8</format></image>\n"
                                  "        <clip><near>0.1</near><far>100</far></clip>\n"
                                  "      </camera>\n");
  return part;
}

}  // namespace kinemora::ros2::compose
