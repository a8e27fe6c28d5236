// Joint recall and precision on real robots given as bare mesh assemblies.
//
// Usage: kinemora_bench_real_robots [--robots DIR]... [--half tune|check|all] [--keep DIR] [--turn]
//        [--subdivide] [--scale F] [--pose SEED] [--explode MM] [--gap MM] [--shift MM] [--coarsen N]
//        [--bare MM] [ROBOT...]
// Each DIR holds one folder per robot with "assembly.obj.xz" (one OBJ object
// per visual mesh, rest pose, metres), "joints.json" (every movable joint:
// type, world axis, world anchor, parent and child link; "objects": object ->
// link) and "<robot>.urdf" (read for its fixed joints only: the body a joint
// moves is its child link and every link fixed to it). Beside the robot
// folders, "README.txt" gives each robot's kind in its table (second column)
// and "CHECK.txt" names the check half: robots measured to see whether what
// was tuned on the others carries over. Without --robots the folders are
// $KINEMORA_ROBOTS_DIR (one or more, ':'-separated), else ../shared/robots
// and ../shared/robots2 beside the repository. --half converts only the tune
// or the check half; naming robots runs only those; --keep writes each
// conversion under DIR/<robot> instead of a scratch folder that is removed.
// --turn and --subdivide change every assembly before it is converted
// (assembly_perturb.hpp): --turn moves it by one fixed rigid motion, with its
// true axes and anchors, and --subdivide cuts every triangle into four. The
// mechanics are the same, so the joints found should be too; the conversion
// keeps the frame it is given and is scored in it. --scale F builds every
// robot F times as large (about the origin, before any turn): the true anchors
// scale with it and so does the anchor tolerance below (F cm). The file stays
// in metres; a robot the converter's unit guess would read as another unit at
// that size (bounding-box diagonal outside 0.05..5 m) is not run, as its
// answers would be those of another size. --pose SEED moves every robot to
// another pose of its own joints before any of these (assembly_pose.hpp):
// each true movable joint to a value drawn from SEED within half its limit
// span (from the URDF; a quarter turn either way at most; +-0.5 rad or
// +-20 mm without limits), mimic joints
// following their leader, each child subtree turned about its joint's axis
// or slid along it, parent before child; the truth's axes and anchors move
// with the bodies and the conversion is scored at the new pose. Bodies may
// interpenetrate at a drawn pose. Each robot's header gives the seed and the
// values applied. --explode MM opens every joint apart by rigid moves
// alone, after any pose (assembly_explode.hpp): each true movable joint
// moves its child's whole subtree MM millimetres along its own axis, down
// the tree as --pose moves them, at the sign whose move leaves fewer of the
// subtree's surface samples within MM / 2 of the parts that stand (measured
// on the assembly as given; on a tie, towards the side the subtree lies on;
// a joint with a side of no object, as in a compound hip, is held).
// A turning joint's line stays where it was, so the truth is exact; parts
// keep their shapes (walls stay solid, unlike --gap). Each robot's header
// gives the sign taken per joint with the overlaps at both signs. --gap MM
// opens a clearance of about MM millimetres between
// parts that touched (assembly_gap.hpp): every object's surface moves inward
// by MM / 2 along its vertex normals, after any pose and explode and before the other
// changes (with --scale the clearance scales with the robot). The truth is
// unchanged: the joints are where they were, only the parts stand apart.
// --shift MM moves the whole robot by MM millimetres along one slanted
// direction, after any turn, with its true anchors: the robot is still
// turned upright and grounded as in a plain run (orientation does not see a
// translation), so a shifted run differs from the plain one only in how its
// coordinates round when the meshes are read.
// --coarsen N writes every object with about N triangles at most, before
// every other change but --bare, as a low-resolution STL export would (assembly_coarsen.hpp:
// edges collapsed least-error first, closed objects kept closed, objects of
// no more than N triangles kept as they are): rims come out as polygons of
// a few sides, bores as prisms. The truth is unchanged.
// --bare MM draws the cross pieces of compound joints with no mesh, before
// every other change, as exports of robots whose shoulders, hips and wrists
// are hinges through massless links do (assembly_bare.hpp): every object of
// a body between two movable joints, nothing else hanging from it, whose
// anchors are at most MM millimetres apart and whose axes cross (more than
// 45 degrees apart) is removed, so the trunk and the limb stand with nothing
// between. The truth is unchanged and its joints through such a body are
// scored as those through a massless link (below). Each robot's header names
// the bodies drawn bare.
//
// Each assembly is unpacked (benchmark/assembly_sample.hpp) and converted with default options
// through pipeline::convert (the upload corpus is not written). The result's
// joints are in the oriented, grounded frame: they are mapped back through
// the reported "rotation" matrix R and the grounding shift t (x_in = R^T (x_out
// + t)). The result does not report t, so it is taken the way convert takes
// it: ground_assembly's shift of the parts as they leave orientation (the
// orientation service is wrapped to see them).
//
// Output links are mapped to OBJ objects by their vertices (every vertex of
// an object is looked up in the links' vertices, in the input frame, to
// 1 micrometre; an object goes to the link holding most of them), so renamed,
// merged or absorbed parts are followed whatever their names became.
//
// A true joint is found when a written movable joint of its family (turning:
// revolute or continuous; sliding: prismatic) joins its two bodies with an
// axis within 18 degrees and, for the turning family, the true anchor within
// 1 cm of its axis line; each written joint finds at most one true joint.
// A side without geometry (a massless link of a compound joint: hips and
// wrists of several axes through one point) stands for the nearest body with
// meshes above it (parent side) or below it (child side), in the true tree
// and in the written one alike, so a chain of written joints through massless
// links is scored joint by joint. For every true joint the line says what
// the conversion made of the pair: found, or why not (one link, no direct
// joint, or the joint written there with its kind, source tag, confidence
// and how far off it was). Written movable joints that found nothing are
// listed as FALSE. The tables at the end give, for the tune half, the check
// half and both, the true, found and written counts by kind of robot and by
// joint type (precision: written movable joints that found a true joint,
// over all written movable joints), the reasons of the misses, the robots
// with no movable joint written, the turn each conversion applied, the
// joints auto-accepted (confidence >= 0.85) and how many of them were right,
// and per source tag (before any "+" suffix) the movable joints written, right
// and auto-accepted: the shares joints/evidence_calibration caps confidence
// at are read from that table of the tune half (--half tune).
// A written tree whose root link holds none of the true base body's objects
// (the body the true tree hangs from, or the nearest body with meshes below
// it) is named on a "root off the base" line.
// The pooled report of benchmark/metrics.hpp (kinemora-benchmark's scorer,
// pairs of bodies) follows for each half.
//
// Limits: every found revolute or prismatic true joint whose URDF gives a
// finite range (lower < upper) is scored on the range written for it, both
// taken from the pose the conversion saw (the URDF range less the joint's
// exported or --pose value; prismatic ranges scaled with --scale). The written
// range is read in the true joint's sense: negated when the written axis
// points the other way or the written joint has parent and child the other
// way round (not both). A "limit" line per scored joint gives both ranges,
// the written range's provenance, whether it is a placeholder (the review's
// "placeholder-limits": no real travel known), the sides each range travels
// to (both, + only or - only: a side within kSideTolDeg, or kSideTolMm for a
// slide, of the pose counts as none) and the overlap (intersection over
// union). After the pooled block each half gives the counts: placeholders,
// ranges with the true sides, "narrow" ones (under a quarter of the true
// span), the mean overlap, and the same per provenance.
//
// Tree: every found joint gets a "tree" line after its found (and limit)
// line saying whether it hangs its true child from its true parent
// (TreeScorer): "right", or "WRONG" with the true links of the written parent
// body's objects and the true body that body moves with, or "reversed" when
// the joint is written the other way round; objects a side carries of other
// true bodies are named as stray parts. Each half ends with the count of
// found joints with the right and the wrong parent.

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>
#include <Eigen/Geometry>

