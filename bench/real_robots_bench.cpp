// Joint recall and precision on real robots given as bare mesh assemblies.
//
// Usage: kinemora_bench_real_robots [--robots DIR] [--keep DIR] [ROBOT...]
//
// Every robot is converted twice, with learned inference off
// (KINEMORA_USE_ML=0) and on (KINEMORA_USE_ML=1, with the models the default
// lookup finds, named in the heading), and a table is printed for each. It
// reports; it does not pass or fail on the figures.
// DIR holds one folder per robot with "assembly.obj.xz" (one OBJ object per
// visual mesh, rest pose, metres), "joints.json" (every movable joint: type,
// world axis, world anchor, parent and child link; "objects": object -> link)
// and "<robot>.urdf" (read for its fixed joints only: the body a joint moves
// is its child link and every link fixed to it). DIR defaults to
// $KINEMORA_ROBOTS_DIR, else ../shared/robots beside the repository. Naming
// robots runs only those; --keep writes each conversion under DIR/<robot>
// instead of a scratch folder that is removed.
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
// A true joint is found when an output joint of the same family (revolute and
// continuous are one family; prismatic) joins the links holding its two
// bodies (either way round), its axis is within 5 degrees of the true axis
// (either sign) and, for the turning family, the true anchor lies within
// 2 % of the assembly's diagonal of its axis line; each output joint finds
// at most one true joint. Recall = true joints found / true joints; precision
// = output movable joints that found a true joint / output movable joints.
// For every missed joint the line says what the conversion made of the pair:
// one link, no direct joint, or the joint it wrote with its kind, source tag
// and confidence and, when movable, how far off its axis was.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

#include "kinemora/benchmark/assembly_sample.hpp"
#include "kinemora/disjoint_set.hpp"
#include "kinemora/json.hpp"
#include "kinemora/ml/gnn_predictor.hpp"
#include "kinemora/ml/tier1_predictor.hpp"
#include "kinemora/orient/ground.hpp"
#include "kinemora/pipeline/convert.hpp"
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

constexpr double kAxisTolDeg = 5.0;
constexpr double kAnchorTolOfDiagonal = 0.02;
constexpr double kVertexQuantum = 1e-6;  // m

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

