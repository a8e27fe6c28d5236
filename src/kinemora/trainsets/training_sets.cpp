/*
 * Turns robots on disk into three kinds of training data: a JSON row per joint or touching pair, a
 * part graph per robot, and a labelled point cloud per joint or touching pair. Each builder hands
 * a callback to one shared walk, which loads the robots one after another, numbers them for
 * seeding and tallies them as used, skipped or failed, partly from the callback's answer. Builders
 * gather rows only from pairs or robots that pass their checks, write the data file first, then a
 * meta file with the walk's tallies. The command-line entry picks the builder by program name.
 */
#include "kinemora/trainsets/training_sets.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <numeric>
#include <set>
#include <sstream>

#include "kinemora/benchmark/urdf_sample.hpp"
#include "kinemora/corpus/corpus_build.hpp"
#include "kinemora/corpus/discovery.hpp"
#include "kinemora/corpus/python_json.hpp"
#include "kinemora/corpus/urdf_parse.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/mesh.hpp"
#include "kinemora/ml/features.hpp"
#include "kinemora/ml/gnn_graph_set.hpp"
#include "kinemora/ml/joint_classes.hpp"
#include "kinemora/ml/point_sampler.hpp"
#include "kinemora/ml/rule_evidence.hpp"
#include "kinemora/model/canon_axis.hpp"
#include "kinemora/npz.hpp"

namespace kinemora::trainsets {
namespace {

namespace fs = std::filesystem;
using P3 = std::array<double, 3>;

// Largest finite value of a 16-bit float. The clouds are stored as float16, where a value well
// beyond this becomes infinity, so fits_half tests against it while the data is still 32-bit.
constexpr float kHalfMax = 65504.0F;

// The class number is the position in ml::TYPE_CLASSES, so reordering that list changes the
// meaning of stored numbers. Joints that get -1 are dropped by build_graphs and build_pointclouds,
// while build_examples writes the type as text and keeps them.
int type_index(const std::string& t) {
  for (std::size_t i = 0; i < ml::TYPE_CLASSES.size(); ++i)
    if (t == ml::TYPE_CLASSES[i]) return static_cast<int>(i);
  return -1;
}
// Decides which joints carry an axis in the two array sets: for other types the stored axis is
// zero and the articulated flag false, even when the ground truth holds a world axis.
// build_examples does not consult it and writes whatever axis the joint has.
bool articulated_type(const std::string& t) { return t == "revolute" || t == "continuous" || t == "prismatic"; }

// One robot as handed to a visitor. walk_robots fills it by position in a braced list, so a new or
// moved field must be matched there. The object lives only for the visit, so pointers into its
// sample must not be kept afterwards.
struct LoadedRobot {
  fs::path urdf;
  std::string name, source, rel;
  std::optional<std::string> licence;  // development robots: the README's note
  benchmark::RobotSample sample;
  std::int64_t walk_index = 0;  // seeds this robot's draws
  std::optional<RobotBodies> bodies;  // development robots: their rigid bodies and true joints
};

// Per-source counts and per-robot refused mesh references, for the meta file.
struct WalkStats {
  // Sources in the order they were first met, which json() follows; the map alone would list them
  // by name.
  std::vector<std::string> order;
  std::map<std::string, std::array<std::int64_t, 3>> by_source;  // used, skipped, failed
  Json refused = Json::object();
  Json licences = Json::object();  // development robot -> licence note
  // Total over all sources. Builders also raise it for a robot that loaded but could not be used;
  // such a visit returns false, so the robot appears as skipped in its source's counts and this
  // total can exceed the sum of the failed columns.
  std::int64_t failed = 0;

