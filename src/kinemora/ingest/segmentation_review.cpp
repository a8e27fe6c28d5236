/*
 * Turns a list of parts into a JSON proposal, and turns a segmentation plan back into merged,
 * scaled and turned parts. propose_segmentation summarises each part, can write preview meshes,
 * and suggests a unit scale and, when all parts form one connected shell, cut planes. A plan then
 * comes from from_json or identity, and apply_segmentation_plan merges the parts of each group
 * before it scales and turns the results. A part is known only by its position in the list, so
 * proposal and plan must be used with the same parts in the same order. Nothing is kept between
 * calls.
 */
#include "kinemora/ingest/segmentation_review.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <set>
#include <stdexcept>

#include <Eigen/Geometry>

#include "kinemora/fs.hpp"
#include "kinemora/geometry/measure.hpp"
#include "kinemora/geometry/stl.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/ingest/cut_proposals.hpp"
#include "kinemora/ingest/naming.hpp"
#include "kinemora/ingest/normalize.hpp"
#include "kinemora/json.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/number_lists.hpp"
#include "kinemora/unique_names.hpp"

namespace kinemora::ingest {
namespace {

Json rounded(const geometry::Vec3& v) {
  return Json::array({round_half_even(v.x(), 6), round_half_even(v.y(), 6), round_half_even(v.z(), 6)});
}

std::string preview_name(std::int64_t index) { return "part_" + std::to_string(index) + ".stl"; }

// Called both when a plan is read from JSON and when it is applied, because a plan built in code
// never passes through scale_from_json.
void check_scale(double scale) {
  if (!std::isfinite(scale) || !(scale > 0.0))
    throw std::invalid_argument("unit_scale must be a finite number above 0, not " + shortest_repr(scale));
}

// A value json_truthy rejects means "not given" and yields 1.0 instead of an error. Text is
// parsed, so "25.4" gives 25.4, and the result must still pass check_scale.
double scale_from_json(const Json& v) {
  if (!json_truthy(v)) return 1.0;
  double scale = 0.0;
  if (v.is_boolean()) {
    scale = 1.0;
  } else if (v.is_number()) {
    scale = v.get<double>();
  } else if (v.is_string()) {
    const auto parsed = optional_float(std::string_view(v.get_ref<const std::string&>()));
    if (!parsed) throw std::invalid_argument("unit_scale '" + v.get<std::string>() + "' is not a number");
    scale = *parsed;
  } else {
    throw std::invalid_argument("unit_scale must be a number, not " + std::string(v.type_name()));
  }
  check_scale(scale);
  return scale;
}

std::int64_t member_from_json(const Json& m) {
  if (m.is_number_integer()) return m.get<std::int64_t>();
  // Accepts whole numbers written as floats: 3.0 gives 3, while 2.5 throws. The bound lies just
  // under 2^53, up to which a double holds every whole number exactly, so the cast neither
  // overflows nor changes the index.
  if (m.is_number_float()) {
    const double d = m.get<double>();
    if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 9.0e15) return static_cast<std::int64_t>(d);
  }
  throw std::invalid_argument("group members must be whole part indices, not " + m.dump());
}

// Checks shape only. Whether an index exists is decided in apply_segmentation_plan, which knows
// the parts. A group without "members" comes back empty and is dropped there.
PlanGroup group_from_json(const Json& g, std::size_t position) {
  if (!g.is_object())
    throw std::invalid_argument("group " + std::to_string(position) + " must be an object with \"members\"");
  PlanGroup group;
  if (const auto it = g.find("name"); it != g.end() && json_truthy(*it)) {
    if (!it->is_string())
      throw std::invalid_argument("group " + std::to_string(position) + ": \"name\" must be text");
    group.name = it->get<std::string>();
  }
  if (const auto it = g.find("members"); it != g.end()) {
    if (!it->is_array())
      throw std::invalid_argument("group " + std::to_string(position) + ": \"members\" must be a list of part indices");
    for (const auto& m : *it) group.members.push_back(member_from_json(m));
  }
  return group;
}

}  // namespace

