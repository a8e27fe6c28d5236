#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kinemora/validate/joint_screen.hpp"
#include "kinemora/validate/mujoco_body.hpp"
#include "kinemora/validate/sim_input.hpp"
#include "kinemora/validate/simulate.hpp"
#include "validate/urdf_text.hpp"

namespace kinemora::validate {
namespace {

using namespace simfixture;

struct Piece {
  std::string name, parent, type, xyz, rpy, limits, collision;
};

// A welded spiral of tiles off the base, turned a little at every step, with
// an arm (a welded tip with a hand below it, and a welded plate) on a hinge
// deep in the spiral, a slider and a spinner further out, and a second
// welded branch. The arm overlaps the tiles next to its mount and the rib
// welded to it, the hand the rib.
std::vector<Piece> welded_spiral() {
  std::vector<Piece> pieces;
  const std::string tile = box("0.05 0.04 0.02", "0 0 0");
  for (int i = 0; i < 60; ++i) {
    const std::string name = "w" + std::to_string(i);
    pieces.push_back({name, i == 0 ? "base" : "w" + std::to_string(i - 1), "fixed",
                      i == 0 ? "0.2 0 0.05" : "0.045 0.002 0.006", i == 0 ? "0 0 0.1" : "0.013 -0.021 0.093", "",
                      tile});
  }
  pieces.push_back({"arm", "w30", "revolute", "0 0 0.02", "0.2 0 0", "-1 1", box("0.02 0.02 0.3", "0 0 0.15")});
  pieces.push_back({"arm_tip", "arm", "fixed", "0 0 0.3", "0 0.4 0", "", box("0.03 0.03 0.03", "0 0 0")});
  pieces.push_back({"hand", "arm_tip", "revolute", "0 0 0.04", "0 0 0.3", "-2 2", box("0.02 0.06 0.02", "0 0 0.03")});
  // Welded to the moving arm and hand: the engine moves them from the root.
  pieces.push_back({"arm_plate", "arm", "fixed", "0.03 0 0.1", "0 0 0.7", "", box("0.04 0.01 0.08", "0 0 0")});
  // A rib along the arm that the arm and the hand reach into.
  pieces.push_back({"arm_rib", "arm_plate", "fixed", "0.01 0.01 0.05", "0.03 0.02 0.01", "", box("0.08 0.08 0.5", "0 0 0.1")});
  pieces.push_back({"finger", "hand", "fixed", "0 0.03 0.05", "0.1 0 0", "", box("0.01 0.01 0.04", "0 0 0.02")});
  pieces.push_back({"finger_tip", "finger", "fixed", "0 0 0.04", "0 -0.2 0", "", box("0.01 0.01 0.02", "0 0 0.01")});
  pieces.push_back({"slider", "w45", "prismatic", "0 0.03 0", "0 0 0", "-0.05 0.05", box("0.06 0.02 0.02", "0 0 0")});
  pieces.push_back({"spinner", "w50", "continuous", "0 0 0.03", "0.5 0.5 0", "", box("0.08 0.01 0.01", "0 0 0")});
  for (int i = 0; i < 8; ++i) {
    pieces.push_back({"b" + std::to_string(i), i == 0 ? "w10" : "b" + std::to_string(i - 1), "fixed", "0 0.04 0",
                      "0.05 0 0", "", tile});
  }
  return pieces;
}

enum class JointOrder { Walk, BreadthFirst, Reversed };

// The URDF of `pieces`, its joints written in walk order from the base
// (children in the order given), breadth first, or in reverse walk order.
std::string urdf_of(const std::vector<Piece>& pieces, JointOrder order) {
  std::vector<std::string> links = {base_link()}, joints;
  std::map<std::string, std::vector<const Piece*>> below;
  for (const auto& p : pieces) below[p.parent].push_back(&p);
  std::deque<const Piece*> pending;
  if (order == JointOrder::BreadthFirst) {
    pending.assign(below["base"].begin(), below["base"].end());
  } else {
    pending.assign(below["base"].rbegin(), below["base"].rend());
  }
  while (!pending.empty()) {
    const Piece& p = *(order == JointOrder::BreadthFirst ? pending.front() : pending.back());
    if (order == JointOrder::BreadthFirst) {
      pending.pop_front();
      pending.insert(pending.end(), below[p.name].begin(), below[p.name].end());
    } else {
      pending.pop_back();
      pending.insert(pending.end(), below[p.name].rbegin(), below[p.name].rend());
    }
    links.push_back(link(p.name, p.collision));
    std::string j = "<joint name=\"j_" + p.name + "\" type=\"" + p.type + "\"><parent link=\"" + p.parent +
                    "\"/><child link=\"" + p.name + "\"/><origin xyz=\"" + p.xyz + "\" rpy=\"" + p.rpy +
                    "\"/><axis xyz=\"0.6 0.8 0\"/>";
    if (!p.limits.empty()) {
      const auto space = p.limits.find(' ');
      j += "<limit lower=\"" + p.limits.substr(0, space) + "\" upper=\"" + p.limits.substr(space + 1) +
           "\" effort=\"1\" velocity=\"1\"/>";
    }
    joints.push_back(j + "</joint>");
  }
  if (order == JointOrder::Reversed) std::reverse(joints.begin(), joints.end());
  links.insert(links.end(), joints.begin(), joints.end());
  return robot(links);
}

bool same_pose(const LinkPose& a, const LinkPose& b) { return a.position == b.position && a.orientation == b.orientation; }

// The same links (by name: the two copies number their bodies differently),
// in the same order, at the same depths.
bool same_overlaps(const OverlapMap& a, const OverlapMap& b, const MujocoBody& body_a, const MujocoBody& body_b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](const Overlap& x, const Overlap& y) {
    return body_a.link_name(x.link) == body_b.link_name(y.link) && x.depth == y.depth;
  });
}

