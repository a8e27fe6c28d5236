/*
 * Fits a skeleton read from a data file to a set of parts and builds new parts and joints from it.
 * parse_skeleton checks the table on loading, so later walks up the parents can rely on one root
 * and no cycles. body_frame finds the pelvis point, the height and the up direction; abs_origin
 * and world_of then place each link in the world. transplant_skeleton gives every input part to
 * its nearest link, merges what each link received and adds a joint for each link that has a
 * parent.
 */
#include "kinemora/schema/transplant.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <tuple>

#include "kinemora/data_dir.hpp"
#include "kinemora/errors.hpp"
#include "kinemora/json.hpp"
#include "kinemora/schema/structural_roles.hpp"

namespace kinemora::schema {
namespace {

constexpr Rgba kDark{0.22, 0.23, 0.26, 1.0};
constexpr Rgba kLight{0.82, 0.83, 0.86, 1.0};
constexpr Rgba kMid{0.52, 0.54, 0.58, 1.0};
constexpr Rgba kAccent{0.15, 0.42, 0.72, 1.0};

Rgba role_color(const std::string& role) {
  static const std::map<std::string, Rgba> table = {
      {"pelvis", kDark},         {"torso", kDark},         {"head", kDark},          {"hip_pitch", kAccent},
      {"hip_roll", kMid},        {"hip_yaw", kLight},      {"knee", kLight},         {"ankle_pitch", kMid},
      {"ankle_roll", kDark},     {"shoulder_pitch", kAccent}, {"shoulder_roll", kMid}, {"shoulder_yaw", kLight},
      {"elbow", kLight},         {"wrist_roll", kDark}};
  const auto it = table.find(role);
  return it == table.end() ? kLight : it->second;
}

// Every other type text, "prismatic" included, gives a fixed joint.
JointKind kind_of(const std::string& type) {
  if (type == "revolute") return JointKind::REVOLUTE;
  if (type == "continuous") return JointKind::CONTINUOUS;
  return JointKind::FIXED;
}

[[noreturn]] void bad(const std::string& what) { throw ConfigurationError("skeleton file: " + what); }

double number(const Json& v, const std::string& where) {
  if (!v.is_number()) bad(where + " must be a number");
  const double d = v.get<double>();
  if (!std::isfinite(d)) bad(where + " must be finite");
  return d;
}

const SkeletonLink* find_link(const std::vector<SkeletonLink>& links, const std::string& name) {
  // The last link of a name wins, as a by-name table would hold it.
  const SkeletonLink* found = nullptr;
  for (const auto& l : links)
    if (l.name == name) found = &l;
  return found;
}

Triple add(const Triple& a, const Triple& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }

}  // namespace

std::optional<std::string> skeleton_for(const std::string& class_id) {
  if (class_id == "humanoid" || class_id == "biped" || class_id == "android") return std::string("humanoid");
  return std::nullopt;
}

// Entries are read first and checked against each other afterwards, because a link may name a
// parent that stands later in the array. A joint, axis or type that is not a string is no error
// and leaves the fallback in place.
Skeleton parse_skeleton(const Json& document) {
  if (!document.is_object() || !document.contains("links") || !document.at("links").is_array())
    bad("the top level must be an object with a \"links\" array");
  Skeleton out{document, {}};
  for (const Json& e : document.at("links")) {
    if (!e.is_object()) bad("every link must be an object");
    if (!e.contains("name") || !e.at("name").is_string()) bad("every link needs a string \"name\"");
    SkeletonLink l;
    l.name = e.at("name").get<std::string>();
    const std::string where = "link \"" + l.name + "\"";
    if (e.contains("parent") && !e.at("parent").is_null()) {
      if (!e.at("parent").is_string()) bad(where + ": \"parent\" must be a string or null");
      l.parent = e.at("parent").get<std::string>();
    }
    l.joint = e.contains("joint") && e.at("joint").is_string() ? e.at("joint").get<std::string>() : l.name;
    if (e.contains("origin")) {
      const Json& o = e.at("origin");
      if (!o.is_array() || o.size() != 3) bad(where + ": \"origin\" must hold three numbers");
      for (int k = 0; k < 3; ++k) l.origin[k] = number(o.at(k), where + " origin");
    }
    if (e.contains("axis") && e.at("axis").is_string()) l.axis = e.at("axis").get<std::string>();
    if (e.contains("type") && e.at("type").is_string()) l.type = e.at("type").get<std::string>();
    if (e.contains("limits") && json_truthy(e.at("limits"))) {
      const Json& lim = e.at("limits");
      if (!lim.is_array() || lim.size() < 2) bad(where + ": \"limits\" must hold two numbers");
      l.limits = std::pair{number(lim.at(0), where + " limits"), number(lim.at(1), where + " limits")};
    }
    l.paired = e.contains("paired") && json_truthy(e.at("paired"));
    l.central = e.contains("central") && json_truthy(e.at("central"));
    out.links.push_back(std::move(l));
  }
  std::set<std::string> names;
  int roots = 0;
  for (const auto& l : out.links) {
    if (!names.insert(l.name).second) bad("link name \"" + l.name + "\" appears twice");
    roots += !l.parent;
  }
  if (roots != 1) bad("exactly one link must have no parent (found " + std::to_string(roots) + ")");
  for (const auto& l : out.links)
    if (l.parent && !names.count(*l.parent))
      bad("link \"" + l.name + "\" names the unknown parent \"" + *l.parent + "\"");
  // This walk must come after the parent check: find_link returns null for an unknown name and the
  // result is dereferenced at once. In a table of N links a path to the root takes at most N - 1
  // steps, so more than N proves a cycle.
  for (const auto& l : out.links) {
    // Walking up from every link must reach the root within as many steps as there are links.
    const SkeletonLink* cur = &l;
    for (std::size_t steps = 0; cur->parent; ++steps) {
      if (steps > out.links.size()) bad("the parent links of \"" + l.name + "\" form a cycle");
      cur = find_link(out.links, *cur->parent);
    }
  }
  return out;
}

Skeleton load_skeleton(const std::string& skel_id) {
  return parse_skeleton(read_json_file(data_file("schema/skeletons/" + skel_id + ".json")));
}

// Sums the offsets from the link up to, but not including, the root. With a root at (0, 0, 1), a
// hip at (0, 0.1, 0) and a knee at (0, 0, -0.4) below it, the knee gives (0, 0.1, -0.4). Asked for
// the root itself, it returns the root's own origin.
Triple abs_origin(const SkeletonLink& link, const std::vector<SkeletonLink>& links) {
  Triple acc = link.origin;
  std::optional<std::string> cur = link.parent;
  // Bounded by the link count, so a cyclic table (never one that loaded) cannot hang.
  for (std::size_t steps = 0; cur && steps <= links.size(); ++steps) {
    const SkeletonLink* p = find_link(links, *cur);
    if (!p || !p->parent) break;
    acc = add(acc, p->origin);
    cur = p->parent;
  }
  return acc;
}

std::pair<Vertices, Faces> merge_islands(const std::vector<std::pair<Vertices, Faces>>& meshes) {
  if (meshes.empty()) throw std::invalid_argument("merge_islands needs at least one island");
  Eigen::Index nv = 0, nf = 0;
  for (const auto& [v, f] : meshes) nv += v.rows(), nf += f.rows();
  Vertices V(nv, 3);
  Faces F(nf, 3);
  Eigen::Index off = 0, fo = 0;
  for (const auto& [v, f] : meshes) {
    V.middleRows(off, v.rows()) = v;
    if (f.rows() > 0) {
      // Face indices count from the start of their own island, so they move up by the vertices
      // already placed: after an island of 8 vertices, face (0, 1, 2) becomes (8, 9, 10).
      F.middleRows(fo, f.rows()) = f.array() + static_cast<std::int64_t>(off);
      fo += f.rows();
    }
    off += v.rows();
  }
  return {std::move(V), std::move(F)};
}

// Corner numbers are read as bits, 4 for x, 2 for y and 1 for z, so corner 5 is (+, -, +). The
// face table depends on that numbering and winds each triangle so that its normal points outwards.
std::pair<Vertices, Faces> placeholder_cube(const Triple& c) {
  const double h = kPlaceholderHalf;
  Vertices V(8, 3);
  for (int ix = 0; ix < 2; ++ix)
    for (int iy = 0; iy < 2; ++iy)
      for (int iz = 0; iz < 2; ++iz)
        V.row(4 * ix + 2 * iy + iz) << c[0] + (ix ? h : -h), c[1] + (iy ? h : -h), c[2] + (iz ? h : -h);
  Faces F(12, 3);
  F << 0, 1, 3, 0, 3, 2, 4, 6, 7, 4, 7, 5, 0, 4, 5, 0, 5, 1, 2, 3, 7, 2, 7, 6, 0, 2, 6, 0, 6, 4, 1, 5, 7, 1, 7, 3;
  return {std::move(V), std::move(F)};
}

// Body coordinates are fractions of the height H, measured from the pelvis. With H = 1.7, side -1
// and a lateral value of 0.1, the point lies 0.17 along the negative lateral direction; forward
// and up ignore the side.
Triple BodyFrame::world_of(const Triple& body, int side) const {
  const double f = body[0], l = body[1] * side, v = body[2];
  Triple out;
  for (int k = 0; k < 3; ++k)
    out[k] = pelvis_world[k] + H * (f * unit_forward[k] + l * unit_lateral[k] + v * unit_up[k]);
  return out;
}

std::optional<Triple> BodyFrame::axis_world(const std::optional<std::string>& term) const {
  const std::string key = term.value_or("");
  if (key == "forward") return unit_forward;
  if (key == "lateral") return unit_lateral;
  if (key == "vertical") return unit_up;
  return std::nullopt;
}

std::optional<BodyFrame> body_frame(const std::vector<AssemblyPart>& parts) {
  const std::vector<Vec3> cents = part_centroids(parts);
  // Unlike the centroid box in assign_roles_structural, this box covers every vertex, because
  // world_of scales by H and H must be the full height.
  Vec3 lo = Vec3::Constant(std::numeric_limits<double>::infinity());
  Vec3 hi = -lo;
  for (const auto& p : parts)
    for (Eigen::Index r = 0; r < p.mesh.vertices.rows(); ++r) {
      const Vec3 v = p.mesh.vertices.row(r).transpose();
      lo = lo.cwiseMin(v);
      hi = hi.cwiseMax(v);
    }
  const double diag = (hi - lo).norm();
  const auto found = mirror_axis(cents, diag);
  if (!found) return std::nullopt;
  const int m = found->axis;
  const Vec3 ext = hi - lo;
  const int v_axis = vertical_axis(ext, m);
  const int f_axis = 3 - m - v_axis;
  const double H = ext[v_axis];
  if (!(H > 0.0)) return std::nullopt;

  std::vector<double> off(cents.size());
  double half = 0.0;
  for (std::size_t k = 0; k < cents.size(); ++k) half = std::max(half, off[k] = std::abs(cents[k][m] - found->coord));
  if (half == 0.0) half = 1.0;
  const std::vector<Vec3> spans = part_spans(parts);
  // The band uses the same 0.18 as kCentralFrac, so changing one alone makes the two central
  // columns differ. When the band is empty, the torso and the median below fall back to all parts.
  std::vector<std::size_t> c_idx;
  for (std::size_t k = 0; k < cents.size(); ++k)
    if (off[k] <= 0.18 * half) c_idx.push_back(k);
  auto bulkiest = [&](const std::vector<std::size_t>& pool) {
    std::size_t best = pool.front();
    for (std::size_t k : pool)
      if (volume_figure(spans[k]) > volume_figure(spans[best])) best = k;
    return best;
  };
  std::vector<std::size_t> all(cents.size());
  for (std::size_t k = 0; k < all.size(); ++k) all[k] = k;
  const std::size_t torso = bulkiest(c_idx.empty() ? all : c_idx);
  const double torso_v = cents[torso][v_axis];
  const bool down_is_low = std::abs(torso_v - lo[v_axis]) >= std::abs(hi[v_axis] - torso_v);
  const double vdir = down_is_low ? 1.0 : -1.0;

  std::vector<double> fwd;
  for (std::size_t k : c_idx.empty() ? all : c_idx) fwd.push_back(cents[k][f_axis]);
  std::sort(fwd.begin(), fwd.end());
  const std::size_t n = fwd.size();
  // The median keeps one far-reaching part from shifting the centre: 0.1, 0.2, 0.9 give 0.2, where
  // the mean would give 0.4.
  const double median = n % 2 ? fwd[n / 2] : 0.5 * (fwd[n / 2 - 1] + fwd[n / 2]);

  BodyFrame b;
  b.pelvis_world[m] = found->coord;
  b.pelvis_world[f_axis] = median;
  // Measured from the lower end of the body: 0.0 + 0.53 * 1.7 = 0.901 for an upright body from 0.0
  // to 1.7, and 1.7 - 0.901 = 0.799 for an inverted one.
  b.pelvis_world[v_axis] = (down_is_low ? lo[v_axis] : hi[v_axis]) + vdir * 0.53 * H;
  b.unit_forward = unit_axis(f_axis);
  b.unit_lateral = unit_axis(m);
  b.unit_up = unit_axis(v_axis);
  b.unit_up[v_axis] = vdir;
  b.H = H;
  return b;
}

std::string out_name(const std::string& base, const std::string& tag) {
  return tag.empty() ? base : tag + "_" + base;
}

// Returns nothing for a class without a skeleton, fewer than six parts or a body with no frame; a
// malformed skeleton file throws instead. The cheap tests stand first, so the file is read only
// when it may be used.
std::optional<SkeletonTransplant> transplant_skeleton(const std::vector<AssemblyPart>& parts,
                                                      const std::string& class_id) {
  const auto skel_id = skeleton_for(class_id);
  if (!skel_id || parts.size() < 6) return std::nullopt;
  const Skeleton skel = load_skeleton(*skel_id);
  const auto frame = body_frame(parts);
  if (!frame) return std::nullopt;

  struct Anchor {
    Triple pos;
    std::optional<Triple> axis;
    JointKind kind;
    std::optional<std::pair<double, double>> limits;
    std::optional<std::string> parent;
    std::string role;
  };
  // names keeps the order of the skeleton file, which the map does not, and its index is shared by
  // apos and buckets.
  std::vector<std::string> names;
  std::map<std::string, Anchor> anchors;
  for (const auto& ln : skel.links) {
    const Triple body = abs_origin(ln, skel.links);
    std::vector<std::pair<std::string, int>> sides;
    if (ln.paired) sides = {{"left", 1}, {"right", -1}};
    else sides = {{"", 1}};
    for (const auto& [tag, side] : sides) {
      const std::string name = out_name(ln.name, tag);
      std::optional<std::string> parent_out;
      if (ln.parent) {
        const SkeletonLink* p = find_link(skel.links, *ln.parent);
        // A paired parent is taken from the same side, so a left link hangs from the left copy; an
        // unpaired parent is shared by both sides.
        parent_out = p && p->paired ? out_name(*ln.parent, tag) : *ln.parent;
      }
      // The mirrored copy swaps the ends as well as negating them, so that the lower limit stays
      // first: -0.5 to 1.2 becomes -1.2 to 0.5.
      auto limits = ln.limits;
      // Roll and yaw turn the other way on the mirrored copy; pitch does not.
      if (side == -1 && limits && (ln.axis == "forward" || ln.axis == "vertical"))
        limits = std::pair{-limits->second, -limits->first};
      if (!anchors.count(name)) names.push_back(name);
      anchors[name] = {frame->world_of(body, side), frame->axis_world(ln.axis), kind_of(ln.type), limits, parent_out,
                       ln.name};
    }
  }

  // Registration point: halfway between the link's joint and the mean of its children's.
  std::vector<Vec3> apos;
  for (const auto& n : names) {
    const Anchor& a = anchors.at(n);
    Vec3 own(a.pos[0], a.pos[1], a.pos[2]);
    Vec3 kid_sum = Vec3::Zero();
    int kids = 0;
    for (const auto& c : names)
      if (anchors.at(c).parent == n) {
        const Triple& q = anchors.at(c).pos;
        kid_sum += Vec3(q[0], q[1], q[2]);
        ++kids;
      }
    // The midpoint lies nearer the middle of the link's body than the joint does: a joint at
    // height 0.9 and a child at 0.5 give 0.7. A link without children has only its own joint to go
    // by.
    apos.push_back(kids ? Vec3(0.5 * own + 0.5 * kid_sum / kids) : own);
  }

  const std::vector<Vec3> cents = part_centroids(parts);
  std::vector<std::vector<std::size_t>> buckets(names.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Equal distances go to the earlier link, and a NaN distance never wins, which leaves link 0.
    // Each part lands in exactly one bucket.
    std::size_t best = 0;
    double best_d = std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < apos.size(); ++k) {
      const double d = (apos[k] - cents[i]).norm();
      if (d < best_d) best_d = d, best = k;
    }
    buckets[best].push_back(i);
  }

