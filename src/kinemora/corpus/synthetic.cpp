/*
 * Turns generated robots into URDF text and writes a whole series of them to disk.
 * generate_dataset passes one generator through every robot in turn, so each robot depends on the
 * draws made for those before it. Each robot goes through robot_to_urdf, which joins the blocks
 * made by link_xml and joint_xml, and the text is written in a folder of the robot's own name.
 * Number formatting is part of the output: a changed precision changes the files even for the same
 * seed.
 */
#include "kinemora/corpus/synthetic.hpp"

#include <algorithm>
#include <stdexcept>

#include "kinemora/model/ros_names.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/safe_path.hpp"

namespace kinemora::corpus {
namespace {

std::string f4(double x) { return format_fixed(x, 4); }
// Moments need more decimals than lengths. A 0.1 kg box of 0.04 x 0.03 x 0.03 has ixx = 0.1 *
// 0.0018 / 12 = 0.000015, which four decimals would write as zero.
std::string f6(double x) { return format_fixed(x, 6); }

// The variant has just two alternatives, so a component that isn't an integer must be a double and
// std::get can't throw here.
std::string axis_text(const AxisComponent& c) {
  if (const auto* i = std::get_if<std::int64_t>(&c)) return std::to_string(*i);
  return shortest_repr(std::get<double>(c));
}

// Python's tuple unpacking message when dims has the wrong length.
void require_dims(const SynthLink& link, std::size_t expected) {
  // For example, a cylinder given three dims reports "too many values to unpack (expected 2)".
  const std::size_t got = link.dims.size();
  if (got == expected) return;
  const std::string what = got > expected ? "too many values to unpack (expected " + std::to_string(expected) + ")"
                                          : "not enough values to unpack (expected " + std::to_string(expected) +
                                                ", got " + std::to_string(got) + ")";
  throw std::invalid_argument("link '" + link.name + "' dims: " + what);
}

// The path's own text form: separators collapsed, "." components and a
// trailing slash dropped, ".." kept (no folder is resolved).
std::string path_text(const std::filesystem::path& path) {
  const std::string raw = path.string();
  std::string out = raw.starts_with('/') ? "/" : "";
  std::size_t start = 0;
  while (start <= raw.size()) {
    // After the last separator find returns npos, and min clamps it to the text's end. start then
    // becomes size + 1 and ends the loop. "/a/./b/" gives "/a/b", and an empty path gives ".".
    const std::size_t end = std::min(raw.find('/', start), raw.size());
    const std::string part = raw.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty() && out.back() != '/') out += '/';
      out += part;
    }
    start = end + 1;
  }
  return out.empty() ? "." : out;
}

}  // namespace

SynthRobot generate_robot(PyRandom& rng, const std::string& name, std::optional<std::int64_t> n_links) {
  return generate_robot_from(rng, name, n_links);
}

std::array<double, 3> inertia_box(double m, double x, double y, double z) {
  return {m * (y * y + z * z) / 12.0, m * (x * x + z * z) / 12.0, m * (x * x + y * y) / 12.0};
}

std::string link_xml(const SynthLink& link) {
  std::string geom;
  std::array<double, 3> moments{};
  if (link.shape == "box") {
    require_dims(link, 3);
    const double x = link.dims[0];
    const double y = link.dims[1];
    const double z = link.dims[2];
    geom = "<box size=\"" + f4(x) + " " + f4(y) + " " + f4(z) + "\"/>";
    moments = inertia_box(link.mass, x, y, z);
  } else {
    require_dims(link, 2);
    const double r = link.dims[0];
    const double ln = link.dims[1];
    geom = "<cylinder radius=\"" + f4(r) + "\" length=\"" + f4(ln) + "\"/>";
    // A solid cylinder along z has equal moments about x and y. With mass 0.6, radius 0.05 and
    // length 0.1, ixx is 0.6 * 0.0175 / 12 = 0.000875 and izz is 0.00075.
    const double ixx = link.mass * (3.0 * r * r + ln * ln) / 12.0;
    moments = {ixx, ixx, link.mass * r * r / 2.0};
  }
  std::string out;
  out += "  <link name=\"" + link.name + "\">\n";
  out += "    <visual><geometry>" + geom + "</geometry></visual>\n";
  out += "    <collision><geometry>" + geom + "</geometry></collision>\n";
  out += "    <inertial><mass value=\"" + f4(link.mass) + "\"/><inertia ixx=\"" + f6(moments[0]) + "\" iyy=\"" +
         f6(moments[1]) + "\" izz=\"" + f6(moments[2]) + "\" ixy=\"0\" ixz=\"0\" iyz=\"0\"/></inertial>\n";
  out += "  </link>\n";
  return out;
}