// The copy that hangs the welded links from the root places every link, and
// measures every overlap, exactly as the copy with the tree as written: the
// poses and depths are compared to the bit, and the screen's results with
// the limit sweep are the same, in the same order, whatever the order of the
// joints in the file.
TEST(MujocoBody, WeldedLinksHungFromTheRootScreenAsTheTreeAsWritten) {
  for (const JointOrder order : {JointOrder::Walk, JointOrder::BreadthFirst, JointOrder::Reversed}) {
    SCOPED_TRACE(static_cast<int>(order));
    TempFolder dir;
    const auto path = dir.write("spiral.urdf", urdf_of(welded_spiral(), order));
    const EngineInput hung = prepare_engine_input(path, EngineCopy::Screen);
    const EngineInput written = prepare_engine_input(path, EngineCopy::ScreenAsWritten);
    EXPECT_EQ(std::count_if(hung.links().begin(), hung.links().end(), [](const EngineLink& l) { return l.rehung; }),
              9 + 8 + 4);  // the tiles past the spinner, the branch, and those on the arm and hand
    EXPECT_TRUE(written.links().empty());

    MujocoBody a(hung.urdf_path(), hung.links());
    MujocoBody b(written.urdf_path());
    const auto joints = a.movable_joints(hung.joint_types());
    const auto joints_b = b.movable_joints(written.joint_types());
    ASSERT_EQ(joints.size(), 4u);
    ASSERT_EQ(joints_b.size(), joints.size());
    std::unique_ptr<MujocoBody> twin = a.twin();
    int overlapping = 0;
    for (std::size_t j = 0; j < joints.size(); ++j) {
      SCOPED_TRACE(joints[j].joint_name);
      EXPECT_EQ(joints[j].joint_name, joints_b[j].joint_name);
      EXPECT_EQ(joints[j].child, joints_b[j].child);
      for (double q : {-1.7, -0.6, 0.0, 0.01, 0.04, 0.35, 0.9, 1.9}) {
        const OverlapMap pa = a.child_penetrations(joints[j].id, q);
        const OverlapMap pb = b.child_penetrations(joints_b[j].id, q);
        EXPECT_TRUE(same_overlaps(pa, pb, a, b)) << "q " << q;
        EXPECT_TRUE(same_overlaps(twin->child_penetrations(joints[j].id, q), pb, a, b))
            << "q " << q;
        EXPECT_TRUE(same_pose(a.child_pose(joints[j].id), b.child_pose(joints_b[j].id))) << "q " << q;
        overlapping += pa.empty() ? 0 : 1;
      }
      a.set_joint(joints[j].id, 0.0);
      b.set_joint(joints_b[j].id, 0.0);
      twin->set_joint(joints[j].id, 0.0);
      const SimJointResult ra = screen_joint(a, joints[j], ScreenTuning{}, true);
      const SimJointResult rb = screen_joint(b, joints_b[j], ScreenTuning{}, true);
      EXPECT_EQ(ra.to_dict(), rb.to_dict());
    }
    EXPECT_GT(overlapping, 0);  // the comparison saw overlaps, not only empty maps
  }
}