geometry::TriMesh part_trimesh(const AssemblyPart& part) { return geometry::mesh_of(part.mesh); }

// Throws for a part without faces, so one such part makes the whole proposal fail.
Json part_summary(std::int64_t index, const AssemblyPart& part) {
  const geometry::TriMesh mesh = part_trimesh(part);
  if (mesh.empty())
    throw std::invalid_argument("part " + std::to_string(index) + " ('" + part.mesh.name +
                                "') has no faces to summarise");
  const geometry::Bounds box = geometry::bounds(mesh);
  Json s = Json::object();
  s["index"] = index;
  s["name"] = part.mesh.name;
  s["num_faces"] = static_cast<std::int64_t>(part.mesh.faces.rows());
  s["num_vertices"] = static_cast<std::int64_t>(part.mesh.vertices.rows());
  s["bbox_min"] = rounded(box.min);
  s["bbox_max"] = rounded(box.max);
  // Taken from the unrounded box, so it can differ in the last digit from the rounded corners:
  // 0.0000004 to 1.0000006 gives corners 0 and 1.000001 but an extent of 1.0.
  s["extents"] = rounded(box.max - box.min);
  s["centroid"] = rounded(geometry::area_centroid(mesh));
  // Set even when no preview is written. The file name must stay the one propose_segmentation
  // writes, hence the shared preview_name.
  s["preview"] = "segmentation/" + preview_name(index);
  return s;
}

// Stacks the parts that have faces into one mesh and tells whether it is a single connected
// component. The mesh is returned in either case; it is missing only when no part has faces.
std::pair<std::optional<geometry::TriMesh>, bool> combined_shell(const std::vector<AssemblyPart>& parts) {
  std::vector<geometry::TriMesh> meshes;
  for (const auto& p : parts)
    if (p.mesh.faces.rows() > 0) meshes.push_back(part_trimesh(p));
  if (meshes.empty()) return {std::nullopt, false};
  // Pointers are taken only once meshes is complete, since a later push_back could move its
  // elements and leave them dangling.
  std::vector<const geometry::TriMesh*> ptrs;
  for (const auto& m : meshes) ptrs.push_back(&m);
  geometry::TriMesh combined = geometry::concatenate_meshes(ptrs);
  std::size_t count = meshes.size();
  // If the components cannot be computed, the number of non-empty parts stands in, so a lone part
  // still counts as one shell.
  try {
    count = geometry::component_faces(combined).size();
  } catch (const std::exception&) {
    count = meshes.size();
  }
  return {std::move(combined), count == 1};
}

// Suggestions are optional: any failure gives an empty list, so a proposal never fails because of
// them.
std::vector<Json> suggested_cut_planes(const std::vector<AssemblyPart>& parts, int max_cuts) noexcept {
  try {
    const auto [mesh, one_shell] = combined_shell(parts);
    if (!one_shell || !mesh) return {};
    return propose_cut_planes(*mesh, max_cuts);
  } catch (...) {
    return {};
  }
}

Json propose_segmentation(const std::vector<AssemblyPart>& parts,
                          const std::optional<std::filesystem::path>& preview_dir) {
  // Summaries come first, so a part without faces throws before any folder or file is created.
  Json summaries = Json::array();
  for (std::size_t i = 0; i < parts.size(); ++i) summaries.push_back(part_summary(static_cast<std::int64_t>(i), parts[i]));
  if (preview_dir) {
    make_directories(*preview_dir);
    for (std::size_t i = 0; i < parts.size(); ++i)
      write_text_atomic(*preview_dir / preview_name(static_cast<std::int64_t>(i)),
                        geometry::stl_binary_bytes(part_trimesh(parts[i])));
  }
  double scale = 1.0;
  try {
    scale = infer_scale_factor(combined_diagonal(parts)).first;
  } catch (const std::exception&) {
    scale = 1.0;
  }
  const bool monolith = combined_shell(parts).second;
  Json proposal = Json::object();
  proposal["parts"] = std::move(summaries);
  proposal["num_parts"] = static_cast<std::int64_t>(parts.size());
  proposal["suggested_unit_scale"] = scale;
  // A fixed starting value, not measured from the geometry.
  proposal["suggested_up_axis"] = "z";
  proposal["is_monolith"] = monolith;
  Json planes = Json::array();
  if (monolith)
    for (auto& p : suggested_cut_planes(parts)) planes.push_back(std::move(p));
  proposal["suggested_cut_planes"] = std::move(planes);
  return proposal;
}

