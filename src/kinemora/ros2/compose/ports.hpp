#pragma once
// The base of compositional synthesis: a module is a parametric robot part
// that carries its own URDF links and joints as text, declares the ports at
// which other modules mount on it, and lists the movable joints it adds for
// the controller generator. The emitters write primitive boxes, cylinders and
// spheres with inertials computed from their shape, so a composed robot needs
// no mesh file and has no near-zero inertia.
//
// Text rules: every emitted line starts with its indent and ends with '\n';
// fragments carry no declaration and no enclosing element. Numbers are fixed
// point rounded from the exact double (ties to even, "-0.0000" for negative
// zero): positions, angles, sizes, masses and joint limits with four
// decimals, inertia moments with six, axis components, effort and velocity
// with one. Names and colours are XML-escaped, so no name can break the file.
// The same arguments always give byte-identical text. Pure functions, safe on
// any thread.
#include <array>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kinemora::ros2::compose {

// A position (x, y, z) in metres, an orientation (roll, pitch, yaw) in
// radians, or an axis direction.
using Vec3 = std::array<double, 3>;

// A module's port of that name does not exist. Distinct from every other
// failure so callers can fall back to another port name; the message lists
// the ports the module has: module 'base' has no port 'mast' (has
// ['sensor_top', 'payload_top']).
class PortNotFound : public std::out_of_range {
 public:
  using std::out_of_range::out_of_range;
};

// A declared mount point in the frame of the module's root link. The frame's
// orientation fixes the up axis and facing of what plugs in. Immutable by
// convention: a moved port is a new record.
struct AttachPort {
  std::string name;
  Vec3 origin_xyz{};
  Vec3 origin_rpy{0.0, 0.0, 0.0};
  std::string kind = "rigid";
  std::set<std::string> accepts;   // module classes the port takes (carried, not enforced)

  bool operator==(const AttachPort&) const = default;
};

// One movable joint a module or part contributes, for the controller generator.
struct MovableJoint {
  std::string name;   // the joint's name in the emitted URDF
  std::string kind;   // "revolute", "continuous" or "prismatic"
  Vec3 axis{};
  std::string role;   // drive, steer, arm, gripper, rotor, a humanoid chain; empty when unstated

  bool operator==(const MovableJoint&) const = default;
};

inline constexpr std::string_view kBuiltinProvenance = "kinemora.compose builtin (primitive)";

// A seed module: its URDF as text, its ports and its movable joints.
struct Module {
  std::string id;
  std::string module_class;
  std::string root_link;
  std::string links_xml;
  std::string joints_xml;
  std::vector<AttachPort> ports;
  std::vector<MovableJoint> movable;
  std::string provenance{kBuiltinProvenance};

  // The first port named `name` (exact, case-sensitive); PortNotFound else.
  const AttachPort& port(std::string_view name) const;
};

// A box link centred on its own origin (five lines).
std::string box_link(std::string_view name, double sx, double sy, double sz, double mass,
                     std::string_view rgba = "0.2 0.4 0.8 1");

// A cylinder link whose geometry is turned by `rpy`: the default lays the axis
// along the link's y (a wheel), (0, 0, 0) leaves it along z. The inertial is
// turned with the geometry (its origin carries `rpy` when it is not zero), so
// the spin axis of a wheel gets m r^2 / 2.
std::string cylinder_link(std::string_view name, double radius, double length, double mass,
                          std::string_view rgba = "0.1 0.1 0.1 1", const Vec3& rpy = {1.5708, 0.0, 0.0});

// A sphere link centred on its own origin.
std::string sphere_link(std::string_view name, double radius, double mass, std::string_view rgba = "0.1 0.1 0.1 1");

struct JointSpec {
  Vec3 xyz{0.0, 0.0, 0.0};
  Vec3 rpy{0.0, 0.0, 0.0};
  std::optional<Vec3> axis;
  std::optional<double> lower;   // -1.0 when absent (revolute, prismatic)
  std::optional<double> upper;   // 1.0 when absent
  double effort = 30.0;
  double velocity = 10.0;
};

// One URDF joint. A revolute or prismatic joint gets a full limit line, a
// continuous one effort and velocity only, any other type (compared exactly)
// none; the axis line is written only when an axis is given.
std::string joint_xml(std::string_view name, std::string_view jtype, std::string_view parent,
                      std::string_view child, const JointSpec& spec = {});

// The inertial lines (indent 4) of a solid box about its centre and of a solid
// cylinder whose axis is its frame's z.
std::string inertial_box(double mass, double sx, double sy, double sz);
std::string inertial_cylinder(double mass, double radius, double length);

}  // namespace kinemora::ros2::compose