// The copy names the links no joint moves anew, never with a name the URDF
// gives another link (here links named as the first new names would be), and
// the body still names every link as the URDF does; the moved links keep
// their names.
TEST(MujocoBody, TheCopyRenamesTheLinksNoJointMovesAndTheBodyNamesThemAsTheUrdf) {
  std::vector<Piece> pieces = welded_spiral();
  const std::string tile = box("0.05 0.04 0.02", "0 0 0");
  for (const std::string name : {"0", "1_", "2__", "2__~"})
    pieces.push_back({name, "base", "fixed", "0 0.3 0", "0 0 0", "", tile});
  TempFolder dir;
  const auto path = dir.write("named.urdf", urdf_of(pieces, JointOrder::Walk));
  const EngineInput hung = prepare_engine_input(path, EngineCopy::Screen);
  ASSERT_EQ(hung.links().size(), pieces.size() + 1);
  std::set<std::string> urdf_names = {"base"}, copy_names;
  for (const auto& p : pieces) urdf_names.insert(p.name);
  const std::set<std::string> moved = {"arm", "arm_tip", "hand", "slider", "spinner"};
  MujocoBody body(hung.urdf_path(), hung.links());
  for (const EngineLink& link : hung.links()) {
    SCOPED_TRACE(link.name);
    // The root, and every link at or above a movable joint, keeps its name.
    const bool keeps = link.name == "base" || moved.count(link.name) ||
                       (link.name.starts_with("w") && std::stoi(link.name.substr(1)) <= 50);
    EXPECT_EQ(link.engine_name.empty(), keeps);
    if (!link.engine_name.empty()) {
      EXPECT_FALSE(urdf_names.count(link.engine_name));
    }
    EXPECT_TRUE(copy_names.insert(link.engine_name.empty() ? link.name : link.engine_name).second);
    EXPECT_EQ(body.link_name(link.body), link.name);
  }
}

// The engine's error texts number the bodies; a copy that hangs links from
// the root numbers them differently, so the screen reports the error of the
// tree as written.
TEST(MujocoBody, AScreenThatFailsToLoadReportsTheTreeAsWritten) {
  const std::string bad_inertia = R"(ixx="1" iyy="0.01" izz="0.01" ixy="0" ixz="0" iyz="0")";
  const std::string bad = "<link name=\"bad\">" + inertial(1.0, bad_inertia) + "</link>";
  TempFolder dir;
  const auto path =
      dir.write("bad.urdf", robot({base_link(), link("a"), link("b"), link("c"), bad, joint("j_a", "fixed", "base", "a"),
                                   joint("j_b", "fixed", "a", "b"), joint("j_c", "fixed", "a", "c"),
                                   joint("j_bad", "fixed", "b", "bad")}));
  ASSERT_FALSE(prepare_engine_input(path, EngineCopy::Screen).links().empty());
  std::string want;
  try {
    MujocoBody written(prepare_engine_input(path, EngineCopy::ScreenAsWritten).urdf_path());
  } catch (const SimEngineError& e) {
    want = e.what();
  }
  ASSERT_FALSE(want.empty());
  const SimReport report = simulate_urdf(path);
  EXPECT_FALSE(report.available);
  EXPECT_EQ(report.error, want);
}