#include "assembly_bare.hpp"
#include "assembly_coarsen.hpp"
#include "assembly_explode.hpp"
#include "assembly_gap.hpp"
#include "assembly_perturb.hpp"
#include "assembly_pose.hpp"
#include "kinemora/benchmark/assembly_sample.hpp"
#include "kinemora/benchmark/metrics.hpp"
#include "kinemora/disjoint_set.hpp"
#include "kinemora/engine/urdf_lenient.hpp"
#include "kinemora/ingest/normalize.hpp"
#include "kinemora/json.hpp"
#include "kinemora/model/joint_sources.hpp"
#include "kinemora/orient/ground.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/review/gate.hpp"
#include "robot_folders.hpp"
#include "support/temp_dir.hpp"

#ifndef KINEMORA_SOURCE_DIR
#define KINEMORA_SOURCE_DIR "."
#endif

namespace {

namespace fs = std::filesystem;
using kinemora::AssemblyPart;
using kinemora::Json;
using kinemora::JointKind;
using kinemora::JointPrediction;
using Vec3 = Eigen::Vector3d;
using Mat3 = Eigen::Matrix3d;

constexpr double kAxisTolDeg = 18.0;
constexpr double kAnchorTol = 0.01;  // m
constexpr double kVertexQuantum = 1e-6;  // m
constexpr double kSideTolDeg = 5.0;  // a side of a turning range this close to the pose travels nowhere
constexpr double kSideTolMm = 1.0;  // the same for a slide (scaled with the robot)

// The vertices of each OBJ object, in file order.
std::vector<std::pair<std::string, std::vector<Vec3>>> obj_objects(const std::string& text) {
  std::vector<std::pair<std::string, std::vector<Vec3>>> objects;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("o ", 0) == 0 || line.rfind("g ", 0) == 0) {
      objects.emplace_back(line.substr(2), std::vector<Vec3>{});
    } else if (line.rfind("v ", 0) == 0) {
      if (objects.empty()) objects.emplace_back("", std::vector<Vec3>{});
      std::istringstream v(line.substr(2));
      Vec3 p;
      v >> p.x() >> p.y() >> p.z();
      objects.back().second.push_back(p);
    }
  }
  return objects;
}

struct Key {
  long long x, y, z;
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  std::size_t operator()(const Key& k) const {
    return std::hash<long long>()(k.x * 73856093LL ^ k.y * 19349663LL ^ k.z * 83492791LL);
  }
};
Key key_of(const Vec3& p) {
  return {std::llround(p.x() / kVertexQuantum), std::llround(p.y() / kVertexQuantum),
          std::llround(p.z() / kVertexQuantum)};
}

// The links a URDF joins by fixed joints: (parent, child) pairs.
std::vector<std::pair<std::string, std::string>> fixed_joints(const fs::path& urdf) {
  std::ifstream in(urdf);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::pair<std::string, std::string>> out;
  std::size_t at = 0;
  const auto attr = [](const std::string& s, const std::string& tag, const std::string& name) -> std::string {
    const std::size_t t = s.find("<" + tag);
    if (t == std::string::npos) return "";
    const std::size_t a = s.find(name + "=\"", t);
    if (a == std::string::npos) return "";
    const std::size_t b = a + name.size() + 2;
    return s.substr(b, s.find('"', b) - b);
  };
  while ((at = text.find("<joint ", at)) != std::string::npos) {
    const std::size_t end = text.find("</joint>", at);
    const std::string body = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? text.size() : end;
    if (attr(body, "joint", "type") != "fixed") continue;
    out.emplace_back(attr(body, "parent", "link"), attr(body, "child", "link"));
  }
  return out;
}

// A robot the benchmark leaves out of a perturbed run, said in the output
// and not counted as a failed conversion.
struct NotRun : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct TrueJoint {
  std::string name, type, parent, child;
  Vec3 axis, anchor;
  std::optional<std::pair<double, double>> range;  // the URDF's, from the pose converted; finite, lower < upper
  double anchor_tol = kAnchorTol;  // the robot's scale times kAnchorTol
  std::set<std::string> parent_objects, child_objects;
};

struct OutJoint {
  JointPrediction joint;
  Vec3 axis = Vec3::Zero(), origin = Vec3::Zero();  // input frame
  std::set<std::string> parent_objects, child_objects;
  bool used = false;
};

bool turning(JointKind k) { return k == JointKind::REVOLUTE || k == JointKind::CONTINUOUS; }
bool turning(const std::string& t) { return t == "revolute" || t == "continuous"; }

double angle_deg(const Vec3& a, const Vec3& b) {
  const double c = std::min(1.0, std::abs(a.normalized().dot(b.normalized())));
  return std::acos(c) * 180.0 / M_PI;
}

double line_distance(const Vec3& point, const Vec3& on_line, const Vec3& dir) {
  const Vec3 d = point - on_line;
  const Vec3 u = dir.normalized();
  return (d - d.dot(u) * u).norm();
}

bool meets(const std::set<std::string>& a, const std::set<std::string>& b) {
  return std::any_of(a.begin(), a.end(), [&](const std::string& s) { return b.count(s) != 0; });
}

// Whether the output joint joins the two bodies of the true joint, either way round.
bool joins(const OutJoint& o, const TrueJoint& t) {
  return (meets(o.parent_objects, t.parent_objects) && meets(o.child_objects, t.child_objects)) ||
         (meets(o.parent_objects, t.child_objects) && meets(o.child_objects, t.parent_objects));
}

struct Fit {
  bool family = false, ok = false;
  double deg = 0.0, off = 0.0;
};

Fit fit(const OutJoint& o, const TrueJoint& t) {
  Fit f;
  const JointKind k = o.joint.kind;
  f.family = (turning(k) && turning(t.type)) || (k == JointKind::PRISMATIC && t.type == "prismatic");
  if (!o.joint.axis) return f;
  f.deg = angle_deg(o.axis, t.axis);
  f.off = turning(t.type) ? line_distance(t.anchor, o.origin, o.axis) : 0.0;
  f.ok = f.family && f.deg <= kAxisTolDeg && f.off <= t.anchor_tol;
  return f;
}

using kinemora::benchmark::RobotScore;

// What became of one true joint.
struct Outcome {
  std::string name, type;
  bool found = false;
  std::string reason;  // the class of a miss, for the tallies ("" when found)
};

// The written range of one found joint with a published one, in the true
// joint's sense.
struct LimitScore {
  std::string source;  // the written range's provenance, "" with none written
  bool written = false, placeholder = false, sides = false, narrow = false;
  double iou = 0.0;
};

// Which way a range travels from the pose: "both", "+" or "-" (a side within
// `tol` of 0 travels nowhere), "none" when neither does.
std::string range_sides(std::pair<double, double> r, double tol) {
  const bool neg = r.first < -tol, pos = r.second > tol;
  return neg && pos ? "both" : pos ? "+" : neg ? "-" : "none";
}

double overlap(std::pair<double, double> a, std::pair<double, double> b) {
  const double inter = std::min(a.second, b.second) - std::max(a.first, b.first);
  const double uni = std::max(a.second, b.second) - std::min(a.first, b.first);
  return inter > 0.0 && uni > 0.0 ? inter / uni : 0.0;
}

// Whether a found joint hangs its true child from its true parent (TreeScorer).
struct TreeScore {
  bool parent_right = true, reversed = false, stray = false;
};