  // The membership test must come before by_source[s], which creates the entry with three zeros.
  // The returned reference stays valid while further sources are added, because std::map does not
  // move its elements; walk_robots holds it across a whole visit.
  std::array<std::int64_t, 3>& of(const std::string& s) {
    if (!by_source.count(s)) order.push_back(s);
    return by_source[s];
  }
  Json json() const {
    Json out = Json::object();
    for (const auto& s : order) {
      const auto& c = by_source.at(s);
      Json o = Json::object();
      o["robots_used"] = c[0];
      o["robots_skipped"] = c[1];
      o["robots_failed"] = c[2];
      out[s] = std::move(o);
    }
    return out;
  }
};

// Mesh references of the robot's visuals and collisions that name no file
// inside the source folder; such geometry is never read.
std::int64_t refused_meshes(const corpus::ParsedRobot& parsed, const fs::path& urdf, const fs::path& top) {
  // Counts references, not files: a link whose visual and collision both name the same
  // unresolvable mesh adds 2.
  std::int64_t n = 0;
  for (const auto& link : parsed.links)
    for (const auto* g : {&link.visual, &link.collision})
      if (*g && (*g)->kind == "mesh" && !corpus::resolve_mesh(urdf, (*g)->mesh_file, top)) ++n;
  return n;
}

// Walks every source; `visit` returns whether the robot gave training rows.
void walk_robots(const TrainingSetInputs& in, WalkStats& stats, const std::function<bool(const LoadedRobot&)>& visit) {
  // The sources to walk, as name and folder. The corpus folders come first and the synthetic
  // folder last; this order fixes the walk numbers and therefore the random draws.
  std::vector<std::pair<std::string, fs::path>> tops;
  if (!in.datasets_root.empty())
    for (const auto& name : corpus::discover_source_dirs(in.datasets_root)) tops.emplace_back(name, in.datasets_root / name);
  if (in.synthetic_dir) tops.emplace_back("synthetic", *in.synthetic_dir);
  // Robots kept for measuring never train, whichever source holds a copy.
  std::set<std::string> check_only;
  // Applies only when building from the tune half. The names are compared with the parsed robot
  // name further down, so a corpus copy of a held-back robot is skipped wherever its file lies;
  // when the check half is requested, the set stays empty.
  if (in.robot_half == Half::Tune)
    for (const fs::path& root : in.robot_roots)
      for (const std::string& n : check_half_names(root)) check_only.insert(n);
  std::int64_t walk_index = 0;
  for (const auto& [name, top] : tops) {
    std::error_code ec;
    if (!fs::is_directory(top, ec)) continue;
    // Both path and name are compared, so a corpus folder that merely happens to be called
    // "synthetic" is still labelled by its path under the datasets root.
    const bool synthetic = in.synthetic_dir && top == *in.synthetic_dir && name == "synthetic";
    for (const auto& urdf : corpus::find_urdf_files(top)) {
      // Taken before the file is parsed, so skipped and failed files use up a number too. A
      // robot's draws therefore do not change when an earlier file starts or stops loading, though
      // adding or removing a file shifts the robots after it.
      const std::int64_t index = walk_index++;
      const auto parsed = corpus::parse_urdf_file(urdf);
      const std::string rel = synthetic ? "synthetic/" + urdf.filename().string() : corpus::rel_to_dataset(urdf, in.datasets_root);
      const std::string source = (synthetic || name == "Mini-Arm-main" || name == "Quadruped-main") ? name : corpus::subsource(rel);
      auto& counts = stats.of(source);
      if (!parsed.ok() || parsed.joints.empty() || check_only.count(parsed.name)) {
        ++counts[1];
        continue;
      }
      // Recorded before loading, so a robot that then fails to load is still listed here; files
      // skipped above are not. Only robots with at least one refusal get an entry.
      if (const auto refused = refused_meshes(parsed, urdf, top); refused > 0) stats.refused[rel] = refused;
      LoadedRobot robot{urdf, parsed.name, source, rel, std::nullopt, {}, index, std::nullopt};
      try {
        robot.sample = benchmark::load_sample_from_file(urdf, parsed.name, "", top);
      } catch (const std::exception&) {
        ++counts[2];
        ++stats.failed;
        continue;
      }
      // Only loading is guarded above. An exception that leaves the visitor ends the whole walk,
      // so a visitor has to catch whatever should cost just one pair or one robot.
      ++counts[visit(robot) ? 0 : 1];
    }
  }
  for (const fs::path& root : in.robot_roots) {
    for (const DevelopmentRobot& dev : development_robots(root, in.robot_half)) {
      // The numbering continues from the corpus walk, so development robots do not share a walk
      // number, and with it a seed range, with a corpus robot.
      const std::int64_t index = walk_index++;
      auto& counts = stats.of("robots");
      LoadedRobot robot{dev.folder / (dev.name + ".urdf"), dev.name, "robots", "robots/" + dev.name, dev.licence, {}, index,
                        std::nullopt};
      try {
        robot.sample = load_development_robot(dev);
        robot.bodies = development_bodies(dev);
      } catch (const std::exception&) {
        ++counts[2];
        ++stats.failed;
        continue;
      }
      const bool used = visit(robot);
      ++counts[used ? 0 : 1];
      // Licence notes are kept only for robots that gave rows, so the meta file lists just those
      // whose data is in the set.
      if (used) stats.licences[dev.name] = dev.licence;
    }
  }
}

std::int64_t draw_seed(std::int64_t run_seed, std::int64_t robot, std::int64_t item) {
  // Distinct, non-negative seeds per robot and item, stable across runs.
  const auto mixed = static_cast<std::uint64_t>(run_seed) * 1000003ULL + static_cast<std::uint64_t>(robot) * 7919ULL +
                     static_cast<std::uint64_t>(item);
  // The mixing is done in unsigned arithmetic, where overflow wraps in a defined way, and clearing
  // the top bit keeps the result non-negative as a signed number. With run seed 0, robot 2 and
  // item 5 the seed is 2 * 7919 + 5 = 15843.
  return static_cast<std::int64_t>(mixed & 0x7fffffffffffffffULL);
}

geometry::MeshRef mesh_of(const AssemblyPart& part) { return geometry::MeshRef(part.mesh.vertices, part.mesh.faces); }

// At most n points: surface samples for a mesh with faces and more than n
// vertices, else the vertices (evenly spaced indices when there are more).
std::vector<P3> bounded_points(const AssemblyPart& part, std::size_t n, std::int64_t seed) {
  const auto& v = part.mesh.vertices;
  const auto count = static_cast<std::size_t>(v.rows());
  // Surface sampling is used only when there are too many vertices to take them all, so small
  // meshes give their exact vertices and ignore the seed. A part without faces has no surface to
  // sample and falls through to the vertex cases below.
  if (part.mesh.faces.rows() > 0 && count > n) return ml::sample_points(mesh_of(part), n, seed);
  std::vector<P3> out;
  auto row = [&](std::size_t i) { return P3{v(i, 0), v(i, 1), v(i, 2)}; };
  if (count <= n) {
    for (std::size_t i = 0; i < count; ++i) out.push_back(row(i));
  } else if (n == 1) {
    out.push_back(row(0));
  } else if (n > 1) {
    // Spreads n picks over the index range, with n of at least 2 so the divisor is not zero. For
    // 11 vertices and n = 4 the step is 10 / 3, giving rows 0, 3 and 6 by truncation. The last
    // row, 10, is added on its own so that rounding cannot miss it.
    const double s = static_cast<double>(count - 1) / static_cast<double>(n - 1);
    for (std::size_t i = 0; i + 1 < n; ++i) out.push_back(row(static_cast<std::size_t>(static_cast<double>(i) * s)));
    out.push_back(row(count - 1));
  }
  return out;
}

std::pair<P3, P3> box_of(const AssemblyPart& part) {
  const auto& v = part.mesh.vertices;
  // The box starts from the first vertex, so an empty part cannot have one. half_diagonal and
  // assembly_diagonal test for this first; interface_point lets the exception through to its
  // callers, which drop the pair.
  if (v.rows() == 0) throw std::runtime_error("part '" + part.mesh.name + "' has no vertices");
  P3 lo{v(0, 0), v(0, 1), v(0, 2)}, hi = lo;
  for (Eigen::Index i = 0; i < v.rows(); ++i)
    for (int k = 0; k < 3; ++k) {
      lo[k] = std::min(lo[k], v(i, k));
      hi[k] = std::max(hi[k], v(i, k));
    }
  return {lo, hi};
}

double half_diagonal(const AssemblyPart& part) {
  if (part.mesh.vertices.rows() == 0) return 1.0;
  const auto [lo, hi] = box_of(part);
  const double r = std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]) / 2.0;
  // The result is used as a divisor when clouds are normalised, so a part whose vertices all
  // coincide, or whose box is not finite, gets 1.0 instead. A box of 3 x 4 x 0 has a diagonal of 5
  // and gives 2.5.
  return r == 0.0 || !std::isfinite(r) ? 1.0 : r;
}