// The engine takes a root link named "world" for its own world, so the
// bodies of a hung copy do not come out as expected: the screen loads the
// copy as written and screens it as before.
TEST(MujocoBody, ARootNamedWorldIsScreenedAsWritten) {
  std::string text = urdf_of(welded_spiral(), JointOrder::Walk);
  for (std::size_t at = 0; (at = text.find("\"base\"", at)) != std::string::npos;) text.replace(at, 6, "\"world\"");
  TempFolder dir;
  const auto path = dir.write("world.urdf", text);
  const EngineInput hung = prepare_engine_input(path, EngineCopy::Screen);
  ASSERT_FALSE(hung.links().empty());
  EXPECT_THROW(MujocoBody(hung.urdf_path(), hung.links()), EngineOrderError);

  const EngineInput written = prepare_engine_input(path, EngineCopy::ScreenAsWritten);
  MujocoBody body(written.urdf_path());
  std::vector<Json> want;
  for (const auto& joint : body.movable_joints(written.joint_types())) {
    want.push_back(screen_joint(body, joint, ScreenTuning{}).to_dict());
  }
  const SimReport report = simulate_urdf(path);
  ASSERT_TRUE(report.available) << report.error;
  std::vector<Json> got;
  for (const auto& r : report.results) got.push_back(r.to_dict());
  EXPECT_EQ(got, want);
  EXPECT_EQ(got.size(), 4u);
}


using Vec = std::array<double, 3>;
using Rot = std::array<Vec, 3>;

Vec turned(const Rot& r, const Vec& v) {
  return {r[0][0] * v[0] + r[0][1] * v[1] + r[0][2] * v[2], r[1][0] * v[0] + r[1][1] * v[1] + r[1][2] * v[2],
          r[2][0] * v[0] + r[2][1] * v[1] + r[2][2] * v[2]};
}

std::string triple(const Vec& v) {
  char out[96];
  std::snprintf(out, sizeof out, "%.9g %.9g %.9g", v[0], v[1], v[2]);
  return out;
}