// One robot's conversion, measured.
struct RobotRun {
  std::string name, kind;
  bool check = false;
  std::string turn;  // the orientation's summary, "" when the input frame was kept
  std::string pose;  // the joint values applied by --pose, "" without it
  std::string explode;  // the signs --explode took per joint, "" without it
  std::string bare;  // the bodies --bare drew with no mesh, "" without it
  std::vector<Outcome> truth;
  std::map<std::string, int> written_by_type, right_by_type;  // movable joints written, and those that found one
  int auto_written = 0, auto_right = 0;  // the same, for joints auto-accepted (confidence >= 0.85)
  // Per source tag (the evidence's own tag, before any "+" suffix such as
  // "+mimic"): movable joints written, those right, and the same for the
  // auto-accepted ones.
  std::map<std::string, std::array<int, 4>> by_source;
  std::vector<LimitScore> limits;
  std::vector<TreeScore> trees;  // one per found joint
  RobotScore score;
};

// The robots' kinds as a robot folder's README table states them ("robot |
// kind | ..."), by the first words of the kind: arm, humanoid, legged
// (quadruped, biped, hexapod), hand/gripper, mobile, other.
std::string kind_class(const std::string& text) {
  std::string first = text.substr(0, text.find_first_of(",:("));
  std::transform(first.begin(), first.end(), first.begin(), [](unsigned char c) { return std::tolower(c); });
  const auto has = [&](const char* w) { return first.find(w) != std::string::npos; };
  if (has("arm")) return "arm";
  if (has("humanoid")) return "humanoid";
  if (has("quadruped") || has("biped") || has("hexapod") || has("legged")) return "legged";
  if (has("hand") || has("gripper")) return "hand/gripper";
  if (has("mobile") || has("wheeled")) return "mobile";
  return "other";
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> robot_kinds(const fs::path& root) {
  std::map<std::string, std::string> kinds;
  std::istringstream in(read_text(root / "README.txt"));
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t a = line.find(" | ");
    if (a == std::string::npos) continue;
    const std::size_t b = line.find(" | ", a + 3);
    if (b == std::string::npos) continue;
    kinds.emplace(line.substr(0, a), kind_class(line.substr(a + 3, b - a - 3)));
  }
  return kinds;
}

std::set<std::string> check_half(const fs::path& root) {
  std::set<std::string> names;
  std::istringstream in(read_text(root / "CHECK.txt"));
  std::string line;
  while (std::getline(in, line)) {
    line.erase(0, line.find_first_not_of(" \t"));
    line.erase(line.find_last_not_of(" \t\r") + 1);
    if (!line.empty() && line[0] != '#') names.insert(line);
  }
  return names;
}

// A tree of links by name: each child's parent. `objects(link)` is the set of
// OBJ objects of the link's rigid body; `proxy_up`/`proxy_down` stand a link
// without objects for the nearest one with objects above or below it.
struct LinkTree {
  std::map<std::string, std::string> parent;
  std::map<std::string, std::vector<std::string>> children;
  std::function<std::set<std::string>(const std::string&)> objects;

  void add(const std::string& p, const std::string& c) {
    if (parent.emplace(c, p).second) children[p].push_back(c);
  }
  std::set<std::string> proxy_up(std::string link) const {
    for (std::size_t guard = 0; guard <= parent.size(); ++guard) {
      auto o = objects(link);
      if (!o.empty()) return o;
      const auto it = parent.find(link);
      if (it == parent.end()) return o;
      link = it->second;
    }
    return {};
  }
  std::set<std::string> proxy_down(const std::string& link) const {
    std::vector<std::string> queue{link};
    std::set<std::string> seen{link};
    for (std::size_t i = 0; i < queue.size(); ++i) {
      auto o = objects(queue[i]);
      if (!o.empty()) return o;
      if (const auto it = children.find(queue[i]); it != children.end())
        for (const auto& c : it->second)
          if (seen.insert(c).second) queue.push_back(c);
    }
    return {};
  }
};

std::string type_word(JointKind k) { return std::string(to_string(k)); }

// Scores and prints the written range of a found joint whose truth has one.
LimitScore score_limits(const OutJoint& o, const TrueJoint& t, double scale) {
  LimitScore s;
  const auto [lo, hi] = *t.range;
  const bool slide = t.type == "prismatic";
  const double tol = slide ? kSideTolMm * 1e-3 * scale : kSideTolDeg * M_PI / 180.0;
  const double shown = slide ? 1000.0 : 180.0 / M_PI;  // mm or degrees
  const char* unit = slide ? "mm" : "deg";
  char line[384];
  if (!o.joint.limits) {
    std::snprintf(line, sizeof line, "   limit  %-28s true [%.1f, %.1f] %s (%s): none written (%s)\n", t.name.c_str(),
                  lo * shown, hi * shown, unit, range_sides(*t.range, tol).c_str(), type_word(o.joint.kind).c_str());
    std::fputs(line, stdout);
    return s;
  }
  const bool swapped = !(meets(o.parent_objects, t.parent_objects) && meets(o.child_objects, t.child_objects));
  const bool flip = (o.axis.dot(t.axis) < 0.0) != swapped;
  std::pair<double, double> w = *o.joint.limits;
  if (flip) w = {-w.second, -w.first};
  s.written = true;
  s.source = std::string(kinemora::model::limit_provenance(o.joint));
  s.placeholder = kinemora::review::needs_real_limits(o.joint);
  s.sides = range_sides(w, tol) == range_sides(*t.range, tol);
  s.narrow = w.second - w.first < 0.25 * (hi - lo);
  s.iou = overlap(w, *t.range);
  std::snprintf(line, sizeof line,
                "   limit  %-28s true [%.1f, %.1f] %s (%s) written [%.1f, %.1f] (%s)%s%s: %s, overlap %.2f (%s)\n",
                t.name.c_str(), lo * shown, hi * shown, unit, range_sides(*t.range, tol).c_str(), w.first * shown,
                w.second * shown, range_sides(w, tol).c_str(), flip ? " flipped" : "",
                s.placeholder ? " placeholder" : "", s.sides ? "sides right" : "sides WRONG", s.iou,
                s.source.c_str());
  std::fputs(line, stdout);
  return s;
}

// Whether a found joint hangs the right parts from the right parts. The
// written tree's bodies are its links joined by fixed joints; a joint's side
// is the body holding the side's objects (its link, or the nearest link with
// meshes above or below a massless one). Each written body stands for the true
// body it moves with: the child of the true joint its entering joint found
// (the true base for the written root), else the true body holding most of
// its objects. True bodies a missed joint welds count as one (that weld is
// the missed joint's fault, not this one's). A found joint's parent is right
// when its parent side stands for the true parent; it is wrong when it stands
// for another body, as a leg hung from the neighbouring leg's hip instead of
// the trunk, or when the joint is written the other way round. Objects a
// side carries of other true bodies are named as stray parts.
class TreeScorer {
 public:
  TreeScorer(const std::vector<TrueJoint>& truth, const std::vector<OutJoint*>& hits, const std::vector<OutJoint>& out,
             const std::map<std::string, std::set<std::string>>& part_objects,
             const std::map<std::string, std::string>& object_link, const std::set<std::string>& base_objects,
             const std::function<std::size_t(const std::string&)>& true_body, std::size_t true_links)
      : truth_(truth), part_objects_(part_objects), object_link_(object_link), fused_(true_links),
        written_bodies_(link_names(out, part_objects)) {
    for (std::size_t i = 0; i < truth.size(); ++i)
      if (hits[i] == nullptr) fused_.unite(true_body(truth[i].parent), true_body(truth[i].child));
      else matched_[hits[i]] = i;
    for (const auto& [o, l] : object_link) object_class_[o] = fused_.find(true_body(l));
    for (const OutJoint& o : out)
      if (!kinemora::is_movable(o.joint.kind)) written_bodies_.unite(o.joint.parent, o.joint.child);
    for (const OutJoint& o : out)
      if (kinemora::is_movable(o.joint.kind)) entering_[written_bodies_.find(o.joint.child)] = &o;
    base_class_ = class_of(base_objects);
  }

