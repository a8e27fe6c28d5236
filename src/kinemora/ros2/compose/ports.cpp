/*
 * Formats links, joints and inertials as URDF text and looks up ports by name. The link emitters
 * build one geometry string and use it for both the visual and the collision shape, then derive
 * the moments from the same sizes, so the three cannot drift apart. Numbers pass through one
 * fixed-point helper and names through one escaping helper, which keeps the output repeatable and
 * well formed. No state is kept between calls.
 */
#include "kinemora/ros2/compose/ports.hpp"

#include "kinemora/escape.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::ros2::compose {

namespace {

// The quoted form a Python repr gives a name: single quotes, or double quotes
// when the text holds a single quote and no double quote.
std::string quoted(std::string_view text) {
  // A name without a single quote, or with both kinds, takes the ordinary literal. Only a name
  // such as it's reaches the code below and comes out as "it's".
  if (text.find('\'') == std::string_view::npos || text.find('"') != std::string_view::npos)
    return python_string_literal(text);
  std::string body = python_string_literal(text);   // '...\'...'
  std::string out = "\"";
  // Starting at 1 and stopping one short leaves out the literal's own outer quotes, and also keeps
  // body[i + 1] in range.
  for (std::size_t i = 1; i + 1 < body.size(); ++i) {
    if (body[i] == '\\' && body[i + 1] == '\'') continue;   // \' needs no escape inside "..."
    out += body[i];
  }
  return out + "\"";
}

std::string fixed(double value, int decimals) { return format_fixed(value, decimals); }

std::string triple(const Vec3& v, int decimals) {
  return fixed(v[0], decimals) + " " + fixed(v[1], decimals) + " " + fixed(v[2], decimals);
}

std::string attr(std::string_view text) { return xml_escape_attribute(text); }

bool is_zero(const Vec3& v) { return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0; }

// The moments are given about the shape's own axes, where the products of inertia are zero. A
// turned shape therefore needs `rpy` on the origin; a null or all-zero `rpy` writes no origin
// element.
std::string inertial_line(double mass, double ixx, double iyy, double izz, const Vec3* rpy = nullptr) {
  std::string origin = rpy != nullptr && !is_zero(*rpy) ? "<origin rpy=\"" + triple(*rpy, 4) + "\"/>" : "";
  return "    <inertial>" + origin + "<mass value=\"" + fixed(mass, 4) + "\"/><inertia ixx=\"" + fixed(ixx, 6) +
         "\" ixy=\"0\" ixz=\"0\" iyy=\"" + fixed(iyy, 6) + "\" iyz=\"0\" izz=\"" + fixed(izz, 6) +
         "\"/></inertial>\n";
}

// One twelfth as the double the moments are scaled by, products left to right.
constexpr double kTwelfth = 0.08333333333333333;

// Deriving the material name from the link name keeps links of different colours from sharing one
// material name.
std::string material(std::string_view name, std::string_view rgba) {
  return "<material name=\"" + attr(std::string(name) + "_mat") + "\"><color rgba=\"" + attr(rgba) + "\"/></material>";
}

}  // namespace

// The reference points into `ports`, so it is valid only while the module lives and that vector is
// not changed. If names repeat, the earliest entry wins; a module without ports reports "[]".
const AttachPort& Module::port(std::string_view name) const {
  for (const AttachPort& p : ports)
    if (p.name == name) return p;
  std::string names = "[";
  for (std::size_t i = 0; i < ports.size(); ++i) names += (i ? ", " : "") + quoted(ports[i].name);
  names += "]";
  throw PortNotFound("module " + quoted(id) + " has no port " + quoted(name) + " (has " + names + ")");
}

// Each moment uses the two sizes across its axis. A 2 kg box of 0.12 x 0.12 x 0.08 gets ixx = 2/12
// x (0.0144 + 0.0064), about 0.003467, and izz = 0.0048.
std::string inertial_box(double mass, double sx, double sy, double sz) {
  const double k = kTwelfth * mass;
  return inertial_line(mass, k * (sy * sy + sz * sz), k * (sx * sx + sz * sz), k * (sx * sx + sy * sy));
}

