// Joint recall and precision on real robots given as bare mesh assemblies.
//
// Usage: kinemora_bench_real_robots [--robots DIR] [--keep DIR] [ROBOT...]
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
// Scoring (benchmark/metrics.hpp, the same scorer as kinemora-benchmark):
// every true joint and every written joint is restated between bodies (a
// body is a set of links joined by fixed joints; an output link goes to the
// body holding most of its objects), axes and origins mapped back to the
// input frame (a written joint inside one body is left out), and
// score_robot compares them: structure recall and
// precision, type accuracy, rotary and prismatic recall, axis and hinge
// errors; the robots pool into one aggregate report.
// For every true joint the line says what the conversion made of the pair:
// "found" when a written joint of its family joins its two bodies with an
// axis within 5 degrees and, for the turning family, the true anchor within
// 1 cm of its axis line; otherwise one link, no direct joint, or the joint
// it wrote with its kind, source tag and confidence and, when movable, how
// far off its axis was. Written movable joints that found nothing are listed.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include <Eigen/Core>

#include "kinemora/benchmark/assembly_sample.hpp"
#include "kinemora/benchmark/metrics.hpp"
#include "kinemora/disjoint_set.hpp"
#include "kinemora/json.hpp"
#include "kinemora/orient/ground.hpp"
#include "kinemora/pipeline/convert.hpp"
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

constexpr double kAxisTolDeg = 5.0;
constexpr double kAnchorTol = 0.01;  // m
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

Fit fit(const OutJoint& o, const TrueJoint& t) {
  Fit f;
  const JointKind k = o.joint.kind;
  f.family = (turning(k) && turning(t.type)) || (k == JointKind::PRISMATIC && t.type == "prismatic");
  if (!o.joint.axis) return f;
  f.deg = angle_deg(o.axis, t.axis);
  f.off = turning(t.type) ? line_distance(t.anchor, o.origin, o.axis) : 0.0;
  f.ok = f.family && f.deg <= kAxisTolDeg && f.off <= kAnchorTol;
  return f;
}

using kinemora::benchmark::RobotScore;

RobotScore bench_robot(const fs::path& folder, const fs::path& work) {
  const std::string robot = folder.filename().string();
  fs::create_directories(work);
  const std::string text = kinemora::benchmark::unpack_xz(folder / "assembly.obj.xz");
  const fs::path obj = work / "assembly.obj";
  {
    std::ofstream out(obj, std::ios::binary);
    out << text;
  }
  const auto objects = obj_objects(text);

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
    OutJoint* hit = nullptr;
    for (OutJoint& o : out)
      if (!o.used && kinemora::is_movable(o.joint.kind) && joins(o, t) && fit(o, t).ok) {
        hit = &o;
        break;
      }
    if (hit != nullptr) {
      hit->used = true;
      const Fit f = fit(*hit, t);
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
        const Fit f = fit(o, t);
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
    if (!kinemora::is_movable(o.joint.kind) || o.used) continue;
    std::printf("   FALSE  %s -> %s %s (%s %.2f)\n", o.joint.parent.c_str(), o.joint.child.c_str(),
                std::string(to_string(o.joint.kind)).c_str(), o.joint.source.c_str(), o.joint.confidence);
  }

  // Both sides restated between bodies, named after each body's root link.
  const auto body_name = [&](const std::string& link) { return links[bodies.find(link_index(link))]; };
  std::vector<kinemora::benchmark::GroundTruthJoint> gt;
  for (const TrueJoint& t : truth)
    gt.push_back({body_name(t.parent), body_name(t.child), t.type, t.axis.normalized(), t.anchor, std::nullopt,
                  std::nullopt});
  const auto output_body = [&](const std::string& part) -> std::string {
    std::map<std::string, int> votes;
    for (const auto& obj : part_objects[part])
      if (const auto it = object_link.find(obj); it != object_link.end()) ++votes[body_name(it->second)];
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
  return kinemora::benchmark::score_robot(robot, "", static_cast<int>(oriented.size()), gt, predicted);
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
  const auto root = kinemora::bench::robots_root(robots, argv[0], KINEMORA_SOURCE_DIR);
  if (!root) return 2;
  const std::vector<fs::path> folders = kinemora::bench::robot_folders(*root, {"assembly.obj.xz", "joints.json"}, only);

  kinemora::testing::TempDir scratch;
  std::vector<std::pair<std::string, RobotScore>> rows;
  int failed = 0;
  for (const fs::path& f : folders) {
    const std::string name = f.filename().string();
    try {
      rows.emplace_back(name, bench_robot(f, (keep ? *keep : scratch.path()) / name));
    } catch (const std::exception& e) {
      std::printf("\n== %s: conversion failed: %s\n", name.c_str(), e.what());
      ++failed;
    }
  }
  kinemora::benchmark::Aggregate aggregate;
  std::printf("\n%-20s %6s %6s %7s %7s %6s %8s %8s\n", "robot", "joints", "matchd", "recall", "precis", "type",
              "rotary", "prism");
  for (const auto& [name, s] : rows) {
    aggregate.add(s);
    std::printf("%-20s %6d %6d %7.2f %7.2f %6.2f %5d/%-2d %5d/%-2d\n", name.c_str(), s.num_gt_joints,
                s.structure_matched, s.structure_recall(), s.structure_precision(), s.type_accuracy(),
                s.rotary_detected, s.rotary_gt, s.pris_detected, s.pris_gt);
  }
  std::printf("\n=== AGGREGATE ===\n");
  for (const auto& [key, value] : aggregate.report())
    std::printf("  %s: %s\n", key.c_str(), kinemora::benchmark::report_value_text(value).c_str());
  return failed == 0 ? 0 : 1;
}