// The diagonal of the box round every part's vertices (1.0 when empty), the
// scale the geometric rules measure their tolerances against.
double assembly_diagonal(const std::vector<AssemblyPart>& parts) {
  P3 lo{std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::infinity()};
  // The box starts inside out, with lo at plus infinity and hi at minus infinity, so the first
  // part with vertices replaces both corners. If there is none, the corners stay infinite and
  // `any` selects 1.0 below.
  P3 hi{-lo[0], -lo[1], -lo[2]};
  bool any = false;
  for (const AssemblyPart& p : parts) {
    if (p.mesh.vertices.rows() == 0) continue;
    const auto [a, b] = box_of(p);
    for (int k = 0; k < 3; ++k) lo[k] = std::min(lo[k], a[k]), hi[k] = std::max(hi[k], b[k]);
    any = true;
  }
  const double d = any ? std::hypot(hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]) : 1.0;
  return d > 0.0 && std::isfinite(d) ? d : 1.0;
}

// The contact point of two parts: the midpoint of the closest pair between
// their bounded samples; the child's box centre when a sample is empty.
P3 interface_point(const AssemblyPart& a, const AssemblyPart& b, std::int64_t seed) {
  // The two parts draw from seed and seed + 1, so a caller making several calls must leave a gap
  // of at least two between the seeds it passes.
  const auto pa = bounded_points(a, kContactSamples, seed);
  const auto pb = bounded_points(b, kContactSamples, seed + 1);
  if (pa.empty() || pb.empty()) {
    // Reached also when only the parent's sample is empty. If the child has no vertices either,
    // box_of throws and the caller leaves the pair out.
    const auto [lo, hi] = box_of(b);
    return {(lo[0] + hi[0]) / 2.0, (lo[1] + hi[1]) / 2.0, (lo[2] + hi[2]) / 2.0};
  }
  // Compares every sample of one part with every sample of the other, so the cost grows with the
  // square of kContactSamples. The strict comparison keeps the first pair found among equal
  // distances. Closest points (0,0,0) and (0,0,2) give the contact (0,0,1).
  double best = std::numeric_limits<double>::infinity();
  std::size_t bi = 0, bj = 0;
  for (std::size_t j = 0; j < pb.size(); ++j)
    for (std::size_t i = 0; i < pa.size(); ++i) {
      const double d = std::hypot(pa[i][0] - pb[j][0], pa[i][1] - pb[j][1], pa[i][2] - pb[j][2]);
      if (d < best) {
        best = d;
        bi = i;
        bj = j;
      }
    }
  return {(pa[bi][0] + pb[bj][0]) / 2.0, (pa[bi][1] + pb[bj][1]) / 2.0, (pa[bi][2] + pb[bj][2]) / 2.0};
}

// Parts keyed by mesh name: first position, last value.
struct PartIndex {
  // Part names in order of first appearance; a position here is the node number in the part
  // graphs. For parts a, b, a the names are a, b with indices 0 and 1, and by_name["a"] points to
  // the third part.
  std::vector<std::string> names;
  std::map<std::string, const AssemblyPart*> by_name;
  std::map<std::string, int> index;
  explicit PartIndex(const std::vector<AssemblyPart>& parts) {
    for (const auto& p : parts) {
      if (!by_name.count(p.mesh.name)) {
        index[p.mesh.name] = static_cast<int>(names.size());
        names.push_back(p.mesh.name);
      }
      // Stores the address of the caller's element, so the parts vector must outlive this index
      // and must not be resized while it is in use.
      by_name[p.mesh.name] = &p;
    }
  }
  const AssemblyPart* find(const std::string& n) const {
    auto it = by_name.find(n);
    return it == by_name.end() ? nullptr : it->second;
  }
};

// Every meta file ends with the walk's per-source counts and refusals.
// A development robot's touching pairs; false, counted as a failed robot,
// when its contact stage fails (a part without faces).
bool touching_pairs(const LoadedRobot& robot, WalkStats& stats, std::vector<ContactPair>& out) {
  try {
    // Needs robot.bodies to hold a value; both callers make sure of that through their `contacts`
    // flag. They then keep pointers into `out`, so the vector must not change after this call.
    out = contact_pairs(robot.sample.parts, *robot.bodies);
    return true;
  } catch (const std::exception&) {
    ++stats.failed;
    return false;
  }
}

// Called once the data file is written, so the meta file describes data that is already in place.
// The completed object is also returned, and training_set_main prints its summary from it.
Json finish_meta(Json meta, const WalkStats& stats, const fs::path& file) {
  meta["sources"] = stats.json();
  meta["refused_mesh_references"] = stats.refused;
  if (!stats.licences.empty()) meta["licences"] = stats.licences;
  write_text_atomic(file, corpus::python_json(meta, 2));
  return meta;
}

Json axis_json(const std::optional<Eigen::Vector3d>& a) {
  if (!a) return Json();
  return Json::array({(*a)[0], (*a)[1], (*a)[2]});
}

Json feature_names_json() {
  Json names = Json::array();
  for (auto n : ml::FEATURE_NAMES) names.push_back(std::string(n));
  return names;
}