  // Scores and prints the tree line of a found joint.
  TreeScore score(const TrueJoint& t, const OutJoint& o) {
    TreeScore s;
    std::string line = "   tree   " + pad(t.name, 28) + " ";
    const std::string parent_body = body_of(o.parent_objects), child_body = body_of(o.child_objects);
    const std::set<std::string> parent_side = body_objects(parent_body), child_side = body_objects(child_body);
    if (!(meets(o.parent_objects, t.parent_objects) && meets(o.child_objects, t.child_objects))) {
      s.parent_right = false;
      s.reversed = true;
      line += "WRONG: reversed, the parent side holds" + true_links(parent_side) + " (true parent " + t.parent + ")";
    } else {
      const auto [stands, via] = stands_for(parent_body);
      s.parent_right = stands == class_of(t.parent_objects);
      if (s.parent_right) {
        line += "right";
      } else {
        line += "WRONG: the parent side holds" + true_links(parent_side) + " and moves with " + via + " (true parent " +
                t.parent + ")";
      }
      std::string stray;
      for (const auto& [side, objects, cls] :
           {std::tuple{"parent", &parent_side, stands}, std::tuple{"child", &child_side, class_of(t.child_objects)}}) {
        std::set<std::string> other;
        for (const auto& ob : *objects)
          if (const auto it = object_class_.find(ob); it != object_class_.end() && it->second != cls) other.insert(ob);
        if (other.empty()) continue;
        s.stray = true;
        stray += std::string(stray.empty() ? "" : ";") + " " + side + " side carries" + true_links(other);
      }
      if (!stray.empty()) line += "; stray parts:" + stray;
    }
    std::printf("%s\n", line.c_str());
    return s;
  }

 private:
  static std::vector<std::string> link_names(const std::vector<OutJoint>& out,
                                             const std::map<std::string, std::set<std::string>>& part_objects) {
    std::vector<std::string> names;
    for (const OutJoint& o : out) names.push_back(o.joint.parent), names.push_back(o.joint.child);
    for (const auto& [part, objs] : part_objects) names.push_back(part);
    return names;
  }
  static std::string pad(std::string s, std::size_t width) {
    if (s.size() < width) s.resize(width, ' ');
    return s;
  }