  SkeletonTransplant out;
  Json empty_links = Json::array();
  Json warnings = Json::array();
  std::size_t registered = 0;
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::string& n = names[k];
    const Anchor& a = anchors.at(n);
    AssemblyPart part;
    PartMesh& mesh = part.mesh;
    mesh.name = n;
    const auto& idxs = buckets[k];
    registered += idxs.size();
    // A link that no part is nearest to still gets geometry, a small cube at its joint, so that
    // the chain through it stays whole.
    if (idxs.empty()) {
      std::tie(mesh.vertices, mesh.faces) = placeholder_cube(a.pos);
      empty_links.push_back(n);
    } else {
      std::vector<std::pair<Vertices, Faces>> islands;
      // Densities compare as optionals, so one part with a density and one without count as
      // different. Parts that all lack one agree, and then no warning is given.
      bool any_density = false, any_mass = false, all_mass = true, one_density = true;
      std::optional<double> density;
      double mass = 0.0;
      for (std::size_t i : idxs) {
        const PartMesh& src = parts[i].mesh;
        islands.emplace_back(src.vertices, src.faces);
        mesh.merged_from.push_back(src.name);
        // Collision data is in world coordinates, so it stays valid on the merged part.
        mesh.collision_primitives.insert(mesh.collision_primitives.end(), src.collision_primitives.begin(),
                                         src.collision_primitives.end());
        mesh.collision_paths.insert(mesh.collision_paths.end(), src.collision_paths.begin(),
                                    src.collision_paths.end());
        any_density |= src.density.has_value();
        if (i == idxs.front()) density = src.density;
        else if (density != src.density) one_density = false;
        any_mass |= src.mass.has_value();
        all_mass &= src.mass.has_value();
        mass += src.mass.value_or(0.0);
      }
      std::tie(mesh.vertices, mesh.faces) = merge_islands(islands);
      if (one_density) mesh.density = density;
      else if (any_density)
        warnings.push_back("link \"" + n + "\" merges parts of different densities; its density was dropped");
      // A sum over only some of the parts would understate the link: 2.0 beside an unknown mass is
      // dropped, not kept as 2.0.
      if (all_mass) mesh.mass = mass;
      else if (any_mass)
        warnings.push_back("link \"" + n + "\" merges parts of which only some have a mass; its mass was dropped");
    }
    mesh.color = role_color(a.role);
    out.parts.push_back(std::move(part));
  }

  long long movable_count = 0;
  for (const auto& n : names) {
    const Anchor& a = anchors.at(n);
    // The root has no parent and so gets no joint.
    if (!a.parent) continue;
    const bool movable =
        a.kind == JointKind::REVOLUTE || a.kind == JointKind::CONTINUOUS || a.kind == JointKind::PRISMATIC;
    JointPrediction j;
    j.parent = *a.parent;
    j.child = n;
    j.kind = a.kind;
    // The origin is a world position, not an offset from the parent.
    j.origin_xyz = a.pos;
    // A fixed joint keeps the JointPrediction defaults for axis, limits, actuated and confidence.
    if (movable) {
      j.axis = a.axis;
      j.limits = a.limits;
      j.actuated = true;
      j.confidence = kTransplantConfidence;
      j.source = "skeleton:" + *skel_id + "(" + a.role + ")/transplant";
    } else {
      j.source = "skeleton:" + *skel_id;
    }
    movable_count += j.kind != JointKind::FIXED;
    out.joints.push_back(std::move(j));
  }

  out.report = Json::object();
  out.report["skeleton"] = *skel_id;
  out.report["links"] = out.parts.size();
  out.report["movable"] = movable_count;
  out.report["empty_links"] = std::move(empty_links);
  out.report["islands_registered"] = registered;
  // The key is present only when a density or mass was dropped, so readers must test for it.
  if (!warnings.empty()) out.report["warnings"] = std::move(warnings);
  return out;
}

}  // namespace kinemora::schema
