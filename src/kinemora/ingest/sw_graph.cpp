/*
 * Turns a built URDF package into parts, joints and port frames, placed in world coordinates at
 * the zero pose. load_sw_package finds the URDF, derives the package root from its location,
 * parses it and computes the link poses. Links are handled before joints and ports, since those
 * are kept only where the links they need gave parts. Raw names serve as keys throughout, while
 * cleaned names go into the result. An unusable mesh costs a warning and a tally, whereas a path
 * outside the package, clashing names or conflicting joints end the load with SwGraphIngestError.
 */
#include "kinemora/ingest/sw_graph.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>

#include "kinemora/engine/errors.hpp"
#include "kinemora/engine/urdf_lenient.hpp"
#include "kinemora/escape.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/geometry/transform.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/naming.hpp"
#include "kinemora/ingest/three_dxml.hpp"
#include "kinemora/safe_path.hpp"

namespace kinemora::ingest {
namespace fs = std::filesystem;
namespace {

// Half-widths of the symmetric ranges that is_placeholder_limits treats as no stated limit, in
// radians for turning joints and metres for sliding ones, and the tolerance for matching them.
constexpr double kPlaceholderRevolute = 3.141592;
constexpr double kPlaceholderPrismatic = 0.05;
constexpr double kPlaceholderTol = 0.001;

// A type outside these four gives nothing, which load_sw_package turns into FIXED; a "planar"
// joint, for example, is kept as a fixed one.
std::optional<JointKind> kind_of(const std::string& type) {
  if (type == "revolute") return JointKind::REVOLUTE;
  if (type == "continuous") return JointKind::CONTINUOUS;
  if (type == "prismatic") return JointKind::PRISMATIC;
  if (type == "fixed") return JointKind::FIXED;
  return std::nullopt;
}


// Why links gave no part, each reason once with its count and its first
// case, in the order met: the refusal of a package without parts says them.
class Skips {
 public:
  // Entries are matched by the exact reason text, so a reason must not contain link or file names,
  // or each case would get a line of its own. Such details belong in `first`, which is ignored
  // once the reason is known.
  void add(const std::string& reason, const std::string& first) {
    const auto it = std::find_if(tally_.begin(), tally_.end(), [&](const Tally& t) { return t.reason == reason; });
    if (it != tally_.end()) {
      ++it->count;
    } else {
      tally_.push_back({reason, first, 1});
    }
  }
  // ":" then one indented line per reason ("<count> <reason> (first: ...)"), or nothing.
  std::string lines() const {
    std::string out;
    for (const Tally& t : tally_)
      out += "\n  " + std::to_string(t.count) + " " + t.reason + (t.first.empty() ? "" : " (first: " + t.first + ")");
    return out.empty() ? out : ":" + out;
  }