NpyArray int_array(std::vector<std::int64_t> shape, const std::vector<std::int64_t>& values, std::size_t width) {
  NpyArray a;
  a.kind = NpyKind::Int;
  a.item_size = width;
  a.shape = std::move(shape);
  // Packs each value into `width` little-endian bytes, low byte first: 300 at width 2 becomes 44,
  // 1. Higher bytes are dropped without a check, so the values must fit the width, and their count
  // must match the product of the shape.
  a.data.resize(values.size() * width);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const auto u = static_cast<std::uint64_t>(values[i]);
    for (std::size_t b = 0; b < width; ++b) a.data[i * width + b] = static_cast<unsigned char>(u >> (8 * b));
  }
  return a;
}

// Tests only the tail from `from`, so a caller that appends to one long buffer need not scan
// earlier rows again. NaN and infinity fail as well as values that are too large; an empty tail
// passes.
bool fits_half(const std::vector<float>& v, std::size_t from) {
  return std::all_of(v.begin() + static_cast<std::ptrdiff_t>(from), v.end(),
                     [](float x) { return std::isfinite(x) && std::fabs(x) <= kHalfMax; });
}

template <std::size_t N>
std::vector<std::string> strings_of(const std::array<std::string_view, N>& names) {
  return {names.begin(), names.end()};
}

}  // namespace