struct TrueJoint {
  std::string name, type, parent, child;
  Vec3 axis, anchor;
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

Fit fit(const OutJoint& o, const TrueJoint& t, double anchor_tol) {
  Fit f;
  const JointKind k = o.joint.kind;
  f.family = (turning(k) && turning(t.type)) || (k == JointKind::PRISMATIC && t.type == "prismatic");
  if (!o.joint.axis) return f;
  f.deg = angle_deg(o.axis, t.axis);
  f.off = turning(t.type) ? line_distance(t.anchor, o.origin, o.axis) : 0.0;
  f.ok = f.family && f.deg <= kAxisTolDeg && f.off <= anchor_tol;
  return f;
}

struct Tally {
  int truth = 0, found = 0, written = 0, right = 0;
};

std::string pct(int a, int b) {
  if (b == 0) return "  -  ";
  char s[32];
  std::snprintf(s, sizeof s, "%5.1f%%", 100.0 * a / b);
  return s;
}

Tally score_robot(const fs::path& folder, const fs::path& work) {
  const std::string robot = folder.filename().string();
  Tally tally;
  fs::create_directories(work);
  const std::string text = kinemora::benchmark::unpack_xz(folder / "assembly.obj.xz");
  const fs::path obj = work / "assembly.obj";
  {
    std::ofstream out(obj, std::ios::binary);
    out << text;
  }
  const auto objects = obj_objects(text);
  Vec3 lo = Vec3::Constant(std::numeric_limits<double>::infinity()), hi = -lo;
  for (const auto& [name, verts] : objects)
    for (const Vec3& p : verts) lo = lo.cwiseMin(p), hi = hi.cwiseMax(p);
  const double anchor_tol = lo.allFinite() ? kAnchorTolOfDiagonal * (hi - lo).norm() : 0.0;

  std::ifstream key_in(folder / "joints.json");
  const Json key = Json::parse(key_in);
  std::map<std::string, std::string> object_link;
  for (auto it = key.at("objects").begin(); it != key.at("objects").end(); ++it)
    object_link[it.key()] = it.value().get<std::string>();

  // Bodies: links joined by fixed joints.
  std::vector<std::string> links;
  const auto link_index = [&](const std::string& l) {
    const auto it = std::find(links.begin(), links.end(), l);
    if (it != links.end()) return static_cast<std::size_t>(it - links.begin());
    links.push_back(l);
    return links.size() - 1;
  };
  const auto fixed = fixed_joints(folder / (robot + ".urdf"));
  for (const auto& [p, c] : fixed) link_index(p), link_index(c);
  for (const auto& [o, l] : object_link) link_index(l);
  for (const auto& j : key.at("joints")) link_index(j.at("parent")), link_index(j.at("child"));
  kinemora::DisjointSet bodies(links.size());
  for (const auto& [p, c] : fixed) bodies.unite(link_index(p), link_index(c));
  const auto body_objects = [&](const std::string& link) {
    std::set<std::string> out;
    const std::size_t b = bodies.find(link_index(link));
    for (const auto& [o, l] : object_link)
      if (bodies.find(link_index(l)) == b) out.insert(o);
    return out;
  };
  std::vector<TrueJoint> truth;
  for (const auto& j : key.at("joints")) {
    TrueJoint t;
    t.name = j.at("name");
    t.type = j.at("type");
    t.parent = j.at("parent");
    t.child = j.at("child");
    for (int i = 0; i < 3; ++i) t.axis[i] = j.at("axis")[i], t.anchor[i] = j.at("anchor")[i];
    t.parent_objects = body_objects(t.parent);
    t.child_objects = body_objects(t.child);
    truth.push_back(std::move(t));
  }

  // Convert, seeing the parts as they leave orientation.
  kinemora::pipeline::Services services = kinemora::pipeline::default_services();
  services.record_upload = nullptr;
  std::vector<AssemblyPart> oriented;
  const auto orient = services.orient_assembly;
  services.orient_assembly = [&](kinemora::pipeline::Parts& parts, kinemora::pipeline::Joints& joints) {
    std::optional<Eigen::Matrix3d> r;
    if (orient) r = orient(parts, joints);
    oriented = parts;
    return r;
  };
  kinemora::pipeline::PipelineOptions options;
  options.collect_uploads = false;
  const auto result = kinemora::pipeline::convert(obj, work / "out", options, services);

  Mat3 rot = Mat3::Identity();
  const kinemora::Json* turn = result.report("orient");
  if (turn && turn->contains("matrix"))
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) rot(i, k) = (*turn)["matrix"][i][k].get<double>();
  Vec3 shift = Vec3::Zero();
  {
    std::vector<JointPrediction> none;
    auto copy = oriented;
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

  std::vector<OutJoint> out;
  for (const JointPrediction& j : result.joints) {
    OutJoint o;
    o.joint = j;
    o.origin = to_input(Vec3(j.origin_xyz[0], j.origin_xyz[1], j.origin_xyz[2]));
    if (j.axis) o.axis = rot.transpose() * Vec3((*j.axis)[0], (*j.axis)[1], (*j.axis)[2]);
    o.parent_objects = part_objects[j.parent];
    o.child_objects = part_objects[j.child];
    out.push_back(std::move(o));
  }

  std::printf("\n== %s: %zu objects, %d links, %zu joints written", robot.c_str(), objects.size(), result.num_links,
              result.joints.size());
  if (turn) std::printf(", turned: %s", (*turn)["summary"].get<std::string>().c_str());
  std::printf("\n");
  if (!lost.empty()) {
    std::printf("   objects in no output link:");
    for (const auto& l : lost) std::printf(" %s", l.c_str());
    std::printf("\n");
  }

  for (const TrueJoint& t : truth) {
    ++tally.truth;
    OutJoint* hit = nullptr;
    for (OutJoint& o : out)
      if (!o.used && kinemora::is_movable(o.joint.kind) && joins(o, t) && fit(o, t, anchor_tol).ok) {
        hit = &o;
        break;
      }
    if (hit != nullptr) {
      hit->used = true;
      ++tally.found;
      const Fit f = fit(*hit, t, anchor_tol);
      std::printf("   found  %-28s %s %.1f deg %.1f mm (%s %.2f)\n", t.name.c_str(),
                  std::string(to_string(hit->joint.kind)).c_str(), f.deg, f.off * 1000.0, hit->joint.source.c_str(),
                  hit->joint.confidence);
      continue;
    }
    // What became of the pair.
    std::string why;
    std::set<std::string> parent_links, child_links;
    for (const auto& [part, objs] : part_objects) {
      if (meets(objs, t.parent_objects)) parent_links.insert(part);
      if (meets(objs, t.child_objects)) child_links.insert(part);
    }
    if (meets(parent_links, child_links)) why = "one link (merged)";
    for (const OutJoint& o : out) {
      if (!joins(o, t)) continue;
      char s[256];
      const std::string kind(to_string(o.joint.kind));
      if (kinemora::is_movable(o.joint.kind)) {
        const Fit f = fit(o, t, anchor_tol);
        std::snprintf(s, sizeof s, "%s%s %.1f deg %.1f mm (%s %.2f)", kind.c_str(), f.family ? "" : " (wrong family)",
                      f.deg, f.off * 1000.0, o.joint.source.c_str(), o.joint.confidence);
      } else {
        std::snprintf(s, sizeof s, "fixed (%s %.2f)", o.joint.source.c_str(), o.joint.confidence);
      }
      why = s;
      break;
    }
    if (why.empty()) why = child_links.empty() ? "child in no output link" : "no direct joint";
    std::printf("   MISSED %-28s %s\n", t.name.c_str(), why.c_str());
  }
  for (const OutJoint& o : out) {
    if (!kinemora::is_movable(o.joint.kind)) continue;
    ++tally.written;
    if (o.used) {
      ++tally.right;
      continue;
    }
    std::printf("   FALSE  %s -> %s %s (%s %.2f)\n", o.joint.parent.c_str(), o.joint.child.c_str(),
                std::string(to_string(o.joint.kind)).c_str(), o.joint.source.c_str(), o.joint.confidence);
  }
  return tally;
}

}  // namespace