 private:
  struct Tally {
    std::string reason, first;
    std::size_t count;
  };
  std::vector<Tally> tally_;
};

// One link mesh in metres, or absent (with a warning and a tally in `skips`)
// when the file cannot be used. Throws SwGraphIngestError when the name would
// leave the package.
std::optional<geometry::TriMesh> load_link_mesh(const fs::path& root, const fs::path& urdf_dir_in_root,
                                                const std::string& filename, const std::string& link,
                                                std::vector<std::string>& warnings, Skips& skips) {
  const std::string where = "link '" + link + "' mesh '" + filename + "'";
  const fs::path name(filename);
  // A ROS package URI (the form URDF exporters write) names a file from the
  // top of its package, which is this package whatever name it was given.
  const std::string scheme = "package://";
  fs::path relative;
  if (filename.rfind(scheme, 0) == 0) {
    const auto slash = filename.find('/', scheme.size());
    relative = fs::path(slash == std::string::npos ? std::string() : filename.substr(slash + 1)).lexically_normal();
  } else {
    // A plain name is relative to the URDF's folder: from "urdf", "../meshes/a.stl" normalizes to
    // "meshes/a.stl", which is inside the package although it starts with "..".
    relative = (urdf_dir_in_root / name).lexically_normal();
  }
  std::string rel = relative.generic_string();
  // Works on the text alone, after normalizing, so a leading ".." that is left really climbs above
  // the root. The absolute test looks at the original name because joining an absolute path to a
  // folder discards the folder.
  if (name.is_absolute() || rel == ".." || rel.rfind("../", 0) == 0)
    throw SwGraphIngestError(where + " must be relative and stay inside the package " + root.string());
  std::string bytes;
  try {
    bytes = read_file_under(root, rel, kMaxPackageFileBytes);
  } catch (const UnsafePathError& e) {
    // This handler stands before the general one so that a path leading outside ends the load,
    // while an ordinary read failure only drops the mesh.
    throw SwGraphIngestError(where + " leads outside the package " + root.string() + " (" + e.what() + ")");
  } catch (const std::exception& e) {
    warnings.push_back("[WARNING] " + where + " skipped: " + e.what());
    skips.add("mesh file(s) missing, unreadable or over the size limit", where + ": " + e.what());
    return std::nullopt;
  }
  const std::string suffix = lower_suffix(name);
  std::optional<geometry::TriMesh> mesh;
  try {
    if (suffix == ".3dxml") {
      ThreeDxmlMesh read = read_3dxml(bytes, name.filename().string());
      warnings.insert(warnings.end(), read.warnings.begin(), read.warnings.end());
      // The result may hold no mesh at all; that case is caught by the triangle test further down,
      // together with empty meshes.
      mesh = std::move(read.mesh);
      if (mesh) mesh->vertices *= 0.001;  // SolidWorks 3DXML meshes are in millimetres
    } else {
      mesh = read_combined_mesh_bytes(bytes, name.filename());
    }
  } catch (const std::exception& e) {
    warnings.push_back("[WARNING] " + where + " skipped: " + e.what());
    skips.add("mesh file(s) that do not read as a mesh", where + ": " + e.what());
    return std::nullopt;
  }
  if (!mesh || mesh->num_vertices() == 0 || mesh->num_faces() == 0) {
    warnings.push_back("[WARNING] " + where + " skipped: no triangles");
    skips.add("mesh file(s) with no triangles", where);
    return std::nullopt;
  }
  return mesh;
}

Vertices placed(const Vertices& v, const Eigen::Isometry3d& t) { return geometry::transform_points(v, t); }

}  // namespace

// Accepts the URDF itself or a package folder, whose "urdf" subfolder is preferred when there is
// one. Filesystem errors in the tests count as not found and end in the throw below.
fs::path resolve_urdf_path(const fs::path& p) {
  std::error_code ec;
  if (fs::is_regular_file(p, ec) && lower_suffix(p) == ".urdf") return p;
  if (fs::is_directory(p, ec)) {
    const fs::path dir = fs::is_directory(p / "urdf", ec) ? p / "urdf" : p;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string n = e.path().filename().string();
      // The length test must come before the comparison, since size() - 5 would wrap around for a
      // shorter name.
      if (n.empty() || n[0] == '.' || n.size() <= 5 || n.compare(n.size() - 5, 5, ".urdf") != 0) continue;
      names.push_back(n);
    }
    // Directory order is unspecified, so the smallest name is taken to give the same choice on
    // every run: "a.urdf" wins over "b.urdf".
    if (!names.empty()) return dir / *std::min_element(names.begin(), names.end());
  }
  throw SwGraphIngestError("no built URDF found under '" + p.string() +
                           "' \u2014 run pelomark's build() (or `export`) first");
}

// Both "/x/arm/urdf/arm.urdf" and "/x/arm/arm.urdf" give "/x/arm". The path is made absolute first
// so that a bare file name still has a parent folder.
fs::path package_root_of(const fs::path& urdf_path) {
  const fs::path dir = fs::absolute(urdf_path).parent_path();
  return dir.filename() == "urdf" ? dir.parent_path() : dir;
}

// Both ends must match within the tolerance. A revolute range of -3.1416 to 3.1416 is off by
// 0.000008 and counts as a placeholder; -3.14 to 3.14 is off by about 0.0016 and is a real limit.
bool is_placeholder_limits(JointKind kind, double lower, double upper) {
  double half;
  if (kind == JointKind::REVOLUTE || kind == JointKind::CONTINUOUS) half = kPlaceholderRevolute;
  else if (kind == JointKind::PRISMATIC) half = kPlaceholderPrismatic;
  else return false;
  return std::abs(lower + half) < kPlaceholderTol && std::abs(upper - half) < kPlaceholderTol;
}