  // The written body (its root's name) of the link holding `objects`.
  std::string body_of(const std::set<std::string>& objects) {
    for (const auto& [part, objs] : part_objects_)
      if (meets(objs, objects) && written_bodies_.contains(part)) return written_bodies_.find(part);
    return "";
  }
  std::set<std::string> body_objects(const std::string& body) {
    std::set<std::string> out;
    if (body.empty()) return out;
    for (const auto& [part, objs] : part_objects_)
      if (written_bodies_.contains(part) && written_bodies_.find(part) == body) out.insert(objs.begin(), objs.end());
    return out;
  }
  std::size_t class_of(const std::set<std::string>& objects) const {
    for (const auto& o : objects)
      if (const auto it = object_class_.find(o); it != object_class_.end()) return it->second;
    return kNone;
  }
  // The true body (class) a written body moves with, and how that was told.
  std::pair<std::size_t, std::string> stands_for(const std::string& body) {
    const std::set<std::string> objects = body_objects(body);
    if (const auto e = entering_.find(body); e != entering_.end()) {
      if (const auto m = matched_.find(e->second); m != matched_.end()) {
        const TrueJoint& t = truth_[m->second];
        const bool forward = meets(e->second->child_objects, t.child_objects);
        return {class_of(forward ? t.child_objects : t.parent_objects),
                (forward ? t.child : t.parent) + " (through " + t.name + ")"};
      }
    } else if (base_class_ != kNone) {
      for (const auto& o : objects)
        if (const auto it = object_class_.find(o); it != object_class_.end() && it->second == base_class_)
          return {base_class_, "the base"};
    }
    std::map<std::size_t, int> votes;
    for (const auto& o : objects)
      if (const auto it = object_class_.find(o); it != object_class_.end()) ++votes[it->second];
    if (votes.empty()) return {kNone, "no true body"};
    const auto best =
        std::max_element(votes.begin(), votes.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::set<std::string> held;
    for (const auto& o : objects)
      if (const auto it = object_class_.find(o); it != object_class_.end() && it->second == best->first) held.insert(o);
    return {best->first, "most of its parts:" + true_links(held)};
  }
  std::string true_links(const std::set<std::string>& objects) const {
    std::set<std::string> names;
    for (const auto& o : objects)
      if (const auto it = object_link_.find(o); it != object_link_.end()) names.insert(it->second);
    std::string out;
    for (const auto& n : names) out += " " + n;
    return out;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  const std::vector<TrueJoint>& truth_;
  const std::map<std::string, std::set<std::string>>& part_objects_;
  const std::map<std::string, std::string>& object_link_;
  kinemora::DisjointSet fused_;
  kinemora::NamedDisjointSet written_bodies_;
  std::map<const OutJoint*, std::size_t> matched_;
  std::map<std::string, std::size_t> object_class_;
  std::map<std::string, const OutJoint*> entering_;
  std::size_t base_class_ = kNone;
};

RobotRun bench_robot(const fs::path& folder, const fs::path& work, const kinemora::bench::Perturbation& perturb) {
  RobotRun run;
  run.name = folder.filename().string();
  const std::string& robot = run.name;
  fs::create_directories(work);
  std::ifstream key_in(folder / "joints.json");
  const Json key = Json::parse(key_in);
  std::map<std::string, std::string> object_link;
  for (auto it = key.at("objects").begin(); it != key.at("objects").end(); ++it)
    object_link[it.key()] = it.value().get<std::string>();
  const auto fixed = fixed_joints(folder / (robot + ".urdf"));

  // A new pose of the true joints, when asked: drawn and applied in the
  // exported frame, before any other change; then the joints opened apart,
  // at that pose.
  std::vector<kinemora::bench::PoseJoint> pose_joints, explode_joints;
  kinemora::bench::RobotPose pose;
  kinemora::bench::RobotExplosion explosion;
  std::string raw = kinemora::benchmark::unpack_xz(folder / "assembly.obj.xz");
  std::map<std::string, kinemora::engine::LooseJoint> urdf_joints;
  for (auto& j : kinemora::engine::parse_urdf_loosely(read_text(folder / (robot + ".urdf"))).joints)
    urdf_joints.emplace(j.name, std::move(j));
  if (perturb.pose || perturb.exploded() || perturb.bared()) {
    for (const auto& j : key.at("joints")) {
      kinemora::bench::PoseJoint p;
      p.name = j.at("name");
      p.type = j.at("type");
      p.parent = j.at("parent");
      p.child = j.at("child");
      for (int i = 0; i < 3; ++i) p.axis[i] = j.at("axis")[i], p.anchor[i] = j.at("anchor")[i];
      p.value = j.value("value", 0.0);
      if (const auto it = urdf_joints.find(p.name); it != urdf_joints.end()) {
        if (p.type != "continuous") p.lower = it->second.lower, p.upper = it->second.upper;
        if (it->second.mimic) {
          p.leader = it->second.mimic->joint;
          p.multiplier = it->second.mimic->multiplier.value_or(1.0);
          p.offset = it->second.mimic->offset.value_or(0.0);
        }
      }
      pose_joints.push_back(std::move(p));
    }
  }
  // The cross pieces drawn bare: their objects leave the assembly and the
  // truth's bodies, so every later change and the scoring see the export
  // as drawn.
  if (perturb.bared()) {
    const auto bare = kinemora::bench::bare_bodies(pose_joints, fixed, object_link, *perturb.bare_mm * 1e-3);
    std::set<std::string> removed;
    for (const auto& b : bare) removed.insert(b.objects.begin(), b.objects.end());
    raw = kinemora::bench::drop_obj_objects(raw, removed);
    for (const std::string& o : removed) object_link.erase(o);
    run.bare = kinemora::bench::bare_summary(bare);
  }
  if (perturb.coarsened()) raw = kinemora::bench::coarsen_obj(raw, perturb.coarsen);
  if (perturb.pose) {
    pose = kinemora::bench::draw_pose(pose_joints, fixed, *perturb.pose);
    raw = kinemora::bench::pose_obj(raw, pose, object_link);
    run.pose = kinemora::bench::pose_summary(pose_joints, pose);
  }
  if (perturb.exploded()) {
    explode_joints = pose_joints;
    for (kinemora::bench::PoseJoint& j : explode_joints) std::tie(j.axis, j.anchor) = kinemora::bench::posed_axis(pose, j);
    explosion = kinemora::bench::explode(raw, explode_joints, fixed, object_link, perturb.explode_mm * 1e-3);
    raw = kinemora::bench::pose_obj(raw, explosion.motion, object_link);
    run.explode = kinemora::bench::explode_summary(explosion);
  }
  if (perturb.gapped()) raw = kinemora::bench::gap_obj(raw, perturb.gap_mm * 1e-3 / 2.0);
  const std::string text = kinemora::bench::perturb_obj(std::move(raw), perturb);
  const fs::path obj = work / "assembly.obj";
  {
    std::ofstream out(obj, std::ios::binary);
    out << text;
  }
  const auto objects = obj_objects(text);
  if (perturb.scaled()) {
    Eigen::AlignedBox3d box;
    for (const auto& [name, verts] : objects)
      for (const Vec3& p : verts) box.extend(p);
    const double diagonal = box.isEmpty() ? 0.0 : box.diagonal().norm();
    if (const auto [factor, unit] = kinemora::ingest::infer_scale_factor(diagonal); factor != 1.0)
      throw NotRun("at this scale the unit guess would read its " + std::to_string(diagonal) + " m as " + unit);
  }

  // Bodies: links joined by fixed joints.
  std::vector<std::string> links;
  const auto link_index = [&](const std::string& l) {
    const auto it = std::find(links.begin(), links.end(), l);
    if (it != links.end()) return static_cast<std::size_t>(it - links.begin());
    links.push_back(l);
    return links.size() - 1;
  };
  for (const auto& [p, c] : fixed) link_index(p), link_index(c);
  for (const auto& [o, l] : object_link) link_index(l);
  for (const auto& j : key.at("joints")) link_index(j.at("parent")), link_index(j.at("child"));
  kinemora::DisjointSet bodies(links.size());
  for (const auto& [p, c] : fixed) bodies.unite(link_index(p), link_index(c));
  LinkTree true_tree;
  true_tree.objects = [&](const std::string& link) {
    std::set<std::string> out;
    const std::size_t b = bodies.find(link_index(link));
    for (const auto& [o, l] : object_link)
      if (bodies.find(link_index(l)) == b) out.insert(o);
    return out;
  };
  for (const auto& [p, c] : fixed) true_tree.add(p, c);
  for (const auto& j : key.at("joints")) true_tree.add(j.at("parent"), j.at("child"));
  std::vector<TrueJoint> truth;
  for (const auto& j : key.at("joints")) {
    TrueJoint t;
    t.name = j.at("name");
    t.type = j.at("type");
    t.parent = j.at("parent");
    t.child = j.at("child");
    for (int i = 0; i < 3; ++i) t.axis[i] = j.at("axis")[i], t.anchor[i] = j.at("anchor")[i];
    if (perturb.pose) std::tie(t.axis, t.anchor) = kinemora::bench::posed_axis(pose, pose_joints[truth.size()]);
    if (perturb.exploded())
      std::tie(t.axis, t.anchor) = kinemora::bench::posed_axis(explosion.motion, explode_joints[truth.size()]);
    t.anchor *= perturb.scale;
    t.anchor_tol = kAnchorTol * perturb.scale;
    if (const auto it = urdf_joints.find(t.name);
        it != urdf_joints.end() && (t.type == "revolute" || t.type == "prismatic") && it->second.lower &&
        it->second.upper && std::isfinite(*it->second.lower) && std::isfinite(*it->second.upper) &&
        *it->second.lower < *it->second.upper) {
      double at = j.value("value", 0.0);
      if (perturb.pose)
        if (const auto v = pose.value.find(t.name); v != pose.value.end()) at = v->second;
      const double unit = t.type == "prismatic" ? perturb.scale : 1.0;
      t.range = std::make_pair((*it->second.lower - at) * unit, (*it->second.upper - at) * unit);
    }
    if (perturb.turn) {
      const auto motion = kinemora::bench::turn_motion();
      t.axis = motion.direction(t.axis);
      t.anchor = motion.point(t.anchor);
    }
    if (perturb.shifted()) t.anchor = kinemora::bench::shift_motion(perturb.shift_mm).point(t.anchor);
    t.parent_objects = true_tree.proxy_up(t.parent);
    t.child_objects = true_tree.proxy_down(t.child);
    truth.push_back(std::move(t));
  }

  // Convert, seeing the parts as they leave orientation. A turned assembly
  // keeps the frame it is given: neither turned upright nor grounded, so the
  // conversion is scored in the turned frame.
  kinemora::pipeline::Services services = kinemora::pipeline::default_services();
  services.record.record_upload = nullptr;
  std::vector<AssemblyPart> oriented;
  const auto orient = perturb.turn ? nullptr : services.orient.orient_assembly;
  services.orient.orient_assembly = [&](kinemora::pipeline::Parts& parts, kinemora::pipeline::Joints& joints) {
    std::optional<Eigen::Matrix3d> r;
    if (orient) r = orient(parts, joints);
    oriented = parts;
    return r;
  };
  kinemora::pipeline::PipelineOptions options;
  options.record.collect_uploads = false;
  if (perturb.turn) options.orient.ground = false;
  const auto result = kinemora::pipeline::convert(obj, work / "out", options, services);

  Mat3 rot = Mat3::Identity();
  const kinemora::Json* turn = result.report("orient");
  if (turn && turn->contains("matrix"))
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) rot(i, k) = (*turn)["matrix"][i][k].get<double>();
  if (!rot.isApprox(Mat3::Identity(), 1e-9))
    run.turn = turn && turn->contains("summary") ? (*turn)["summary"].get<std::string>() : "turned";
  Vec3 shift = Vec3::Zero();
  {
    std::vector<JointPrediction> none;
    auto copy = oriented;
    if (!perturb.turn)
      if (const auto s = kinemora::orient::ground_assembly(copy, none)) shift = *s;
  }
  const auto to_input = [&](const Vec3& p) -> Vec3 { return rot.transpose() * (p + shift); };

  // Output links (parts leaving orientation) to objects, by their vertices.
  std::unordered_map<Key, std::size_t, KeyHash> vertex_part;
  for (std::size_t i = 0; i < oriented.size(); ++i) {
    const auto& v = oriented[i].mesh.vertices;
    for (Eigen::Index r = 0; r < v.rows(); ++r) vertex_part.emplace(key_of(rot.transpose() * v.row(r).transpose()), i);
  }
  std::map<std::string, std::set<std::string>> part_objects;
  std::vector<std::string> lost;
  for (const auto& [name, verts] : objects) {
    std::map<std::size_t, int> votes;
    for (const Vec3& p : verts)
      if (const auto it = vertex_part.find(key_of(p)); it != vertex_part.end()) ++votes[it->second];
    if (votes.empty()) {
      lost.push_back(name);
      continue;
    }
    const auto best = std::max_element(votes.begin(), votes.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    part_objects[oriented[best->first].mesh.name].insert(name);
  }

  LinkTree out_tree;
  out_tree.objects = [&](const std::string& link) {
    const auto it = part_objects.find(link);
    return it == part_objects.end() ? std::set<std::string>{} : it->second;
  };
  for (const JointPrediction& j : result.joints) out_tree.add(j.parent, j.child);
  std::vector<OutJoint> out;
  for (const JointPrediction& j : result.joints) {
    OutJoint o;
    o.joint = j;
    o.origin = to_input(Vec3(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]));
    if (j.axis) o.axis = rot.transpose() * Vec3((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
    o.parent_objects = out_tree.proxy_up(j.parent);
    o.child_objects = out_tree.proxy_down(j.child);
    out.push_back(std::move(o));
  }

  run.kind = "other";
  std::printf("\n== %s: %zu objects, %d links, %zu joints written, %s\n", robot.c_str(), objects.size(),
              result.num_links, result.joints.size(), run.turn.empty() ? "frame kept" : ("turned: " + run.turn).c_str());
  if (perturb.pose) std::printf("   posed: seed %llu: %s\n", static_cast<unsigned long long>(*perturb.pose), run.pose.c_str());
  if (perturb.bared()) std::printf("   bare: %g mm: %s\n", *perturb.bare_mm, run.bare.c_str());
  if (perturb.exploded()) std::printf("   exploded: %g mm: %s\n", perturb.explode_mm, run.explode.c_str());
  if (!run.turn.empty()) {
    std::printf("   rotation:");
    for (int i = 0; i < 3; ++i) std::printf(" [%.3f %.3f %.3f]", rot(i, 0), rot(i, 1), rot(i, 2));
    std::printf("\n");
  }
  // The written tree's root should be the body the true tree hangs from.
  const Json& true_joints = key.at("joints");
  std::string true_root = true_joints.empty() ? std::string() : true_joints[0].at("parent").get<std::string>();
  for (std::size_t guard = 0; guard <= true_tree.parent.size() && true_tree.parent.count(true_root); ++guard)
    true_root = true_tree.parent.at(true_root);
  const std::set<std::string> true_base = true_tree.proxy_down(true_root);
  for (const JointPrediction& j : result.joints) {
    if (out_tree.parent.count(j.parent)) continue;
    const std::set<std::string> held = out_tree.proxy_down(j.parent);
    if (!meets(held, true_base)) {
      std::set<std::string> held_links;
      for (const auto& o : held)
        if (const auto it = object_link.find(o); it != object_link.end()) held_links.insert(it->second);
      std::printf("   root off the base: %s holds", j.parent.c_str());
      for (const auto& l : held_links) std::printf(" %s", l.c_str());
      std::printf("; the base is %s\n", true_root.c_str());
    }
    break;
  }
  if (!lost.empty()) {
    std::printf("   objects in no output link:");
    for (const auto& l : lost) std::printf(" %s", l.c_str());
    std::printf("\n");
  }

  // Each true joint's written joint, matched in file order before anything is
  // printed: the tree score needs to know which joints were found.
  std::vector<OutJoint*> hits(truth.size(), nullptr);
  for (std::size_t i = 0; i < truth.size(); ++i)
    for (OutJoint& o : out)
      if (!o.used && kinemora::is_movable(o.joint.kind) && joins(o, truth[i]) && fit(o, truth[i]).ok) {
        hits[i] = &o;
        o.used = true;
        break;
      }
  TreeScorer tree_scorer(truth, hits, out, part_objects, object_link, true_base,
                         [&](const std::string& link) { return bodies.find(link_index(link)); }, links.size());

  for (std::size_t i = 0; i < truth.size(); ++i) {
    const TrueJoint& t = truth[i];
    Outcome outcome{t.name, t.type, false, ""};
    if (OutJoint* hit = hits[i]; hit != nullptr) {
      outcome.found = true;
      run.truth.push_back(outcome);
      const Fit f = fit(*hit, t);
      std::printf("   found  %-28s %s %.1f deg %.1f mm (%s %.2f)\n", t.name.c_str(), type_word(hit->joint.kind).c_str(),
                  f.deg, f.off * 1000.0, hit->joint.source.c_str(), hit->joint.confidence);
      if (t.range) run.limits.push_back(score_limits(*hit, t, perturb.scale));
      run.trees.push_back(tree_scorer.score(t, *hit));
      continue;
    }
    // What became of the pair.
    std::string why;
    std::set<std::string> parent_links, child_links;
    for (const auto& [part, objs] : part_objects) {
      if (meets(objs, t.parent_objects)) parent_links.insert(part);
      if (meets(objs, t.child_objects)) child_links.insert(part);
    }
    if (t.child_objects.empty() || t.parent_objects.empty()) {
      why = outcome.reason = "no geometry on one side";
    } else if (meets(parent_links, child_links)) {
      why = outcome.reason = "one link (merged)";
    }
    if (outcome.reason.empty()) {
      for (const OutJoint& o : out) {
        if (!joins(o, t)) continue;
        char s[256];
        const std::string kind = type_word(o.joint.kind);
        if (kinemora::is_movable(o.joint.kind)) {
          const Fit f = fit(o, t);
          std::snprintf(s, sizeof s, "%s%s %.1f deg %.1f mm (%s %.2f)%s", kind.c_str(),
                        f.family ? "" : " (wrong family)", f.deg, f.off * 1000.0, o.joint.source.c_str(),
                        o.joint.confidence, o.used && f.ok ? " taken by another true joint" : "");
          outcome.reason = !f.family ? "wrong family"
                           : f.ok    ? "its joint found another true joint"
                           : f.deg > kAxisTolDeg ? "axis off"
                                                 : "hinge line off";
        } else {
          std::snprintf(s, sizeof s, "fixed (%s %.2f)", o.joint.source.c_str(), o.joint.confidence);
          outcome.reason = "fixed: " + o.joint.source;
        }
        why = s;
        break;
      }
    }
    if (why.empty()) why = outcome.reason = child_links.empty() ? "child in no output link" : "no direct joint";
    run.truth.push_back(outcome);
    std::printf("   MISSED %-28s %s\n", t.name.c_str(), why.c_str());
  }
  for (const OutJoint& o : out) {
    if (!kinemora::is_movable(o.joint.kind)) continue;
    const std::string kind = type_word(o.joint.kind);
    ++run.written_by_type[kind];
    const bool auto_accepted = o.joint.confidence >= kinemora::model::kAutoAcceptConfidence;
    run.auto_written += auto_accepted ? 1 : 0;
    auto& tally = run.by_source[o.joint.source.substr(0, o.joint.source.find('+'))];
    ++tally[0];
    tally[2] += auto_accepted ? 1 : 0;
    if (o.used) {
      ++tally[1];
      tally[3] += auto_accepted ? 1 : 0;
      ++run.right_by_type[kind];
      run.auto_right += auto_accepted ? 1 : 0;
      continue;
    }
    std::printf("   FALSE  %s -> %s %s (%s %.2f)\n", o.joint.parent.c_str(), o.joint.child.c_str(), kind.c_str(),
                o.joint.source.c_str(), o.joint.confidence);
  }

  // Both sides restated between bodies, named after each body's root link.
  const auto body_name = [&](const std::string& link) { return links[bodies.find(link_index(link))]; };
  std::vector<kinemora::benchmark::GroundTruthJoint> gt;
  for (const TrueJoint& t : truth)
    gt.push_back({body_name(t.parent), body_name(t.child), t.type, t.axis.normalized(), t.anchor, std::nullopt,
                  std::nullopt});
  const auto output_body = [&](const std::string& part) -> std::string {
    std::map<std::string, int> votes;
    for (const auto& o : part_objects[part])
      if (const auto it = object_link.find(o); it != object_link.end()) ++votes[body_name(it->second)];
    if (votes.empty()) return "(no body) " + part;  // matches no true joint
    return std::max_element(votes.begin(), votes.end(),
                            [](const auto& a, const auto& b) { return a.second < b.second; })
        ->first;
  };
  std::vector<JointPrediction> predicted;
  for (const OutJoint& o : out) {
    JointPrediction p = o.joint;
    p.parent = output_body(o.joint.parent);
    p.child = output_body(o.joint.child);
    if (p.parent == p.child) continue;  // inside one rigid body: says nothing about any joint
    if (p.axis) p.axis = kinemora::Triple{o.axis.x(), o.axis.y(), o.axis.z()};
    p.origin_xyz = {o.origin.x(), o.origin.y(), o.origin.z()};
    predicted.push_back(std::move(p));
  }
  run.score = kinemora::benchmark::score_robot(robot, "", static_cast<int>(oriented.size()), gt, predicted);
  return run;
}

// Found, true, written and right counts, summed over some robots.
struct Tally {
  int robots = 0, truth = 0, found = 0, written = 0, right = 0;
  void add_robot(const RobotRun& r) {
    ++robots;
    truth += static_cast<int>(r.truth.size());
    for (const Outcome& o : r.truth) found += o.found ? 1 : 0;
    for (const auto& [k, n] : r.written_by_type) written += n;
    for (const auto& [k, n] : r.right_by_type) right += n;
  }
};

std::string percent(int part, int whole) {
  if (whole == 0) return "-";
  char s[32];
  std::snprintf(s, sizeof s, "%.0f%%", 100.0 * part / whole);
  return s;
}

// The limit counts of some robots: all written ranges, then per provenance
// (before any "(" or "+").
void print_limits(const std::vector<const RobotRun*>& runs) {
  struct Row {
    int scored = 0, written = 0, placeholder = 0, sides = 0, narrow = 0;
    double iou = 0.0;
    void add(const LimitScore& l) {
      ++scored;
      if (!l.written) return;
      ++written;
      placeholder += l.placeholder ? 1 : 0;
      sides += l.sides ? 1 : 0;
      narrow += l.narrow ? 1 : 0;
      iou += l.iou;
    }
  };
  Row all;
  std::map<std::string, Row> by_source;
  for (const RobotRun* r : runs)
    for (const LimitScore& l : r->limits) {
      all.add(l);
      if (l.written) by_source[l.source.substr(0, l.source.find_first_of("(+"))].add(l);
    }
  const auto row = [](const std::string& name, const Row& c) {
    std::printf("%-40s %6d %8d %11d %6d %6d %8s\n", name.c_str(), c.scored, c.written, c.placeholder, c.sides,
                c.narrow, c.written ? std::to_string(c.iou / c.written).substr(0, 4).c_str() : "-");
  };
  std::printf("\nlimits of found joints with a published range:\n");
  std::printf("%-40s %6s %8s %11s %6s %6s %8s\n", "limit source", "scored", "written", "placeholder", "sides",
              "narrow", "overlap");
  for (const auto& [source, c] : by_source) row(source, c);
  row("all", all);
}

void print_half(const std::string& title, const std::vector<const RobotRun*>& runs,
                const kinemora::bench::Perturbation& perturb) {
  if (runs.empty()) return;
  std::printf("\n=== %s: %zu robots ===\n", title.c_str(), runs.size());
  if (perturb.any()) std::printf("every robot perturbed: %s\n", perturb.summary().c_str());
  if (perturb.scaled()) std::printf("anchor tolerance scaled with the robot: %g mm\n", kAnchorTol * perturb.scale * 1000.0);
  std::map<std::string, Tally> by_kind;
  Tally all;
  for (const RobotRun* r : runs) {
    by_kind[r->kind].add_robot(*r);
    all.add_robot(*r);
  }
  std::printf("%-14s %6s %6s %6s %7s %8s %6s %9s\n", "kind", "robots", "true", "found", "recall", "written", "right",
              "precision");
  const auto row = [](const std::string& name, const Tally& t) {
    std::printf("%-14s %6d %6d %6d %7s %8d %6d %9s\n", name.c_str(), t.robots, t.truth, t.found,
                percent(t.found, t.truth).c_str(), t.written, t.right, percent(t.right, t.written).c_str());
  };
  for (const auto& [k, t] : by_kind) row(k, t);
  row("all", all);

  // By joint type: true joints of the type and those found; written joints of
  // the type and those that found a true joint (of any type of their family).
  std::map<std::string, std::array<int, 4>> by_type;
  for (const RobotRun* r : runs) {
    for (const Outcome& o : r->truth) {
      ++by_type[o.type][0];
      by_type[o.type][1] += o.found ? 1 : 0;
    }
    for (const auto& [k, n] : r->written_by_type) by_type[k][2] += n;
    for (const auto& [k, n] : r->right_by_type) by_type[k][3] += n;
  }
  std::printf("\n%-14s %6s %6s %7s %8s %6s %9s\n", "joint type", "true", "found", "recall", "written", "right",
              "precision");
  for (const auto& [k, c] : by_type)
    std::printf("%-14s %6d %6d %7s %8d %6d %9s\n", k.c_str(), c[0], c[1], percent(c[1], c[0]).c_str(), c[2], c[3],
                percent(c[3], c[2]).c_str());

  std::map<std::string, int> reasons;
  for (const RobotRun* r : runs)
    for (const Outcome& o : r->truth)
      if (!o.found) ++reasons[o.reason];
  std::vector<std::pair<std::string, int>> sorted(reasons.begin(), reasons.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::printf("\nwhy true joints were missed:\n");
  for (const auto& [why, n] : sorted) std::printf("  %5d  %s\n", n, why.c_str());

  std::string none, turned;
  for (const RobotRun* r : runs) {
    if (r->written_by_type.empty()) none += " " + r->name;
    if (!r->turn.empty()) turned += "\n  " + r->name + ": " + r->turn;
  }
  std::printf("\n0 movable written:%s\n", none.empty() ? " none" : none.c_str());
  std::printf("turned:%s\n", turned.empty() ? " none" : turned.c_str());
  int auto_written = 0, auto_right = 0;
  for (const RobotRun* r : runs) {
    auto_written += r->auto_written;
    auto_right += r->auto_right;
  }
  std::printf("auto-accepted: right / written (>= %.2f): %d / %d (%s)\n", kinemora::model::kAutoAcceptConfidence,
              auto_right, auto_written, percent(auto_right, auto_written).c_str());

  // The share of right joints per evidence: what the evidence caps
  // (joints/evidence_calibration) are measured from, on the tune half.
  std::map<std::string, std::array<int, 4>> by_source;
  for (const RobotRun* r : runs)
    for (const auto& [source, c] : r->by_source)
      for (int i = 0; i < 4; ++i) by_source[source][i] += c[i];
  std::printf("\n%-40s %8s %6s %9s %5s %6s\n", "source (movable joints written)", "written", "right", "precision",
              "auto", "right");
  for (const auto& [source, c] : by_source)
    std::printf("%-40s %8d %6d %9s %5d %6d\n", source.c_str(), c[0], c[1], percent(c[1], c[0]).c_str(), c[2], c[3]);

  kinemora::benchmark::Aggregate aggregate;
  for (const RobotRun* r : runs) aggregate.add(r->score);
  std::printf("\npooled scorer (pairs of bodies):\n");
  for (const auto& [k, value] : aggregate.report())
    std::printf("  %s: %s\n", k.c_str(), kinemora::benchmark::report_value_text(value).c_str());
  print_limits(runs);

  int right = 0, wrong = 0, reversed = 0, stray = 0;
  for (const RobotRun* r : runs)
    for (const TreeScore& t : r->trees) {
      (t.parent_right ? right : wrong) += 1;
      reversed += t.reversed ? 1 : 0;
      stray += t.stray ? 1 : 0;
    }
  std::printf("\ntree of found joints: right parent %d, wrong parent %d (reversed %d), with stray parts %d\n", right,
              wrong, reversed, stray);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> roots;
  std::optional<fs::path> keep;
  std::string half = "all";
  std::vector<std::string> only;
  kinemora::bench::Perturbation perturb;
  const std::string usage = std::string("usage: ") + argv[0] +
                            " [--robots DIR]... [--half tune|check|all] [--keep DIR] [--turn] [--subdivide]"
                            " [--scale F] [--pose SEED] [--explode MM] [--gap MM] [--shift MM] [--coarsen N]"
                            " [--bare MM] [ROBOT...]\n"
                            "  --pose SEED  move every robot's true joints to values drawn from SEED (an integer)\n"
                            "               within half their limit span (a quarter turn at most), and score at\n"
                            "               that pose; bodies may interpenetrate there\n"
                            "  --explode MM move every joint's child subtree MM millimetres along the joint's\n"
                            "               axis, the way that overlaps the rest less (parts keep their shapes,\n"
                            "               turning joints keep their lines; joints through massless links\n"
                            "               held), after any pose\n"
                            "  --gap MM     move every part's surface inward by MM / 2 (millimetres, >= 0), so\n"
                            "               parts that touched stand about MM apart\n"
                            "  --shift MM   move the whole robot by MM millimetres along one slanted direction\n"
                            "  --coarsen N  decimate every part to about N triangles (N >= 4) before every other\n"
                            "               change but --bare, as a low-resolution export would write it\n"
                            "  --bare MM    draw the cross pieces of compound joints with no mesh: remove every\n"
                            "               object of a body between two movable joints, nothing else hanging\n"
                            "               from it, whose anchors are at most MM millimetres apart and whose\n"
                            "               axes cross, before every other change (a shoulder of three hinges\n"
                            "               comes out as the trunk and the limb with nothing between)\n";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--robots" || a == "--keep" || a == "--half") && i + 1 < argc) {
      const std::string v = argv[++i];
      if (a == "--robots") roots.emplace_back(v);
      else if (a == "--keep") keep = v;
      else half = v;
    } else if (a == "--turn") {
      perturb.turn = true;
    } else if (a == "--subdivide") {
      perturb.subdivide = true;
    } else if (a == "--scale" && i + 1 < argc) {
      const std::string v = argv[++i];
      char* end = nullptr;
      perturb.scale = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || !std::isfinite(perturb.scale) || perturb.scale <= 0.0) {
        std::cerr << usage << argv[0] << ": error: --scale takes a positive number, not " << v << "\n";
        return 2;
      }
    } else if (a == "--gap" && i + 1 < argc) {
      const std::string v = argv[++i];
      char* end = nullptr;
      perturb.gap_mm = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || !std::isfinite(perturb.gap_mm) || perturb.gap_mm < 0.0) {
        std::cerr << usage << argv[0] << ": error: --gap takes a non-negative number of millimetres, not " << v << "\n";
        return 2;
      }
    } else if (a == "--explode" && i + 1 < argc) {
      const std::string v = argv[++i];
      char* end = nullptr;
      perturb.explode_mm = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || !std::isfinite(perturb.explode_mm) || perturb.explode_mm < 0.0) {
        std::cerr << usage << argv[0] << ": error: --explode takes a non-negative number of millimetres, not " << v
                  << "\n";
        return 2;
      }
    } else if (a == "--shift" && i + 1 < argc) {
      const std::string v = argv[++i];
      char* end = nullptr;
      perturb.shift_mm = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || !std::isfinite(perturb.shift_mm)) {
        std::cerr << usage << argv[0] << ": error: --shift takes a number of millimetres, not " << v << "\n";
        return 2;
      }
    } else if (a == "--bare" && i + 1 < argc) {
      const std::string v = argv[++i];
      char* end = nullptr;
      const double mm = std::strtod(v.c_str(), &end);
      if (end == v.c_str() || *end != '\0' || !std::isfinite(mm) || mm < 0.0) {
        std::cerr << usage << argv[0] << ": error: --bare takes a non-negative number of millimetres, not " << v << "\n";
        return 2;
      }
      perturb.bare_mm = mm;
    } else if (a == "--coarsen" && i + 1 < argc) {
      const std::string v = argv[++i];
      char* end = nullptr;
      errno = 0;
      const unsigned long long n = std::strtoull(v.c_str(), &end, 10);
      if (v.empty() || !std::isdigit(static_cast<unsigned char>(v[0])) || *end != '\0' || errno == ERANGE || n < 4) {
        std::cerr << usage << argv[0] << ": error: --coarsen takes a number of triangles of at least 4, not " << v
                  << "\n";
        return 2;
      }
      perturb.coarsen = static_cast<std::size_t>(n);
    } else if (a == "--pose" && i + 1 < argc) {
      const std::string v = argv[++i];
      char* end = nullptr;
      errno = 0;
      const unsigned long long seed = std::strtoull(v.c_str(), &end, 10);
      if (v.empty() || !std::isdigit(static_cast<unsigned char>(v[0])) || *end != '\0' || errno == ERANGE) {
        std::cerr << usage << argv[0] << ": error: --pose takes a non-negative integer seed, not " << v << "\n";
        return 2;
      }
      perturb.pose = seed;
    } else if (a == "--help" || a == "-h") {
      std::cout << usage;
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << usage << argv[0] << ": error: unrecognized argument: " << a << "\n";
      return 2;
    } else {
      only.push_back(a);
    }
  }
  if (half != "tune" && half != "check" && half != "all") {
    std::cerr << usage << argv[0] << ": error: --half takes tune, check or all, not " << half << "\n";
    return 2;
  }
  if (roots.empty()) roots = kinemora::bench::default_robot_roots(KINEMORA_SOURCE_DIR);
  for (const fs::path& r : roots)
    if (!fs::is_directory(r)) {
      std::cerr << argv[0] << ": error: no robots folder at " << r.string()
                << " (give --robots DIR or set KINEMORA_ROBOTS_DIR)\n";
      return 2;
    }
  if (roots.empty()) {
    std::cerr << argv[0] << ": error: no robots folder (give --robots DIR or set KINEMORA_ROBOTS_DIR)\n";
    return 2;
  }

  kinemora::testing::TempDir scratch;
  std::vector<RobotRun> runs;
  int failed = 0;
  for (const fs::path& root : roots) {
    const auto kinds = robot_kinds(root);
    const auto checked = check_half(root);
    for (const fs::path& f : kinemora::bench::robot_folders(root, {"assembly.obj.xz", "joints.json"}, only)) {
      const std::string name = f.filename().string();
      const bool check = checked.count(name) != 0;
      if ((half == "tune" && check) || (half == "check" && !check)) continue;
      try {
        RobotRun r = bench_robot(f, (keep ? *keep : scratch.path()) / name, perturb);
        r.check = check;
        if (const auto it = kinds.find(name); it != kinds.end()) r.kind = it->second;
        runs.push_back(std::move(r));
      } catch (const NotRun& e) {
        std::printf("\n== %s: not run: %s\n", name.c_str(), e.what());
      } catch (const std::exception& e) {
        std::printf("\n== %s: conversion failed: %s\n", name.c_str(), e.what());
        ++failed;
      }
    }
  }

  std::printf("\n%-26s %-13s %-5s %5s %5s %7s %7s %6s %9s  %s\n", "robot", "kind", "half", "true", "found", "recall",
              "written", "right", "precision", "frame");
  for (const RobotRun& r : runs) {
    Tally t;
    t.add_robot(r);
    std::printf("%-26s %-13s %-5s %5d %5d %7s %7d %6d %9s  %s\n", r.name.c_str(), r.kind.c_str(),
                r.check ? "check" : "tune", t.truth, t.found, percent(t.found, t.truth).c_str(), t.written, t.right,
                percent(t.right, t.written).c_str(), r.turn.empty() ? "kept" : "TURNED");
  }
  std::vector<const RobotRun*> tune, check, all;
  for (const RobotRun& r : runs) {
    (r.check ? check : tune).push_back(&r);
    all.push_back(&r);
  }
  print_half("tune half", tune, perturb);
  print_half("check half", check, perturb);
  if (!tune.empty() && !check.empty()) print_half("both halves", all, perturb);
  return failed == 0 ? 0 : 1;
}