int main(int argc, char** argv) {
  fs::path robots;
  std::optional<fs::path> keep;
  std::vector<std::string> only;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if ((a == "--robots" || a == "--keep") && i + 1 < argc) {
      (a == "--robots" ? robots : keep.emplace()) = argv[++i];
    } else if (a == "--help" || a == "-h") {
      std::cout << "usage: " << argv[0] << " [--robots DIR] [--keep DIR] [ROBOT...]\n";
      return 0;
    } else if (!a.empty() && a[0] == '-') {
      std::cerr << "usage: " << argv[0] << " [--robots DIR] [--keep DIR] [ROBOT...]\n"
                << argv[0] << ": error: unrecognized argument: " << a << "\n";
      return 2;
    } else {
      only.push_back(a);
    }
  }
  if (robots.empty()) {
    const char* env = std::getenv("KINEMORA_ROBOTS_DIR");
    robots = env != nullptr && *env != '\0' ? fs::path(env) : fs::path(KINEMORA_SOURCE_DIR) / ".." / "shared" / "robots";
  }
  if (!fs::is_directory(robots)) {
    std::cerr << argv[0] << ": error: no robots folder at " << robots.string()
              << " (give --robots DIR or set KINEMORA_ROBOTS_DIR)\n";
    return 2;
  }
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(robots))
    if (e.is_directory() && fs::exists(e.path() / "assembly.obj.xz") && fs::exists(e.path() / "joints.json") &&
        (only.empty() || std::find(only.begin(), only.end(), e.path().filename().string()) != only.end()))
      folders.push_back(e.path());
  std::sort(folders.begin(), folders.end());

  kinemora::testing::TempDir scratch;
  int failed = 0;
  std::vector<std::pair<std::string, std::vector<std::pair<std::string, Tally>>>> passes;
  for (const std::string ml : {"0", "1"}) {
    ::setenv("KINEMORA_USE_ML", ml.c_str(), 1);
    std::string heading = "KINEMORA_USE_ML=" + ml;
    if (ml == "1") {
      const bool gnn = kinemora::ml::gnn_available();
      const bool tier1 = kinemora::ml::models_available();
      heading += std::string(" (models found: ") + (gnn ? "graph network" : "") + (gnn && tier1 ? ", " : "") +
                 (tier1 ? "tier-1" : "") + (!gnn && !tier1 ? "none" : "") + ")";
    }
    std::printf("\n==== %s\n", heading.c_str());
    std::vector<std::pair<std::string, Tally>> rows;
    for (const fs::path& f : folders) {
      const std::string name = f.filename().string();
      try {
        rows.emplace_back(name, score_robot(f, (keep ? *keep : scratch.path()) / ("ml" + ml) / name));
      } catch (const std::exception& e) {
        std::printf("\n== %s: conversion failed: %s\n", name.c_str(), e.what());
        ++failed;
      }
    }
    passes.emplace_back(heading, std::move(rows));
  }
  for (const auto& [heading, rows] : passes) {
    std::printf("\n%s\n", heading.c_str());
    Tally total;
    std::printf("\n%-20s %6s %6s %8s %8s %6s %10s\n", "robot", "joints", "found", "recall", "written", "right",
                "precision");
    for (const auto& [name, t] : rows) {
      std::printf("%-20s %6d %6d %8s %8d %6d %10s\n", name.c_str(), t.truth, t.found, pct(t.found, t.truth).c_str(),
                  t.written, t.right, pct(t.right, t.written).c_str());
      total.truth += t.truth, total.found += t.found, total.written += t.written, total.right += t.right;
    }
    std::printf("%-20s %6d %6d %8s %8d %6d %10s\n", "total", total.truth, total.found,
                pct(total.found, total.truth).c_str(), total.written, total.right,
                pct(total.right, total.written).c_str());
  }
  return failed == 0 ? 0 : 1;
}