// Checks all link names, builds the parts, then the joints, then the ports. Later stages look
// links up in `index_of`, so the link loop must be finished before them.
SwPackage load_sw_package(const fs::path& package_or_urdf) {
  const fs::path urdf_path = resolve_urdf_path(package_or_urdf);
  const fs::path root = package_root_of(urdf_path);
  // Either "urdf" or ".", the prefix that load_link_mesh puts before plain mesh names.
  const fs::path urdf_dir_in_root = fs::absolute(urdf_path).parent_path().lexically_relative(root);
  engine::LooseUrdf urdf;
  try {
    urdf = engine::parse_urdf_loosely(read_text_file(urdf_path));
  } catch (const std::exception& e) {
    throw SwGraphIngestError("failed to parse pelomark URDF '" + urdf_path.string() + "': " + e.what());
  }
  // Keyed by raw link name; a link with no way up to a root has no entry.
  const auto world = engine::zero_pose_link_transforms(urdf);
  SwPackage out;
  // The pointers refer to elements of urdf.joints, so that list must stay unchanged while the maps
  // are in use. When two joints share a child or a name, the later one replaces the earlier.
  std::map<std::string, const engine::LooseJoint*> child_to_joint, joint_by_name;
  for (const auto& j : urdf.joints) {
    child_to_joint[j.child] = &j;
    joint_by_name[j.name] = &j;
  }
  // Maps a raw link name to its position in out.parts; a link that gave no part has no entry, and
  // that absence filters joints and ports below.
  std::map<std::string, int> index_of;
  // Links without a visual, with their world poses. Whether one becomes a port depends on its
  // parent having a part, which is known only after the link loop.
  std::vector<std::pair<std::string, Eigen::Isometry3d>> port_candidates;
  // Every name is written as clean_declared_name makes it, checked before any
  // mesh is read; two link names that become one are refused.
  std::map<std::string, std::string> declared_as;
  for (const auto& link : urdf.links) {
    const std::string name = clean_declared_name(link.name);
    if (name.size() > kMaxDeclaredNameBytes)
      throw SwGraphIngestError("link " + quote_for_message(name, 60) + " of '" + urdf_path.string() +
                               "' has a name of " + std::to_string(name.size()) + " bytes; a link name may hold at most " +
                               std::to_string(kMaxDeclaredNameBytes) + " bytes");
    // emplace keeps the earlier entry, so on a clash `taken` still holds the raw name that came
    // first and the message can quote both.
    const auto [taken, fresh] = declared_as.emplace(name, link.name);
    if (!fresh && taken->second != link.name)
      throw SwGraphIngestError("links " + quote_for_message(taken->second, 60) + " and " +
                               quote_for_message(link.name, 60) + " of '" + urdf_path.string() + "' are the same name '" +
                               name + "' once their control characters are replaced");
    if (fresh && name != link.name)
      out.warnings.push_back("[WARNING] link name " + quote_for_message(link.name, 60) +
                             " holds characters a URDF cannot hold; written as '" + name + "'.");
  }

  Skips skips;  // why links gave no part
  for (const auto& link : urdf.links) {
    const auto w = world.find(link.name);
    if (w == world.end()) {
      out.warnings.push_back("[WARNING] link '" + link.name + "' is not reached from a root link; skipped.");
      // Links a joint cycle leaves without a root are no missing geometry:
      // the refusal says what to fix.
      if (!link.visuals.empty())
        skips.add("link(s) with meshes are reached from no root link (a link no joint names as its child); do its "
                  "joints form a cycle?",
                  "");
      continue;
    }
    if (link.visuals.empty()) {
      port_candidates.emplace_back(link.name, w->second);
      skips.add("link(s) without a visual (frames, not parts)", "'" + link.name + "'");
      continue;
    }
    std::vector<geometry::TriMesh> pieces;
    bool shapes_only = true;  // every visual a box, cylinder or sphere
    for (const auto& visual : link.visuals) {
      if (!visual.mesh_filename) {
        out.warnings.push_back("[WARNING] a visual of link '" + link.name + "' is not a mesh; skipped.");
        continue;
      }
      shapes_only = false;
      auto mesh = load_link_mesh(root, urdf_dir_in_root, *visual.mesh_filename, link.name, out.warnings, skips);
      if (!mesh) continue;
      // The order is scale, then the visual's origin, then the link's world pose after merging. A
      // vertex at x = 2 with scale 0.5, origin x = 1 and link x = 10 goes to 1, then 2, then 12.
      Vertices v = mesh->vertices;
      if (visual.mesh_scale)
        for (int k = 0; k < 3; ++k) v.col(k) *= (*visual.mesh_scale)[static_cast<std::size_t>(k)];
      if (visual.origin) v = placed(v, *visual.origin);
      Faces f = mesh->faces;
      // A mirroring scale would turn the surface inside out.
      if (visual.mesh_scale && (*visual.mesh_scale)[0] * (*visual.mesh_scale)[1] * (*visual.mesh_scale)[2] < 0)
        f.col(1).swap(f.col(2));
      pieces.push_back({std::move(v), std::move(f)});
    }
    if (pieces.empty()) {
      out.warnings.push_back("[WARNING] link '" + link.name + "' has no loadable mesh; dropped.");
      // When a mesh was named, load_link_mesh has already tallied why it failed; only links with
      // nothing but shapes still need a reason here.
      if (shapes_only)
        skips.add("link(s) with only box, cylinder or sphere visuals (a part needs a mesh)", "'" + link.name + "'");
      continue;
    }
    // Points into `pieces`, which must not grow from here until the meshes are joined.
    std::vector<const geometry::TriMesh*> parts_of_link;
    for (const auto& p : pieces) parts_of_link.push_back(&p);
    geometry::TriMesh merged = geometry::concatenate_meshes(parts_of_link);
    merged.vertices = placed(merged.vertices, w->second);
    AssemblyPart part;
    part.mesh.name = clean_declared_name(link.name);
    part.mesh.vertices = std::move(merged.vertices);
    part.mesh.faces = std::move(merged.faces);
    part.mesh.is_watertight = geometry::is_watertight(geometry::TriMesh{part.mesh.vertices, part.mesh.faces});
    // The exporter states each link's mass from the CAD material: that is the
    // robot's weight, where a volume at a default density is only a guess.
    if (link.mass && std::isfinite(*link.mass) && *link.mass > 0.0) part.mesh.mass = link.mass;
    // Recorded before the push, while the current size is still the index this part will get.
    index_of[link.name] = static_cast<int>(out.parts.size());
    out.parts.push_back(std::move(part));
  }
  // Reaching here without parts means the tallies explain why, unless there were no links to
  // tally.
  if (out.parts.empty())
    throw SwGraphIngestError("'" + urdf_path.string() + "' yielded no parts with geometry" +
                             (urdf.links.empty() ? std::string(": the URDF declares no link") : skips.lines()));

  std::map<std::pair<int, int>, std::size_t> joint_of_pair;  // (parent, child) -> its joint
  // Grows together with out.joints, so the same index serves both; it counts repeats beyond the
  // first writing.
  std::vector<std::size_t> merged;  // per joint: the URDF joints merged into it
  for (const auto& j : urdf.joints) {
    // Both ends must have given a part; the index_of.at calls below rely on this.
    if (!index_of.count(j.parent) || !index_of.count(j.child)) continue;
    JointPrediction p;
    p.parent = clean_declared_name(j.parent);
    p.child = clean_declared_name(j.child);
    p.kind = kind_of(j.type).value_or(JointKind::FIXED);
    const auto w = world.find(j.child);
    const Eigen::Isometry3d child_t = w == world.end() ? Eigen::Isometry3d::Identity() : w->second;
    // In URDF a joint's frame is the child link's frame at the zero pose, so the child's
    // translation is the joint's origin in the world.
    const Eigen::Vector3d origin = child_t.translation();
    p.origin_xyz = Triple{origin.x(), origin.y(), origin.z()};
    if (p.kind != JointKind::FIXED && j.axis) {
      // The axis is stated in the joint's frame; it is a direction, so only the rotation applies
      // to it.
      const Eigen::Vector3d a = child_t.linear() * *j.axis;
      // An axis of almost no length cannot be normalized and leaves the prediction's default in
      // place.
      if (a.norm() > 1e-9) {
        const Eigen::Vector3d u = a / a.norm();
        p.axis = Triple{u.x(), u.y(), u.z()};
      }
    }
    // A prismatic range of -0.05 to 0.05 is dropped as a placeholder, while 0 to 0.05 is carried.
    // With only one bound stated, no limits are set.
    if (j.lower && j.upper && !is_placeholder_limits(p.kind, *j.lower, *j.upper))
      p.limits = std::pair{*j.lower, *j.upper};
    // The bounds the exporter writes beside the travel are the drive's, as
    // the CAD states them: a finite positive value is carried, anything else
    // leaves the robot model's default.
    const auto bound = [](const std::optional<double>& v) -> std::optional<double> {
      return v && std::isfinite(*v) && *v > 0.0 ? v : std::nullopt;
    };
    if (p.kind != JointKind::FIXED) {
      p.stated_effort = bound(j.effort);
      p.stated_velocity = bound(j.velocity);
    }
    if (j.mimic) {
      // URDF names the driving joint, but the prediction refers to it by that joint's child link.
      // An unknown joint name leaves no mimic, and a missing multiplier counts as 1.
      if (const auto f = joint_by_name.find(j.mimic->joint); f != joint_by_name.end()) {
        p.mimic = std::pair{clean_declared_name(f->second->child), j.mimic->multiplier.value_or(1.0)};
        if (j.mimic->offset && std::isfinite(*j.mimic->offset) && *j.mimic->offset != 0.0)
          p.mimic_offset = j.mimic->offset;
      }
    }
    p.confidence = 1.0;
    // Keeps the type as written, so a joint reduced to FIXED still shows what the URDF called it.
    p.source = "sw:mate-" + j.type;
    out.parts[static_cast<std::size_t>(index_of.at(j.child))].parent_index = index_of.at(j.parent);
    // The same joint written again is merged into the first; the same pair
    // written with other values is refused (one URDF joint cannot hold both).
    const auto [seen, first] = joint_of_pair.try_emplace({index_of.at(j.parent), index_of.at(j.child)}, out.joints.size());
    if (!first) {
      // The whole prediction is compared, so it must be completely filled in before this point.
      if (!(out.joints[seen->second] == p))
        throw SwGraphIngestError("'" + urdf_path.string() + "' joins links '" + p.parent + "' and '" + p.child +
                                 "' by more than one joint with different values");
      ++merged[seen->second];
      continue;
    }
    out.joints.push_back(std::move(p));
    merged.push_back(0);
  }
  // Reported after the loop so that each joint gets one warning with its final count; two repeats
  // are written as "3 times".
  for (std::size_t i = 0; i < out.joints.size(); ++i) {
    if (merged[i] > 0)
      out.warnings.push_back("[WARNING] joint " + out.joints[i].parent + "->" + out.joints[i].child + " is written " +
                             std::to_string(merged[i] + 1) + " times; merged into one.");
  }

  for (const auto& [name, t] : port_candidates) {
    const auto j = child_to_joint.find(name);
    // A frame with no joint above it, or whose parent gave no part, is left out.
    if (j == child_to_joint.end() || !index_of.count(j->second->parent)) continue;
    PortFrame port;
    port.name = clean_declared_name(name);
    port.parent = clean_declared_name(j->second->parent);
    // The pose is the frame's own in the world, not relative to the parent part.
    const Eigen::Vector3d xyz = t.translation();
    port.xyz = Triple{xyz.x(), xyz.y(), xyz.z()};
    port.rpy = geometry::matrix_to_rpy(t.linear());
    out.ports.push_back(std::move(port));
  }
  return out;
}

}  // namespace kinemora::ingest