SegmentationPlan SegmentationPlan::from_json(const Json& value) {
  if (!value.is_object()) throw std::invalid_argument("a segmentation plan must be a JSON object");
  SegmentationPlan plan;
  if (const auto it = value.find("groups"); it != value.end() && json_truthy(*it)) {
    if (!it->is_array()) throw std::invalid_argument("\"groups\" must be a list of group objects");
    for (std::size_t i = 0; i < it->size(); ++i) plan.groups.push_back(group_from_json((*it)[i], i));
  }
  if (const auto it = value.find("unit_scale"); it != value.end()) plan.unit_scale = scale_from_json(*it);
  // The text is not checked against the axis names here; up_axis_rotation treats an unknown one as
  // no turn.
  if (const auto it = value.find("up_axis"); it != value.end() && json_truthy(*it)) {
    if (!it->is_string()) throw std::invalid_argument("\"up_axis\" must be \"x\", \"y\" or \"z\"");
    plan.up_axis = it->get<std::string>();
  }
  return plan;
}

Json SegmentationPlan::to_json() const {
  Json groups_json = Json::array();
  for (const auto& g : groups) {
    Json o = Json::object();
    if (g.name) o["name"] = *g.name;
    o["members"] = g.members;
    groups_json.push_back(std::move(o));
  }
  Json out = Json::object();
  out["groups"] = std::move(groups_json);
  out["unit_scale"] = unit_scale;
  out["up_axis"] = up_axis ? Json(*up_axis) : Json(nullptr);
  return out;
}

// One group per part, in order: n = 2 without names gives part_0 holding 0 and part_1 holding 1.
// Surplus names are ignored, too few throw.
SegmentationPlan SegmentationPlan::identity(std::size_t n, const std::vector<std::string>& names) {
  if (!names.empty() && names.size() < n)
    throw std::invalid_argument("identity plan: " + std::to_string(n) + " parts but only " +
                                std::to_string(names.size()) + " names");
  SegmentationPlan plan;
  for (std::size_t i = 0; i < n; ++i)
    plan.groups.push_back(
        {names.empty() ? "part_" + std::to_string(i) : names[i], {static_cast<std::int64_t>(i)}});
  return plan;
}

// Only geometry, the watertight flag and, for several members, their names in merged_from are
// taken over. A single member keeps its own flag and leaves merged_from empty.
AssemblyPart merge_parts(const std::string& name, const std::vector<const AssemblyPart*>& members) {
  if (members.empty()) throw std::invalid_argument("merge_parts: no member for '" + name + "'");
  AssemblyPart out;
  out.mesh.name = name;
  if (members.size() == 1) {
    out.mesh.vertices = members.front()->mesh.vertices;
    out.mesh.faces = members.front()->mesh.faces;
    out.mesh.is_watertight = members.front()->mesh.is_watertight;
    return out;
  }
  std::vector<geometry::TriMesh> meshes;
  meshes.reserve(members.size());
  for (const auto* m : members) {
    meshes.push_back({m->mesh.vertices, m->mesh.faces});
    out.mesh.merged_from.push_back(m->mesh.name);
  }
  std::vector<const geometry::TriMesh*> ptrs;
  for (const auto& m : meshes) ptrs.push_back(&m);
  geometry::TriMesh stacked = geometry::concatenate_meshes(ptrs);
  // Must run before the moves below, which empty the stacked mesh.
  out.mesh.is_watertight = geometry::is_watertight(stacked);
  out.mesh.vertices = std::move(stacked.vertices);
  out.mesh.faces = std::move(stacked.faces);
  return out;
}