std::string joint_xml(const SynthJoint& joint) {
  std::string axis;
  if (is_synth_movable(joint.jtype)) {
    axis = "<axis xyz=\"" + axis_text(joint.axis[0]) + " " + axis_text(joint.axis[1]) + " " +
           axis_text(joint.axis[2]) + "\"/>";
  }
  std::string limit;
  // Revolute and prismatic joints get a limit element even when no effort was drawn, with effort
  // "0.00". A continuous joint has no range to state, so without an effort it gets no limit
  // element.
  if (joint.jtype == "revolute" || joint.jtype == "prismatic") {
    limit = "<limit lower=\"" + f4(joint.lower) + "\" upper=\"" + f4(joint.upper) + "\" effort=\"" +
            format_fixed(joint.effort, 2) + "\" velocity=\"1.0\"/>";
  } else if (joint.jtype == "continuous" && joint.effort > 0.0) {
    limit = "<limit effort=\"" + format_fixed(joint.effort, 2) + "\" velocity=\"1.0\"/>";
  }
  std::string out;
  out += "  <joint name=\"" + joint.name + "\" type=\"" + joint.jtype + "\">\n";
  out += "    <parent link=\"" + joint.parent + "\"/><child link=\"" + joint.child + "\"/>\n";
  out += "    <origin xyz=\"" + f4(joint.origin[0]) + " " + f4(joint.origin[1]) + " " + f4(joint.origin[2]) +
         "\" rpy=\"0 0 0\"/>\n";
  // For a fixed joint both parts are empty and the line holds just its indent, which keeps the
  // block at five lines.
  out += "    " + axis + limit + "\n";
  out += "  </joint>\n";
  return out;
}

std::string robot_to_urdf(const SynthRobot& robot, std::string_view spdx) {
  std::string out = "<?xml version=\"1.0\"?>\n";
  out += "<!-- SPDX-License-Identifier: " + std::string(spdx) + " -->\n";
  out += "<!-- synthetic: kinemora B4 procedural robot -->\n";
  out += "<robot name=\"" + robot.name + "\">\n";
  for (const SynthLink& link : robot.links) out += link_xml(link);
  for (const SynthJoint& joint : robot.joints) out += joint_xml(joint);
  out += "</robot>\n";
  return out;
}

std::string numbered_name(std::string_view prefix, std::int64_t index) {
  const std::string sign = index < 0 ? "-" : "";
  // Negating after the cast to unsigned keeps the smallest int64 from overflowing.
  std::string digits = std::to_string(index < 0 ? -static_cast<std::uint64_t>(index) : static_cast<std::uint64_t>(index));
  // The size test must come first because the subtraction is unsigned and would wrap for long
  // numbers. For -7, two zeros are inserted and the result ends in "-007".
  if (sign.size() + digits.size() < 4) digits.insert(0, 4 - sign.size() - digits.size(), '0');
  return std::string(prefix) + sign + digits;
}

std::string synth_robot_name(std::int64_t index) { return numbered_name("synth_", index); }

SynthDatasetSummary generate_dataset(const std::filesystem::path& out_dir, std::int64_t n_robots, std::int64_t seed) {
  PyRandom rng(seed);  // refuses a negative seed before anything is created
  std::filesystem::create_directories(out_dir);
  std::int64_t joints = 0;
  for (std::int64_t i = 0; i < n_robots; ++i) {
    const std::string name = synth_robot_name(i);
    // The name becomes both folder and file name, so it is checked before the robot is drawn or
    // written.
    model::require_package_name(name, "synthetic robot name");
    // No link count is passed, so each robot draws its own. With the same seed, a run of 10 robots
    // equals the first 10 of a run of 50.
    const SynthRobot robot = generate_robot(rng, name);
    write_file_under(out_dir, name + "/" + name + ".urdf", robot_to_urdf(robot));
    joints += static_cast<std::int64_t>(robot.joints.size());
  }
  return {n_robots, joints, path_text(out_dir)};
}

}  // namespace kinemora::corpus