Json build_examples(const TrainingSetInputs& in, const fs::path& out_dir) {
  make_directories(out_dir);
  // The flat dataset's README names a robot type per linked URDF.
  corpus::OrderedMap<corpus::ReadmeEntry> labels;
  std::error_code ec;
  const fs::path flat = in.datasets_root / "urdf_files_dataset-main";
  if (fs::is_directory(flat, ec)) {
    if (fs::is_regular_file(flat / "README.md", ec)) {
      labels = corpus::parse_readme_metadata(flat / "README.md");
    } else {
      // Looks deeper only when the top folder has no README, and stops at the first one met.
      // Errors go into ec and end the loop instead of throwing, in which case the robot types are
      // simply left null.
      for (fs::recursive_directory_iterator it(flat, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename() == "README.md" && it->is_regular_file(ec)) {
          labels = corpus::parse_readme_metadata(it->path());
          break;
        }
    }
  }
  WalkStats stats;
  std::int64_t robots = 0, examples = 0;
  std::vector<std::string> types;
  std::map<std::string, std::int64_t> by_type, by_relation;
  // The walk runs inside the writer's callback and each row goes to the sink as soon as it is
  // made, so no list of rows is built here. The counters and stats are complete only once this
  // call returns, which is why the meta data is put together after it.
  write_atomic_in_pieces(out_dir / "examples.jsonl", [&](const std::function<void(std::string_view)>& sink) {
    walk_robots(in, stats, [&](const LoadedRobot& robot) {
      const PartIndex parts(robot.sample.parts);
      Json robot_type;
      // Matches a README entry when its path is the tail of the robot's relative path. The first
      // match wins; without one robot_type stays null, and the row still carries the key.
      for (const auto& [key, entry] : labels)
        if (robot.rel.size() >= key.size() && robot.rel.compare(robot.rel.size() - key.size(), key.size(), key) == 0) {
          robot_type = entry.type;
          break;
        }
      // The rows: a development robot's touching pairs (their contact point
      // given), or one row per (parent, child) of the true joints: first
      // position, last joint's labels.
      const bool contacts = robot.bodies && in.robot_pairs == TrainingSetInputs::Pairs::Contacts;
      std::vector<ContactPair> touching;
      if (contacts && !touching_pairs(robot, stats, touching)) return false;
      std::vector<std::pair<std::string, std::string>> pairs;
      std::map<std::pair<std::string, std::string>, const benchmark::GroundTruthJoint*> by_pair;
      std::map<std::pair<std::string, std::string>, const ContactPair*> contact_of;
      for (const ContactPair& c : touching) {
        const auto key = std::make_pair(c.label.parent, c.label.child);
        pairs.push_back(key);
        by_pair[key] = &c.label;
        contact_of[key] = &c;
      }
      if (!contacts)
        for (const auto& gt : robot.sample.gt_joints) {
          const auto key = std::make_pair(gt.parent, gt.child);
          if (!by_pair.count(key)) pairs.push_back(key);
          by_pair[key] = &gt;
        }
      const double diag = assembly_diagonal(robot.sample.parts);
      std::int64_t written = 0, item = 0;
      for (const auto& key : pairs) {
        const auto& gt = *by_pair.at(key);
        const AssemblyPart* parent = parts.find(gt.parent);
        const AssemblyPart* child = parts.find(gt.child);
        // Counted before the missing-part test, so a pair's seed depends on its position alone and
        // not on whether earlier pairs were usable. Doubling it below leaves room for the two
        // seeds interface_point uses: 2 and 3 for the first pair, 4 and 5 for the next.
        ++item;
        if (!parent || !child) continue;
        const auto contact = contact_of.find(key);
        FeatureMap feats, evidence;
        try {
          const P3 at = contact != contact_of.end()
                            ? contact->second->interface_xyz
                            : interface_point(*parent, *child, draw_seed(in.seed, robot.walk_index, 2 * item));
          feats = ml::joint_features(*parent, *child, at);
          evidence = ml::rule_evidence(*parent, *child, at, diag);
        } catch (const std::exception&) {
          // Drops just this pair. The robot still counts as used if another of its pairs gives a
          // row.
          continue;
        }
        Json row = Json::object();
        row["robot"] = robot.name;
        row["source"] = robot.source;
        if (robot.licence) row["licence"] = *robot.licence;
        row["robot_type"] = robot_type;
        row["parent"] = gt.parent;
        row["child"] = gt.child;
        Json f = Json::object();
        for (auto n : ml::FEATURE_NAMES) f[std::string(n)] = ml::feature_value(feats, n);
        row["features"] = std::move(f);
        row["evidence"] = ml::feature_json(evidence);
        row["type"] = gt.joint_type;
        if (contact != contact_of.end()) {
          const std::string relation(relation_name(contact->second->relation));
          row["pair"] = relation;
          ++by_relation[relation];
        }
        if (gt.world_axis) {
          const auto c = model::canon_axis({(*gt.world_axis)[0], (*gt.world_axis)[1], (*gt.world_axis)[2]});
          row["axis_canonical"] = std::string(c.name);
          row["axis_deviation_deg"] = c.deviation_deg;
        } else {
          // Nulls are written rather than leaving the keys out, so a reader finds the axis fields
          // in every row. By contrast, "licence" and "pair" appear only on rows that have them.
          row["axis_canonical"] = Json();
          row["axis_deviation_deg"] = Json();
        }
        row["world_axis"] = axis_json(gt.world_axis);
        row["has_limits"] = gt.limits.has_value();
        row["limits"] = gt.limits ? Json::array({gt.limits->first, gt.limits->second}) : Json();
        sink(corpus::python_json(row) + "\n");
        // The test has to precede the increment, which creates the entry. `types` remembers the
        // order of first appearance for the histogram in the meta file.
        if (!by_type.count(gt.joint_type)) types.push_back(gt.joint_type);
        ++by_type[gt.joint_type];
        ++written;
      }
      if (written > 0) {
        ++robots;
        examples += written;
      }
      return written > 0;
    });
  });
  Json hist = Json::object();
  for (const auto& t : types) hist[t] = by_type[t];
  Json meta = Json::object();
  meta["feature_names"] = feature_names_json();
  meta["robots"] = robots;
  meta["robots_failed"] = stats.failed;
  meta["examples"] = examples;
  meta["by_type"] = std::move(hist);
  if (!by_relation.empty()) {
    Json pairs = Json::object();
    for (const auto& [relation, n] : by_relation) pairs[relation] = n;
    meta["by_pair"] = std::move(pairs);
  }
  return finish_meta(std::move(meta), stats, out_dir / "examples_meta.json");
}

// Links each centre to its kNeighbours nearest, adds joints those links missed, then attaches
// labels. Take centres at x = 0, 1 and 3, one neighbour each, and a joint with parent 2 and child
// 0. The neighbour step gives (0,1) and (1,2), the repeated (0,1) being dropped; the joint adds
// (0,2), which comes out as 2 to 0.
std::vector<CandidateEdge> candidate_edges(const std::vector<std::array<double, 3>>& centres,
                                           const std::vector<GraphJoint>& joints) {
  const auto n = static_cast<int>(centres.size());
  std::vector<std::pair<int, int>> order;
  std::set<std::pair<int, int>> seen;
  for (int i = 0; i < n; ++i) {
    std::vector<int> others;
    for (int j = 0; j < n; ++j)
      if (j != i) others.push_back(j);
    const auto dist = [&](int j) {
      const auto& a = centres[static_cast<std::size_t>(i)];
      const auto& b = centres[static_cast<std::size_t>(j)];
      return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
    };
    // The stable sort settles equal distances in favour of the lower index, which keeps the result
    // repeatable. The centres must be free of NaN, since a comparison on NaN distances gives no
    // valid ordering; build_graphs checks this before calling.
    std::stable_sort(others.begin(), others.end(), [&](int x, int y) { return dist(x) < dist(y); });
    for (std::size_t k = 0; k < others.size() && k < static_cast<std::size_t>(kNeighbours); ++k) {
      const auto key = std::minmax(i, others[k]);
      if (seen.insert(key).second) order.push_back(key);
    }
  }
  std::map<std::pair<int, int>, const GraphJoint*> joint_of;
  std::vector<std::pair<int, int>> joint_order;
  for (const GraphJoint& j : joints) {
    // Joints are looked up without direction, so a joint matches its neighbour link whichever end
    // is the parent. When two joints connect the same two parts, the later one supplies the labels
    // and the earlier one the position.
    const auto key = std::minmax(j.parent, j.child);
    if (!joint_of.count(key)) joint_order.push_back(key);
    joint_of[key] = &j;
  }
  for (const auto& key : joint_order)
    if (seen.insert(key).second) order.push_back(key);
  std::vector<CandidateEdge> out;
  out.reserve(order.size());
  for (const auto& key : order) {
    CandidateEdge e;
    if (const auto it = joint_of.find(key); it != joint_of.end()) {
      const GraphJoint& j = *it->second;
      // A joint edge runs from parent to child, whichever index is lower. A plain neighbour edge
      // runs from the lower index to the higher and keeps the defaults of CandidateEdge for its
      // labels.
      e = {j.parent, j.child, true, j.type, j.axis, j.articulated, j.actuated};
    } else {
      e.src = key.first;
      e.dst = key.second;
    }
    out.push_back(e);
  }
  return out;
}

Json build_graphs(const TrainingSetInputs& in, const fs::path& out_dir) {
  make_directories(out_dir);
  WalkStats stats;
  std::vector<std::string> robot_names, sources;
  // Graph g owns the rows from offset g up to, but not including, offset g + 1. The leading 0
  // gives one entry more than there are graphs: robots with 3 and 5 parts produce 0, 3, 8.
  std::vector<std::int64_t> node_offsets{0}, edge_offsets{0}, edges, edge_type;
  std::vector<float> node_points, node_feats, node_axis, edge_axis, edge_feats;
  std::vector<char> is_joint, edge_art, edge_act;
  std::int64_t n_joints = 0, half_overflow = 0;
  walk_robots(in, stats, [&](const LoadedRobot& robot) {
    const PartIndex parts(robot.sample.parts);
    std::vector<GraphJoint> joints;
    for (const auto& gt : robot.sample.gt_joints) {
      const int t = type_index(gt.joint_type);
      if (!parts.find(gt.parent) || !parts.find(gt.child) || t < 0) continue;
      const bool art = articulated_type(gt.joint_type);
      P3 axis{0.0, 0.0, 0.0};
      if (art && gt.world_axis) axis = {(*gt.world_axis)[0], (*gt.world_axis)[1], (*gt.world_axis)[2]};
      // Both ends are stored as node numbers from PartIndex. A joint counts as actuated only if it
      // is articulated and the ground truth says so; an unknown value becomes false.
      joints.push_back({parts.index.at(gt.parent), parts.index.at(gt.child), t, axis, art,
                        art && gt.actuated.value_or(false)});
    }
    if (joints.empty()) return false;
    const auto n = static_cast<int>(parts.names.size());
    // Node data is gathered in these per-robot buffers and joins the shared arrays only after the
    // checks below, so a refused robot leaves no partial rows behind.
    std::vector<float> clouds, feats, cand;
    std::vector<P3> centres;
    for (int i = 0; i < n; ++i) {
      const AssemblyPart& part = *parts.by_name.at(parts.names[static_cast<std::size_t>(i)]);
      const auto pts = ml::sample_points(mesh_of(part), kPointsPerNode, draw_seed(in.seed, robot.walk_index, i));
      // The centre is the mean of the sampled points, not of the vertices, so uneven vertex
      // density does not pull it. It is both the origin of the node's cloud and the position
      // candidate_edges measures from.
      P3 c{0.0, 0.0, 0.0};
      for (const auto& p : pts)
        for (int k = 0; k < 3; ++k) c[k] += p[k] / static_cast<double>(pts.size());
      const double r = half_diagonal(part);
      for (const auto& p : pts)
        for (int k = 0; k < 3; ++k) clouds.push_back(static_cast<float>((p[k] - c[k]) / r));
      centres.push_back(c);
      const auto pf = ml::part_features(part);
      for (auto name : ml::PART_FEATURE_NAMES) feats.push_back(static_cast<float>(ml::safe_value(ml::feature_value(pf, name))));
      for (float x : ml::candidate_axis(part)) cand.push_back(std::isfinite(x) ? x : 0.0F);
    }
    for (const auto& c : centres)
      if (!std::isfinite(c[0]) || !std::isfinite(c[1]) || !std::isfinite(c[2])) {
        ++stats.failed;
        return false;
      }
    if (!fits_half(clouds, 0)) {
      ++half_overflow;
      return false;
    }
    const std::vector<CandidateEdge> candidates = candidate_edges(centres, joints);
    for (const CandidateEdge& e : candidates) {
      // Indices are local to the robot, starting from 0; a reader must add the graph's node offset
      // to reach a row of the node arrays.
      edges.push_back(e.src);
      edges.push_back(e.dst);
      is_joint.push_back(e.is_joint ? 1 : 0);
      edge_type.push_back(e.type);
      for (int k = 0; k < 3; ++k) edge_axis.push_back(static_cast<float>(e.axis[static_cast<std::size_t>(k)]));
      edge_art.push_back(e.articulated ? 1 : 0);
      edge_act.push_back(e.actuated ? 1 : 0);
      const auto ef = ml::edge_features(*parts.by_name.at(parts.names[static_cast<std::size_t>(e.src)]),
                                        *parts.by_name.at(parts.names[static_cast<std::size_t>(e.dst)]));
      for (double x : ef) edge_feats.push_back(static_cast<float>(ml::safe_value(x)));
      n_joints += e.is_joint ? 1 : 0;
    }
    node_points.insert(node_points.end(), clouds.begin(), clouds.end());
    node_feats.insert(node_feats.end(), feats.begin(), feats.end());
    node_axis.insert(node_axis.end(), cand.begin(), cand.end());
    node_offsets.push_back(node_offsets.back() + n);
    edge_offsets.push_back(edge_offsets.back() + static_cast<std::int64_t>(candidates.size()));
    robot_names.push_back(robot.name);
    sources.push_back(robot.source);
    return true;
  });
  // Thrown before write_npz, so a build without graphs does not touch an existing graphs.npz.
  if (robot_names.empty()) throw TrainingSetError("no graphs extracted");
  const auto g = static_cast<std::int64_t>(robot_names.size());
  const std::int64_t nn = node_offsets.back(), ne = edge_offsets.back();
  std::vector<std::int64_t> ids(static_cast<std::size_t>(g));
  // Every graph gets its own number, equal to its position, so two robots with the same name
  // remain distinct.
  std::iota(ids.begin(), ids.end(), 0);
  NpzArrays arrays;
  arrays.emplace_back("format", NpyArray::of_strings({1}, {std::string(ml::kGraphSetFormat)}));
  arrays.emplace_back("robot", NpyArray::of_strings({g}, robot_names));
  arrays.emplace_back("source", NpyArray::of_strings({g}, sources));
  arrays.emplace_back("robot_id", NpyArray::of_int64s({g}, ids));
  arrays.emplace_back("node_offsets", NpyArray::of_int64s({g + 1}, node_offsets));
  arrays.emplace_back("edge_offsets", NpyArray::of_int64s({g + 1}, edge_offsets));
  arrays.emplace_back("node_points", NpyArray::of_float16({nn, kPointsPerNode, 3}, node_points));
  arrays.emplace_back("node_feats", NpyArray::of_floats({nn, static_cast<std::int64_t>(ml::PART_FEATURE_NAMES.size())}, node_feats));
  arrays.emplace_back("node_cand_axis", NpyArray::of_floats({nn, 3}, node_axis));
  arrays.emplace_back("edges", NpyArray::of_int64s({ne, 2}, edges));
  arrays.emplace_back("is_joint", NpyArray::of_bools({ne}, is_joint));
  arrays.emplace_back("edge_type", NpyArray::of_int64s({ne}, edge_type));
  arrays.emplace_back("edge_axis", NpyArray::of_floats({ne, 3}, edge_axis));
  arrays.emplace_back("edge_articulated", NpyArray::of_bools({ne}, edge_art));
  arrays.emplace_back("edge_actuated", NpyArray::of_bools({ne}, edge_act));
  arrays.emplace_back("edge_feats", NpyArray::of_floats({ne, static_cast<std::int64_t>(ml::EDGE_FEATURE_NAMES.size())}, edge_feats));
  write_npz(out_dir / "graphs.npz", arrays, true);
  Json meta = Json::object();
  meta["n_graphs"] = g;
  meta["n_candidates"] = ne;
  meta["n_joints"] = n_joints;
  meta["robots_failed"] = stats.failed;
  meta["points_per_node"] = kPointsPerNode;
  meta["float16_overflow_skipped"] = half_overflow;
  return finish_meta(std::move(meta), stats, out_dir / "graphs_meta.json");
}

Json build_pointclouds(const TrainingSetInputs& in, const fs::path& out_dir) {
  make_directories(out_dir);
  WalkStats stats;
  std::vector<float> points, feats, axes;
  std::vector<std::int64_t> types, rids;
  std::vector<char> art;
  std::int64_t rid = -1, half_overflow = 0;
  // Floats in one example: two parts, kPointsPerPart points each, and four values per point,
  // namely x, y, z and a flag that is 1 for the child.
  constexpr std::size_t kRow = 2 * kPointsPerPart * 4;
  walk_robots(in, stats, [&](const LoadedRobot& robot) {
    const PartIndex parts(robot.sample.parts);
    bool any = false;
    std::int64_t item = 0;
    // A development robot's touching pairs (contact_pairs.hpp), as for the
    // example rows, or the true joints.
    const bool contacts = robot.bodies && in.robot_pairs == TrainingSetInputs::Pairs::Contacts;
    std::vector<ContactPair> touching;
    if (contacts && !touching_pairs(robot, stats, touching)) return false;
    std::vector<const benchmark::GroundTruthJoint*> labels;
    std::vector<std::optional<Triple>> at;
    // `labels` and `at` run in parallel. An empty entry in `at` means that the contact point still
    // has to be worked out from the two meshes. The pointers refer into `touching` or the robot's
    // sample, so neither may change during the loop.
    for (const ContactPair& pair : touching) labels.push_back(&pair.label), at.emplace_back(pair.interface_xyz);
    if (!contacts)
      for (const auto& gt : robot.sample.gt_joints) labels.push_back(&gt), at.emplace_back();
    for (std::size_t k = 0; k < labels.size(); ++k) {
      const auto& gt = *labels[k];
      // One example uses the seeds item to item + 2: the first two for the contact search, the
      // last two for the parent and child clouds. Steps of three keep examples apart, so the first
      // uses 3 to 5 and the next 6 to 8.
      item += 3;
      const AssemblyPart* parent = parts.find(gt.parent);
      const AssemblyPart* child = parts.find(gt.child);
      const int t = type_index(gt.joint_type);
      if (!parent || !child || t < 0) continue;
      // Marks where this example begins, so an exception or a value too large for float16 can cut
      // the buffer back. Otherwise leftover points would shift all later examples against their
      // labels.
      const std::size_t start = points.size();
      try {
        const auto c = at[k] ? *at[k] : interface_point(*parent, *child, draw_seed(in.seed, robot.walk_index, item));
        // Both clouds are centred on the contact point and scaled by the child's size, which
        // preserves their relative position and scale.
        const double r = half_diagonal(*child);
        points.resize(start + kRow, 0.0F);
        int row = 0;
        for (const AssemblyPart* part : {parent, child}) {
          const auto pts = ml::sample_points(mesh_of(*part), kPointsPerPart, draw_seed(in.seed, robot.walk_index, item + 1 + row / kPointsPerPart));
          for (const auto& p : pts) {
            float* out = points.data() + start + static_cast<std::size_t>(row) * 4;
            for (int k = 0; k < 3; ++k) out[k] = static_cast<float>((p[k] - c[k]) / r);
            // The row test matters when a joint names the same part as parent and child: the
            // pointer comparison is then true in both passes, and only the second half may carry
            // the flag.
            out[3] = part == child && row >= kPointsPerPart ? 1.0F : 0.0F;
            ++row;
          }
        }
        const auto f = ml::joint_features(*parent, *child, c);
        // Dividing by the child's size can make a large parent overflow: a point 100 units from
        // the contact, with a child half-diagonal of 0.001, becomes 100000, above the limit of
        // 65504.
        if (!fits_half(points, start)) {
          points.resize(start);
          ++half_overflow;
          continue;
        }
        for (auto n : ml::FEATURE_NAMES) feats.push_back(static_cast<float>(ml::feature_value(f, n)));
      } catch (const std::exception&) {
        points.resize(start);
        continue;
      }
      // The number advances only at a robot's first kept example, so ids have no gaps and rid + 1
      // is the number of robots. Robots giving 2, 0 and 1 examples yield ids 0, 0, 1.
      if (!any) ++rid;
      any = true;
      types.push_back(t);
      const bool a = articulated_type(gt.joint_type);
      art.push_back(a ? 1 : 0);
      for (int k = 0; k < 3; ++k) axes.push_back(a && gt.world_axis ? static_cast<float>((*gt.world_axis)[k]) : 0.0F);
      rids.push_back(rid);
    }
    return any;
  });
  if (types.empty()) throw TrainingSetError("no point-cloud examples extracted");
  const auto n = static_cast<std::int64_t>(types.size());
  NpzArrays arrays;
  arrays.emplace_back("points", NpyArray::of_float16({n, 2 * kPointsPerPart, 4}, points));
  arrays.emplace_back("feats", NpyArray::of_floats({n, static_cast<std::int64_t>(ml::FEATURE_NAMES.size())}, feats));
  // One byte per class number is enough here because types outside TYPE_CLASSES, which would be
  // -1, were dropped in the loop.
  arrays.emplace_back("type", int_array({n}, types, 1));
  arrays.emplace_back("axis", NpyArray::of_floats({n, 3}, axes));
  arrays.emplace_back("articulated", NpyArray::of_bools({n}, art));
  arrays.emplace_back("robot_id", int_array({n}, rids, 4));
  arrays.emplace_back("feature_names", NpyArray::of_strings({static_cast<std::int64_t>(ml::FEATURE_NAMES.size())}, strings_of(ml::FEATURE_NAMES)));
  arrays.emplace_back("type_classes", NpyArray::of_strings({static_cast<std::int64_t>(ml::TYPE_CLASSES.size())}, strings_of(ml::TYPE_CLASSES)));
  write_npz(out_dir / "pointclouds.npz", arrays, true);
  Json hist = Json::object();
  // Lists every class, with 0 for those that did not occur, whereas the histogram of
  // build_examples names only the types it met.
  for (std::size_t c = 0; c < ml::TYPE_CLASSES.size(); ++c)
    hist[std::string(ml::TYPE_CLASSES[c])] = static_cast<std::int64_t>(std::count(types.begin(), types.end(), static_cast<std::int64_t>(c)));
  Json meta = Json::object();
  meta["n_examples"] = n;
  meta["n_robots"] = rid + 1;
  meta["points_per_part"] = kPointsPerPart;
  meta["robots_failed"] = stats.failed;
  meta["type_hist"] = std::move(hist);
  meta["float16_overflow_skipped"] = half_overflow;
  return finish_meta(std::move(meta), stats, out_dir / "pointclouds_meta.json");
}

// Returns 0 on success or after printing help, 2 for a usage error and 1 when the build throws,
// with the message on standard error. Of repeated options the last one counts, except --robots,
// which adds a folder each time.
int training_set_main(const std::string& program, const std::vector<std::string>& args) {
  TrainingSetInputs in;
  bool have_datasets = false;
  fs::path out = "out/corpus";
  const std::string usage =
      "usage: " + program +
      " --datasets DIR [--out DIR] [--synthetic DIR] [--robots DIR] [--half tune|check] [--pairs contacts|joints]"
      " [--seed N]";
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      std::cout << usage << "\n\n"
                << "  --datasets DIR   corpus root holding the robot sources (required)\n"
                << "  --out DIR        output folder (default: out/corpus)\n"
                << "  --synthetic DIR  a folder of synthetic robots, read as the source \"synthetic\"\n"
                << "  --robots DIR     a folder of development robots (mesh assembly, answer key, URDF); repeatable\n"
                << "  --half H         which of their halves: tune (default) or check (CHECK.txt; measuring only)\n"
                << "  --pairs P        the development robots' rows: every touching pair (contacts, default)\n"
                << "                   or only the true joints (joints)\n"
                << "  --seed N         sampling seed, a non-negative integer (default: 0)\n";
      return 0;
    }
    // Every option except help takes one value. Testing for a following argument here is what
    // makes the args[++i] below valid.
    if (i + 1 >= args.size() || (a != "--datasets" && a != "--out" && a != "--synthetic" && a != "--seed" &&
                                 a != "--robots" && a != "--half" && a != "--pairs")) {
      std::cerr << usage << "\n" << program << ": error: unrecognized or incomplete argument: " << a << "\n";
      return 2;
    }
    const std::string& v = args[++i];
    if (a == "--datasets") {
      in.datasets_root = v;
      have_datasets = true;
    } else if (a == "--out") {
      out = v;
    } else if (a == "--synthetic") {
      in.synthetic_dir = fs::path(v);
    } else if (a == "--robots") {
      in.robot_roots.emplace_back(v);
    } else if (a == "--half") {
      if (v != "tune" && v != "check") {
        std::cerr << usage << "\n" << program << ": error: --half takes tune or check\n";
        return 2;
      }
      in.robot_half = v == "check" ? Half::Check : Half::Tune;
    } else if (a == "--pairs") {
      if (v != "contacts" && v != "joints") {
        std::cerr << usage << "\n" << program << ": error: --pairs takes contacts or joints\n";
        return 2;
      }
      in.robot_pairs = v == "joints" ? TrainingSetInputs::Pairs::Joints : TrainingSetInputs::Pairs::Contacts;
    } else {
      try {
        in.seed = std::stoll(v);
      } catch (const std::exception&) {
        // A value that cannot be parsed is turned into a negative one, so the check below reports
        // both cases with the same message.
        in.seed = -1;
      }
      if (in.seed < 0) {
        std::cerr << usage << "\n" << program << ": error: --seed takes a non-negative integer\n";
        return 2;
      }
    }
  }
  // --datasets may be left out when at least one --robots folder is given; the walk then has no
  // corpus sources.
  if (!have_datasets && in.robot_roots.empty()) {
    std::cerr << usage << "\n" << program << ": error: the following arguments are required: --datasets\n";
    return 2;
  }
  try {
    // The program name selects the builder, and any name other than the two tested here builds the
    // point clouds.
    if (program == "kinemora-corpus-examples") {
      const Json m = build_examples(in, out);
      std::cout << "[OK] " << m["examples"].dump() << " examples from " << m["robots"].dump() << " robots ("
                << m["robots_failed"].dump() << " failed to load).\n     by type: " << corpus::python_display(m["by_type"]) << "\n";
    } else if (program == "kinemora-graphs") {
      const Json m = build_graphs(in, out);
      std::cout << "[OK] " << m["n_graphs"].dump() << " graphs, " << m["n_candidates"].dump() << " candidate edges ("
                << m["n_joints"].dump() << " joints) (" << m["robots_failed"].dump() << " failed).\n";
    } else {
      const Json m = build_pointclouds(in, out);
      std::cout << "[OK] " << m["n_examples"].dump() << " clouds from " << m["n_robots"].dump() << " robots ("
                << m["robots_failed"].dump() << " failed). type_hist=" << corpus::python_display(m["type_hist"]) << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << program << ": " << e.what() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace kinemora::trainsets