// Ignores case. "y" maps (1, 2, 3) to (1, -3, 2), and "x" maps it to (-3, 2, 1). No value means
// the vertices need no turn.
std::optional<Eigen::Matrix3d> up_axis_rotation(const std::optional<std::string>& up_axis) {
  if (!up_axis || up_axis->empty()) return std::nullopt;
  std::string axis = *up_axis;
  std::transform(axis.begin(), axis.end(), axis.begin(), [](unsigned char c) { return std::tolower(c); });
  Eigen::Vector3d source;
  if (axis == "x") source = Eigen::Vector3d::UnitX();
  else if (axis == "y") source = Eigen::Vector3d::UnitY();
  else return std::nullopt;  // "z" needs no turn; other text names no axis
  // The shortest turn carrying the chosen axis onto +Z.
  return Eigen::Quaterniond::FromTwoVectors(source, Eigen::Vector3d::UnitZ()).toRotationMatrix();
}

// Parts named in no group are left out of the result, but a plan without groups keeps every part
// on its own. Output follows group order.
std::vector<AssemblyPart> apply_segmentation_plan(const std::vector<AssemblyPart>& parts,
                                                  const SegmentationPlan& plan) {
  const double scale = plan.unit_scale == 0.0 ? 1.0 : plan.unit_scale;
  check_scale(scale);
  const std::vector<PlanGroup> groups =
      plan.groups.empty() ? SegmentationPlan::identity(parts.size()).groups : plan.groups;

  std::vector<AssemblyPart> out;
  UniqueNames used(1);
  std::map<std::int64_t, std::string> owner;  // part index -> the group name it went to
  for (std::size_t gi = 0; gi < groups.size(); ++gi) {
    const PlanGroup& g = groups[gi];
    std::vector<std::int64_t> picked;
    // Unknown and repeated indices are dropped silently: with 3 parts, members 2, 2, 7, -1 pick
    // only 2.
    for (const auto i : g.members)
      if (i >= 0 && i < static_cast<std::int64_t>(parts.size()) &&
          std::find(picked.begin(), picked.end(), i) == picked.end())
        picked.push_back(i);
    // Skipped before a name is issued, so an empty group uses none up. It still counts in gi, so
    // an unnamed group after it is based on part_1, not part_0.
    if (picked.empty()) continue;
    const std::string base = slug(g.name && !g.name->empty() ? *g.name : "part_" + std::to_string(gi));
    const std::string name = used.issue(base);
    for (const auto i : picked) {
      const auto [it, fresh] = owner.emplace(i, name);
      // Repeats within a group are already gone, so a failed insert means an earlier group holds
      // this part.
      if (!fresh)
        throw std::invalid_argument("part " + std::to_string(i) + " ('" + parts[static_cast<std::size_t>(i)].mesh.name +
                                    "') is in two groups ('" + it->second + "' and '" + name +
                                    "'); a part can go to one link only");
    }
    std::vector<const AssemblyPart*> members;
    for (const auto i : picked) members.push_back(&parts[static_cast<std::size_t>(i)]);
    out.push_back(merge_parts(name, members));
  }
  if (out.empty()) throw std::invalid_argument("Segmentation plan produced no parts (every group empty).");

  const auto rotation = up_axis_rotation(plan.up_axis);
  // Without a scale or turn the coordinates are left untouched. A positive scale and a pure
  // rotation keep the face winding, so faces and the watertight flag need no update.
  if (scale != 1.0 || rotation) {
    for (auto& p : out) {
      Vertices v = p.mesh.vertices * scale;
      // Vertices are rows, so the rotation is applied transposed from the right. The turn is about
      // the origin, not the part's centre, which keeps the parts in place relative to each other.
      if (rotation) v = (v * rotation->transpose()).eval();
      p.mesh.vertices = std::move(v);
    }
  }
  return out;
}

}  // namespace kinemora::ingest
