/*
 * Finds the rotors of a multirotor in its URDF and writes the Gazebo plugin elements that let it
 * fly. The predicted joints say which child links are rotors, while names, positions and masses
 * are read from the URDF text. From the total mass and the rotor count, one set of motor constants
 * is derived and written into both the motor and the controller plugins, so the two agree. The
 * finished block goes in just before the closing tag of the URDF root; where there is nothing to
 * add, the text comes back as it was.
 */
#include "kinemora/export/multirotor_gazebo.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <set>
#include <stdexcept>

#include "kinemora/escape.hpp"
#include "kinemora/export/xml_tree.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/number_lists.hpp"
#include "kinemora/model/urdf_splice.hpp"

namespace kinemora::formats {

namespace {

// Both tests must hold: a continuous joint from another source, such as a wheel, is no rotor.
bool is_rotor(const JointPrediction& j) {
  return j.kind == JointKind::CONTINUOUS && j.source == joints::kRotorSource;
}

// A missing element, a missing attribute and an empty value all read as "", so callers that must
// tell them apart look the attribute up themselves.
std::string attribute_or_empty(const XmlElement* el, std::string_view key) {
  if (el == nullptr) return {};
  const std::string* v = el->attribute(key);
  return v ? *v : std::string();
}

// The `link` attribute of the joint's <child> or <parent> element.
std::string joint_end(const XmlElement& joint, std::string_view end) {
  const XmlElement* el = joint.find(end);
  const std::string* link = el ? el->attribute("link") : nullptr;
  // Only a missing element or attribute throws; link="" passes and comes back as an empty name.
  if (link == nullptr)
    throw std::invalid_argument("URDF joint '" + attribute_or_empty(&joint, "name") + "' has no <" +
                                std::string(end) + " link=...>");
  return *link;
}

double finite_number(std::string_view text, std::string_view what) {
  const std::optional<double> v = optional_float(text);
  // The finite test matters because an infinity or NaN let in here would spread into the mass sum
  // or the rotor centre.
  if (!v || !std::isfinite(*v))
    throw std::invalid_argument(std::string(what) + " '" + std::string(text) + "' is not a finite number");
  return *v;
}

// The origin's xyz; (0, 0, 0) for no element, no attribute or an empty one.
Triple origin_xyz(const XmlElement* origin) {
  const std::string text = attribute_or_empty(origin, "xyz");
  if (text.empty()) return {0.0, 0.0, 0.0};
  // The pieces are views into text, which therefore has to stay alive and unchanged until the
  // numbers are read.
  std::vector<std::string_view> pieces;
  const std::string_view blanks = " \t\r\n\f\v";
  std::size_t i = text.find_first_not_of(blanks);
  while (i != std::string::npos) {
    // The last number has no blank after it, so the search gives npos; min turns that into the end
    // of the text.
    const std::size_t end = std::min(text.find_first_of(blanks, i), text.size());
    pieces.push_back(std::string_view(text).substr(i, end - i));
    i = text.find_first_not_of(blanks, end);
  }
  // Text of blanks alone is not empty, so it gets this far with no pieces and throws instead of
  // reading as the origin.
  if (pieces.size() != 3)
    throw std::invalid_argument("origin xyz '" + text + "' must hold exactly three numbers");
  return {finite_number(pieces[0], "origin xyz value"), finite_number(pieces[1], "origin xyz value"),
          finite_number(pieces[2], "origin xyz value")};
}

double link_mass(const XmlElement& link) {
  const XmlElement* inertial = link.find("inertial");
  const XmlElement* mass = inertial ? inertial->find("mass") : nullptr;
  // A link without inertial data, or with a mass element that has no value, adds nothing to the
  // total; only a value that is no finite number throws.
  if (mass == nullptr) return 0.0;
  const std::string* value = mass->attribute("value");
  return value ? finite_number(*value, "link mass value") : 0.0;
}

}  // namespace

// Sorts the rotors by their angle around the centre in the xy plane and alternates 1 and -1 along
// that order, so neighbours counter-rotate. For (1,1), (-1,-1), (1,-1), (-1,1) around 0 the angles
// are 45, -135, -45 and 135 degrees, the order is 1, 2, 0, 3, and the result is 1, 1, -1, -1: each
// diagonal shares a direction.
std::vector<int> assign_spin_directions(const std::vector<Triple>& positions, const Triple& centre) {
  std::vector<double> azimuth(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i)
    azimuth[i] = std::atan2(positions[i][1] - centre[1], positions[i][0] - centre[0]);
  std::vector<std::size_t> order(positions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Stable, so rotors at the same angle, such as two stacked on one axis, keep their input order
  // and get opposite directions in a repeatable way.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return azimuth[a] < azimuth[b]; });
  std::vector<int> directions(positions.size(), 1);
  // Ranks follow the angle, but the result is indexed like the input, hence the step through
  // order.
  for (std::size_t rank = 0; rank < order.size(); ++rank) directions[order[rank]] = rank % 2 == 0 ? 1 : -1;
  return directions;
}

RotorModel rotors_from_urdf(std::string_view urdf_text, const std::vector<JointPrediction>& joints) {
  std::set<std::string> rotor_children;
  for (const auto& j : joints)
    if (is_rotor(j)) rotor_children.insert(j.child);
  RotorModel model;
  // Returns before parsing, so without predicted rotors even malformed URDF text does not throw
  // here, and the total mass stays at its initial value.
  if (rotor_children.empty()) return model;

  const XmlElement root = parse_xml(urdf_text, "URDF");
  // Every link under the root counts, not just the rotors, since the rotors carry the whole
  // vehicle.
  for (const auto& child : root.children)
    if (child.name == "link") model.total_mass += link_mass(child);

  std::vector<Triple> positions;
  for (const auto& child : root.children) {
    if (child.name != "joint") continue;
    const std::string link = joint_end(child, "child");
    if (!rotor_children.count(link) || attribute_or_empty(&child, "type") != "continuous") continue;
    model.base_link = joint_end(child, "parent");
    // The direction 1 is provisional: it depends on all rotor positions and is set after the loop.
    // Rotors and positions grow together, so an index means the same rotor in both.
    model.rotors.push_back({attribute_or_empty(&child, "name"), link, origin_xyz(child.find("origin")), 1});
    positions.push_back(model.rotors.back().xyz);
  }
  // Also keeps the mean below from dividing by zero.
  if (model.rotors.empty()) return model;

  Triple centre{0.0, 0.0, 0.0};
  for (int axis = 0; axis < 3; ++axis) {
    double sum = 0.0;
    for (const auto& p : positions) sum += p[axis];
    centre[axis] = sum / static_cast<double>(positions.size());
  }
  const std::vector<int> directions = assign_spin_directions(positions, centre);
  for (std::size_t i = 0; i < model.rotors.size(); ++i) model.rotors[i].direction = directions[i];
  return model;
}

// Thrust is taken as motor_constant times speed squared, so the hover speed is the root of the
// weight per rotor over that constant.
double MultirotorSizing::hover_velocity() const {
  if (motor_constant == 0.0) throw std::invalid_argument("motor_constant is 0: the rotors lift nothing");
  const double squared = ((mass * kSizingGravity) / n_rotors) / motor_constant;
  // Written as a negated comparison so that NaN, for which every comparison is false, is refused
  // too.
  if (!(squared >= 0.0) || !std::isfinite(squared))
    throw std::invalid_argument("no hover speed: the weight per rotor over motor_constant is negative or not finite");
  return std::sqrt(squared);
}

double MultirotorSizing::hover_throttle() const {
  // For a result of size_motors with a positive top speed this comes to 1 /
  // sqrt(thrust_to_weight): a ratio of 4 hovers at 0.5 of the top speed, a ratio of 2 at about
  // 0.71.
  const double hover = hover_velocity();
  if (max_rot_velocity == 0.0) throw std::invalid_argument("max_rot_velocity must not be zero");
  return hover / max_rot_velocity;
}

MultirotorSizing size_motors(double mass, int n_rotors, const SizingOptions& options) {
  if (!(mass > 0.0) || !std::isfinite(mass) || n_rotors <= 0)
    throw std::invalid_argument("mass and n_rotors must be positive");
  if (options.max_rot_velocity == 0.0) throw std::invalid_argument("max_rot_velocity must not be zero");
  // The thrust each rotor must give at top speed. With a ratio of 2 and 4 rotors, each one lifts
  // half the vehicle's weight; dividing by the top speed squared then gives the motor constant.
  const double f_max = ((options.thrust_to_weight * mass) * kSizingGravity) / n_rotors;
  const double motor_constant = f_max / (options.max_rot_velocity * options.max_rot_velocity);
  return {mass, n_rotors, motor_constant, options.max_rot_velocity, options.moment_constant, options.thrust_to_weight};
}

PluginLibraries plugin_libraries(std::string_view sim) {
  // Only the exact name "fortress" selects the ignition libraries; any other text, the empty one
  // included, gets the gz-sim names.
  if (sim == "fortress")
    return {"ignition-gazebo-multicopter-motor-model-system", "ignition-gazebo-multicopter-control-system",
            "ignition-gazebo-odometry-publisher-system"};
  return {"gz-sim-multicopter-motor-model-system", "gz-sim-multicopter-control-system",
          "gz-sim-odometry-publisher-system"};
}

namespace {

// Appends one line: `indent` blanks, the text, a line feed.
void line(std::string& out, int indent, std::string_view text) {
  out.append(static_cast<std::size_t>(indent), ' ');
  out += text;
  out += '\n';
}

// The text goes in as it is, so callers escape names before passing them.
std::string element(std::string_view tag, const std::string& text) {
  return "<" + std::string(tag) + ">" + text + "</" + std::string(tag) + ">";
}

std::string plugin_open(std::string_view lib, std::string_view cls) {
  return "<plugin filename=\"" + xml_escape_attribute(lib) + "\" name=\"" + std::string(cls) + "\">";
}

std::string motor_plugin(std::string_view lib, const Rotor& r, std::size_t i, const MultirotorSizing& s,
                         const std::string& ns) {
  const std::string index = std::to_string(i);
  std::string out;
  line(out, 2, "<gazebo>");
  line(out, 4, plugin_open(lib, "gz::sim::systems::MulticopterMotorModel"));
  line(out, 6, element("robotNamespace", xml_escape_text(ns)));
  line(out, 6, element("jointName", xml_escape_text(r.joint)));
  line(out, 6, element("linkName", xml_escape_text(r.link)));
  line(out, 6, element("turningDirection", std::string(r.turning())));
  line(out, 6, "<timeConstantUp>0.0125</timeConstantUp>");
  line(out, 6, "<timeConstantDown>0.025</timeConstantDown>");
  line(out, 6, element("maxRotVelocity", format_general(s.max_rot_velocity, 6)));
  line(out, 6, element("motorConstant", format_general(s.motor_constant, 6)));
  line(out, 6, element("momentConstant", format_general(s.moment_constant, 6)));
  line(out, 6, "<commandSubTopic>gazebo/command/motor_speed</commandSubTopic>");
  // The index is the rotor's place in the model's list. The controller lists its rotors in that
  // same order, so motor i answers to the i-th speed command.
  line(out, 6, element("actuator_number", index));
  line(out, 6, "<rotorDragCoefficient>8.06428e-05</rotorDragCoefficient>");
  line(out, 6, "<rollingMomentCoefficient>1e-06</rollingMomentCoefficient>");
  line(out, 6, element("motorSpeedPubTopic", "motor_speed/" + index));
  line(out, 6, "<rotorVelocitySlowdownSim>10</rotorVelocitySlowdownSim>");
  line(out, 6, "<motorType>velocity</motorType>");
  line(out, 4, "</plugin>");
  // No line feed after the last line: the caller joins the elements with one.
  out += "  </gazebo>";
  return out;
}

std::string control_plugin(std::string_view lib, const std::string& base, const std::vector<Rotor>& rotors,
                           const MultirotorSizing& s, const std::string& ns) {
  std::string out;
  line(out, 2, "<gazebo>");
  line(out, 4, plugin_open(lib, "gz::sim::systems::MulticopterVelocityControl"));
  line(out, 6, element("robotNamespace", xml_escape_text(ns)));
  line(out, 6, "<commandSubTopic>gazebo/command/twist</commandSubTopic>");
  line(out, 6, "<enableSubTopic>enable</enableSubTopic>");
  line(out, 6, element("comLinkName", xml_escape_text(base)));
  line(out, 6, "<velocityGain>2.7 2.7 2.7</velocityGain>");
  line(out, 6, "<attitudeGain>2 3 0.15</attitudeGain>");
  line(out, 6, "<angularRateGain>0.4 0.52 0.18</angularRateGain>");
  line(out, 6, "<maximumLinearAcceleration>2 2 2</maximumLinearAcceleration>");
  line(out, 6, "<rotorConfiguration>");
  for (const Rotor& r : rotors) {
    line(out, 8, "<rotor>");
    line(out, 10, element("jointName", xml_escape_text(r.joint)));
    // The same constant, in the same six digits, as the motor plugin's motorConstant; if they
    // differed, the controller would misjudge the thrust a speed gives.
    line(out, 10, element("forceConstant", format_general(s.motor_constant, 6)));
    line(out, 10, element("momentConstant", format_general(s.moment_constant, 6)));
    line(out, 10, element("direction", std::to_string(r.direction)));
    line(out, 8, "</rotor>");
  }
  line(out, 6, "</rotorConfiguration>");
  line(out, 4, "</plugin>");
  out += "  </gazebo>";
  return out;
}

std::string odometry_plugin(std::string_view lib, const std::string& base) {
  std::string out;
  line(out, 2, "<gazebo>");
  line(out, 4, plugin_open(lib, "gz::sim::systems::OdometryPublisher"));
  line(out, 6, "<odom_frame>odom</odom_frame>");
  line(out, 6, element("robot_base_frame", xml_escape_text(base)));
  line(out, 6, "<odom_publish_frequency>50</odom_publish_frequency>");
  line(out, 6, "<dimensions>3</dimensions>");
  line(out, 4, "</plugin>");
  out += "  </gazebo>";
  return out;
}

}  // namespace

FlightPlugins generate_multirotor_gazebo_block(std::string_view urdf_text, const std::vector<JointPrediction>& joints,
                                               const FlightPluginOptions& options) {
  const RotorModel model = rotors_from_urdf(urdf_text, joints);
  // Returns empty text and no sizing, which the injection reads as nothing to add. The mass test
  // also keeps a URDF without masses from throwing in size_motors.
  if (model.rotors.empty() || model.base_link.empty() || !(model.total_mass > 0.0)) return {};
  const PluginLibraries libs = plugin_libraries(options.sim);
  const MultirotorSizing sizing =
      size_motors(model.total_mass, static_cast<int>(model.rotors.size()),
                  {.thrust_to_weight = options.thrust_to_weight, .max_rot_velocity = options.max_rot_velocity});
  std::vector<std::string> elements;
  for (std::size_t i = 0; i < model.rotors.size(); ++i)
    elements.push_back(motor_plugin(libs.motor_model, model.rotors[i], i, sizing, options.robot_name));
  elements.push_back(control_plugin(libs.velocity_control, model.base_link, model.rotors, sizing, options.robot_name));
  elements.push_back(odometry_plugin(libs.odometry, model.base_link));
  std::string text;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i) text += '\n';
    text += elements[i];
  }
  return {std::move(text), sizing};
}

FlightPlugins inject_multirotor_gazebo(std::string_view urdf_text, const std::vector<JointPrediction>& joints,
                                       const FlightPluginOptions& options) {
  FlightPlugins unchanged{std::string(urdf_text), std::nullopt};
  // Makes a second run harmless: the motor plugins written here contain this name, so text that
  // already has them is not given another set.
  if (urdf_text.find("MulticopterMotorModel") != std::string_view::npos) return unchanged;
  // Looked up before the block is built, so text without a closing root tag comes back unparsed.
  const auto close = model::urdf_root_closing_tag(urdf_text);
  if (!close) return unchanged;
  FlightPlugins block = generate_multirotor_gazebo_block(urdf_text, joints, options);
  if (block.text.empty()) return unchanged;
  std::string out;
  out.reserve(urdf_text.size() + block.text.size() + 1);
  out.append(urdf_text.substr(0, close->first));
  out += block.text;
  out += '\n';
  out.append(urdf_text.substr(close->first));
  return {std::move(out), block.sizing};
}

}  // namespace kinemora::formats