// Binary STL of triangles given by their corners in the assembly's frame.
std::string binary_stl(const std::vector<std::array<Vec, 3>>& tris) {
  std::string out(80, ' ');
  const auto count = static_cast<std::uint32_t>(tris.size());
  out.append(reinterpret_cast<const char*>(&count), 4);  // little-endian hosts only
  for (const auto& t : tris) {
    const float normal[3] = {0, 0, 0};
    out.append(reinterpret_cast<const char*>(normal), sizeof normal);
    for (const Vec& c : t) {
      const float f[3] = {static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
      out.append(reinterpret_cast<const char*>(f), sizeof f);
    }
    out.append(2, '\0');
  }
  return out;
}

std::vector<std::array<Vec, 3>> block(const Vec& lo, const Vec& hi, const Rot& r) {
  auto corner = [&](int i) {
    return turned(r, {i & 1 ? hi[0] : lo[0], i & 2 ? hi[1] : lo[1], i & 4 ? hi[2] : lo[2]});
  };
  const int tris[12][3] = {{0, 2, 3}, {0, 3, 1}, {4, 5, 7}, {4, 7, 6}, {0, 1, 5}, {0, 5, 4},
                           {2, 6, 7}, {2, 7, 3}, {0, 4, 6}, {0, 6, 2}, {1, 3, 7}, {1, 7, 5}};
  std::vector<std::array<Vec, 3>> out;
  for (const auto& t : tris) out.push_back({corner(t[0]), corner(t[1]), corner(t[2])});
  return out;
}

// The sweep range of the arm of a small robot turned as a whole by `r`
// about the assembly's origin: a base plate, a post welded to it, and an arm
// on a hinge along y that swings down into the post at about +0.4 rad. Its
// links are written as the converter writes them: world-aligned link
// frames, mesh vertices in the assembly's frame, collision origins taking
// them to the link. The arm and the post each carry, clear of everything,
// a speck of four triangles without volume, as a split of a real part can
// leave.
std::optional<std::pair<double, double>> arm_range(const Rot& r) {
  TempFolder dir;
  const Vec hinge{0.3, 0.2, 0.25};
  const auto at = [&](const Vec& v) { return turned(r, v); };
  const auto minus = [](const Vec& v) { return Vec{-v[0], -v[1], -v[2]}; };
  const Vec post_origin{0.42, 0.2, 0.1};
  dir.write("base.stl", binary_stl(block({0.2, 0.1, 0.0}, {0.6, 0.3, 0.02}, r)));
  dir.write("post.stl", binary_stl(block({0.40, 0.17, 0.02}, {0.44, 0.23, 0.18}, r)));
  dir.write("arm.stl", binary_stl(block({0.29, 0.19, 0.24}, {0.5, 0.21, 0.26}, r)));
    const auto speck = [&](const Vec& s) {
    return binary_stl({{at(s), at({s[0], s[1] + 0.001, s[2]}), at({s[0], s[1], s[2] + 1e-6})},
                       {at(s), at({s[0] + 1e-6, s[1], s[2]}), at({s[0], s[1] + 0.001, s[2]})},
                       {at(s), at({s[0], s[1], s[2] + 1e-6}), at({s[0] + 1e-6, s[1], s[2]})},
                       {at({s[0], s[1] + 0.001, s[2]}), at({s[0] + 1e-6, s[1], s[2]}), at({s[0], s[1], s[2] + 1e-6})}});
  };
  dir.write("speck.stl", speck({0.3, 0.2, 0.3}));
  dir.write("speck2.stl", speck({0.55, 0.2, 0.1}));
  const auto collision = [&](const std::string& file, const Vec& link_at) {
    return "<collision><origin xyz=\"" + triple(minus(at(link_at))) + "\"/><geometry><mesh filename=\"" + file +
           "\"/></geometry></collision>";
  };
  const std::string text = robot({
      link("base", collision("base.stl", {0, 0, 0})),
      link("post", collision("post.stl", post_origin) + collision("speck2.stl", post_origin)),
      link("arm", collision("arm.stl", hinge) + collision("speck.stl", hinge)),
      "<joint name=\"post_weld\" type=\"fixed\"><parent link=\"base\"/><child link=\"post\"/><origin xyz=\"" +
          triple(at(post_origin)) + "\"/></joint>",
      "<joint name=\"hinge\" type=\"revolute\"><parent link=\"base\"/><child link=\"arm\"/><origin xyz=\"" +
          triple(at(hinge)) + "\"/><axis xyz=\"" + triple(at({0, 1, 0})) +
          "\"/><limit lower=\"-3\" upper=\"3\" effort=\"1\" velocity=\"1\"/></joint>",
  });
  SimulateOptions options;
  options.estimate_limits_for = std::set<std::string>{"arm"};
  const SimReport report = simulate_urdf(dir.write("turned.urdf", text), options);
  if (!report.available) ADD_FAILURE() << report.error;
  for (const auto& result : report.results)
    if (result.child == "arm") return result.suggested_limits;
  return std::nullopt;
}

Rot about(int axis, double deg) {
  const double c = std::cos(deg * M_PI / 180.0), s = std::sin(deg * M_PI / 180.0);
  const int i = (axis + 1) % 3, k = (axis + 2) % 3;
  Rot r{};
  r[axis][axis] = 1.0;
  r[i][i] = c;
  r[i][k] = -s;
  r[k][i] = s;
  r[k][k] = c;
  return r;
}

// Turning the whole robot does not move its joints' stops: the sweep finds
// the arm's stop against the post, and the free side, the same for every
// turn to within one of its steps (3 rad / 24). The engine gives a mesh
// without volume no size or frame of its own, and two such specks met each
// other at any distance, at depths that changed with the turn: the
// unturned arm then swept through the post and the arm turned 90 degrees
// about y stopped at 0.375 rad.
TEST(MujocoBody, TheSweepFindsTheSameStopsForTheRobotTurnedAsAWhole) {
  const auto plain = arm_range(about(0, 0.0));
  ASSERT_TRUE(plain.has_value());
  EXPECT_NEAR(plain->first, -3.0, 1e-9);  // swings up into nothing
  EXPECT_GT(plain->second, 0.3);
  EXPECT_LT(plain->second, 0.9);
  const double step = 3.0 / LIMIT_SWEEP_SAMPLES;
  for (const auto& [axis, deg] : {std::pair{0, 35.0}, {0, -35.0}, {1, 90.0}, {1, 180.0}, {2, 60.0}, {2, -120.0},
                                  {0, 180.0}, {1, -47.0}}) {
    const auto got = arm_range(about(axis, deg));
    ASSERT_TRUE(got.has_value()) << axis << " " << deg;
    EXPECT_NEAR(got->first, plain->first, step + 1e-9) << "turned " << deg << " deg about axis " << axis;
    EXPECT_NEAR(got->second, plain->second, step + 1e-9) << "turned " << deg << " deg about axis " << axis;
  }
}

}  // namespace
}  // namespace kinemora::validate