// A 0.6 kg cylinder of radius 0.1 and length 0.05 gets 0.003 about its axis and 0.001625 across
// it.
std::string inertial_cylinder(double mass, double radius, double length) {
  const double k = kTwelfth * mass;
  const double side = k * (3 * radius * radius + length * length);
  return inertial_line(mass, side, side, (0.5 * mass) * radius * radius);
}

std::string box_link(std::string_view name, double sx, double sy, double sz, double mass, std::string_view rgba) {
  const std::string geom = "<geometry><box size=\"" + triple({sx, sy, sz}, 4) + "\"/></geometry>";
  return "  <link name=\"" + attr(name) + "\">\n" +                          //
         "    <visual>" + geom + material(name, rgba) + "</visual>\n" +     //
         "    <collision>" + geom + "</collision>\n" +                       //
         inertial_box(mass, sx, sy, sz) +                                     //
         "  </link>\n";
}

std::string cylinder_link(std::string_view name, double radius, double length, double mass, std::string_view rgba,
                          const Vec3& rpy) {
  const std::string origin = "<origin rpy=\"" + triple(rpy, 4) + "\"/>";
  const std::string geom =
      "<geometry><cylinder radius=\"" + fixed(radius, 4) + "\" length=\"" + fixed(length, 4) + "\"/></geometry>";
  // The same formulas as in inertial_cylinder, repeated because that function has no way to pass
  // on the rotation; a change to one must be made in both.
  const double k = kTwelfth * mass;
  const double side = k * (3 * radius * radius + length * length);
  return "  <link name=\"" + attr(name) + "\">\n" +                                   //
         "    <visual>" + origin + geom + material(name, rgba) + "</visual>\n" +     //
         "    <collision>" + origin + geom + "</collision>\n" +                       //
         inertial_line(mass, side, side, (0.5 * mass) * radius * radius, &rpy) +      //
         "  </link>\n";
}

std::string sphere_link(std::string_view name, double radius, double mass, std::string_view rgba) {
  const std::string geom = "<geometry><sphere radius=\"" + fixed(radius, 4) + "\"/></geometry>";
  // The moment of a solid sphere, equal about every axis: 0.2 kg at radius 0.05 gives 0.0002.
  const double i = 0.4 * mass * radius * radius;
  return "  <link name=\"" + attr(name) + "\">\n" +                          //
         "    <visual>" + geom + material(name, rgba) + "</visual>\n" +     //
         "    <collision>" + geom + "</collision>\n" +                       //
         inertial_line(mass, i, i, i) +                                       //
         "  </link>\n";
}

std::string joint_xml(std::string_view name, std::string_view jtype, std::string_view parent, std::string_view child,
                      const JointSpec& spec) {
  std::string out = "  <joint name=\"" + attr(name) + "\" type=\"" + attr(jtype) + "\">\n";
  out += "    <parent link=\"" + attr(parent) + "\"/><child link=\"" + attr(child) + "\"/>\n";
  out += "    <origin xyz=\"" + triple(spec.xyz, 4) + "\" rpy=\"" + triple(spec.rpy, 4) + "\"/>\n";
  // One decimal holds the unit axes x, y and z exactly, but an oblique axis is rounded: 0.7071 is
  // written as 0.7.
  if (spec.axis) out += "    <axis xyz=\"" + triple(*spec.axis, 1) + "\"/>\n";
  const std::string motion = "effort=\"" + fixed(spec.effort, 1) + "\" velocity=\"" + fixed(spec.velocity, 1) + "\"";
  // URDF requires a limit element on these two types. A missing bound falls back to -1 or 1 on its
  // own, so giving only `upper` leaves the lower bound at -1.
  if (jtype == "revolute" || jtype == "prismatic") {
    out += "    <limit lower=\"" + fixed(spec.lower.value_or(-1.0), 4) + "\" upper=\"" +
           fixed(spec.upper.value_or(1.0), 4) + "\" " + motion + "/>\n";
  } else if (jtype == "continuous") {
    out += "    <limit " + motion + "/>\n";
  }
  return out + "  </joint>\n";
}

}  // namespace kinemora::ros2::compose
