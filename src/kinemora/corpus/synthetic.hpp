#pragma once
// Procedural training robots: random but valid trees of primitive links (a
// cube base, then boxes and cylinders) joined by revolute, prismatic,
// continuous and fixed joints whose every value is known, written as URDF
// folders that the corpus builders read like harvested robots.
//
// The draws are part of the output's definition: generate_robot makes exactly
// the draws of Python's random.Random listed at generate_robot_from, in that order,
// so a seed gives the same robots here as in the host interpreter.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "kinemora/py_random.hpp"

namespace kinemora::corpus {

// One rigid link with primitive geometry: shape "box" with dims (x, y, z)
// edge lengths, or "cylinder" with dims (radius, length); metres, kilograms.
struct SynthLink {
  std::string name;
  std::string shape;
  std::vector<double> dims;
  double mass = 0.5;
  bool operator==(const SynthLink&) const = default;
};

// An axis component as the generator holds it: an integer (0 or 1) from the
// axis table, or a float from elsewhere; the URDF text keeps the difference
// ("1" against "1.0").
using AxisComponent = std::variant<std::int64_t, double>;
using SynthAxis = std::array<AxisComponent, 3>;

// One joint. `origin` is the child frame's position in the parent frame
// (frames never rotated against each other); lower/upper are radians or
// metres; effort 0.0 when none was drawn.
struct SynthJoint {
  std::string name;
  std::string parent;
  std::string child;
  std::string jtype;
  SynthAxis axis{};
  std::array<double, 3> origin{};
  double lower = 0.0;
  double upper = 0.0;
  double effort = 0.0;
  bool operator==(const SynthJoint&) const = default;
};

// Links in creation order (the first is "base"); the k-th joint has the
// (k+1)-th link as its child.
struct SynthRobot {
  std::string name;
  std::vector<SynthLink> links;
  std::vector<SynthJoint> joints;
  bool operator==(const SynthRobot&) const = default;
};

// The movable joint types, in this order; they carry an axis element.
inline constexpr std::array<std::string_view, 3> kSynthMovable{"revolute", "prismatic", "continuous"};

inline constexpr std::array<std::string_view, 2> kSynthShapes{"box", "cylinder"};
// The joint types drawn (the movable ones, then "fixed") and their weights.
inline constexpr std::array<std::string_view, 4> kSynthJointTypes{"revolute", "prismatic", "continuous", "fixed"};
inline constexpr std::array<double, 4> kSynthJointTypeWeights{0.5, 0.15, 0.1, 0.25};
// The axis letters x, y, z and their unit axes, integer components.
inline constexpr std::array<std::array<std::int64_t, 3>, 3> kSynthAxes{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

inline bool is_synth_movable(std::string_view jtype) {
  for (const std::string_view t : kSynthMovable) {
    if (t == jtype) return true;
  }
  return false;
}

// Draws one robot from `rng`, continuing its stream. `n_links` counts the
// base; absent or 0 draws a count from 3 to 8; any other value (a negative
// one too) is used as given, and 1 or less yields the base alone. Link
// names are "base", "link_1", ...; joint j_i has child link_i.
SynthRobot generate_robot(PyRandom& rng, const std::string& name, std::optional<std::int64_t> n_links = std::nullopt);

// The same over any generator with PyRandom's drawing operations (randint,
// uniform, random, choice_index, weighted_choice_index), such as the host
// interpreter's own random.Random seen from the Python module.
// Draw order per link i (1 .. n-1): random() for the parent (and choice over
// every link so far when it is 0.25 or less and a link besides the base
// exists), choice of shape, two or three dims, mass, weighted joint type,
// choice of axis, three origin coordinates, span for revolute/prismatic,
// random() and maybe effort for movable joints.
template <class Rng>
SynthRobot generate_robot_from(Rng& rng, const std::string& name, std::optional<std::int64_t> n_links) {
  const std::int64_t n = (!n_links || *n_links == 0) ? rng.randint(3, 8) : *n_links;
  SynthRobot robot{name, {}, {}};
  const double side = rng.uniform(0.1, 0.2);
  robot.links.push_back({"base", "box", {side, side, side}, 1.0});
  std::vector<std::string> tips{"base"};

  for (std::int64_t i = 1; i < n; ++i) {
    std::string parent;
    if (rng.random() > 0.25 || tips.size() == 1) {
      parent = tips.back();
    } else {
      parent = tips[rng.choice_index(tips.size())];
    }
    const std::string shape(kSynthShapes[rng.choice_index(kSynthShapes.size())]);
    std::vector<double> dims;
    if (shape == "box") {
      const double x = rng.uniform(0.04, 0.12);
      const double y = rng.uniform(0.03, 0.06);
      const double z = rng.uniform(0.03, 0.06);
      dims = {x, y, z};
    } else {
      const double r = rng.uniform(0.02, 0.05);
      const double length = rng.uniform(0.05, 0.15);
      dims = {r, length};
    }
    const double mass = rng.uniform(0.1, 0.6);
    const std::string child = "link_" + std::to_string(i);
    robot.links.push_back({child, shape, std::move(dims), mass});

    const std::string jtype(kSynthJointTypes[rng.weighted_choice_index(kSynthJointTypeWeights)]);
    const auto& unit = kSynthAxes[rng.choice_index(kSynthAxes.size())];
    SynthJoint joint;
    joint.name = "j_" + std::to_string(i);
    joint.parent = parent;
    joint.child = child;
    joint.jtype = jtype;
    joint.axis = {unit[0], unit[1], unit[2]};
    const double ox = rng.uniform(0.05, 0.18);
    const double oy = rng.uniform(-0.05, 0.05);
    const double oz = rng.uniform(0.0, 0.08);
    joint.origin = {ox, oy, oz};
    if (jtype == "revolute" || jtype == "prismatic") {
      const double span = rng.uniform(0.5, 1.5);
      joint.lower = -span;
      joint.upper = span;
    }
    if (is_synth_movable(jtype) && rng.random() > 0.3) joint.effort = rng.uniform(1.0, 5.0);
    robot.joints.push_back(std::move(joint));
    tips.push_back(child);
  }
  return robot;
}

// The principal moments (ixx, iyy, izz) of a solid box of mass m and full
// edge lengths x, y, z.
std::array<double, 3> inertia_box(double m, double x, double y, double z);

// One link block and one joint block of the URDF text (five lines each).
// A box needs exactly three dims and any other shape (written as a cylinder)
// exactly two; std::invalid_argument naming the expected count otherwise.
std::string link_xml(const SynthLink& link);
std::string joint_xml(const SynthJoint& joint);

// The whole URDF document: header with the SPDX tag, every link, then every
// joint. Names are written verbatim (the generator's names need no escaping).
std::string robot_to_urdf(const SynthRobot& robot, std::string_view spdx = "Apache-2.0");

// `prefix` followed by `index` zero-filled to a width of four, a minus sign
// counting in the width; wider numbers are written in full ("synth_0007",
// "synth_10000").
std::string numbered_name(std::string_view prefix, std::int64_t index);

// The name of robot i of a series: "synth_" and i zero-filled to four digits
// (wider numbers are written in full).
std::string synth_robot_name(std::int64_t index);

struct SynthDatasetSummary {
  std::int64_t n_robots = 0;
  std::int64_t n_joints = 0;
  std::string out;
};

// Writes robots 0 .. n_robots-1 of the series `seed` (one generator for the
// whole series, each robot with a drawn link count) as
// <out_dir>/synth_NNNN/synth_NNNN.urdf. The output folder and its parents
// are created; every file is written inside it (a link planted below it is
// never followed out) and replaces a file of the same name; nothing else is
// written. A negative seed is refused with std::invalid_argument before
// anything is created; n_robots <= 0 creates only the folder. `out` is the
// folder's text as a path prints it (empty and "." components dropped, no
// trailing slash: "datasets//synthetic/" gives "datasets/synthetic").
SynthDatasetSummary generate_dataset(const std::filesystem::path& out_dir, std::int64_t n_robots = 50,
                                     std::int64_t seed = 0);

}  // namespace kinemora::corpus
