#include "kinemora/pipeline/finalize.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <typeinfo>
#include <utility>

#include "kinemora/allocator.hpp"
#include "kinemora/content_digest.hpp"
#include "kinemora/parallel.hpp"
#include "kinemora/timings.hpp"
#include "kinemora/unique_names.hpp"
#include "kinemora/collision/decompose.hpp"
#include "kinemora/collision/primitive_fit.hpp"
#include "kinemora/collision/simplify.hpp"
#include "kinemora/joints/closing_side.hpp"
#include "kinemora/joints/mimic_limits.hpp"
#include "kinemora/joints/twin_cranks.hpp"
#include "kinemora/engine/urdf_reader.hpp"
#include "kinemora/export/format_table.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/base_link.hpp"
#include "kinemora/pipeline/fallback_box.hpp"
#include "kinemora/pipeline/model_export.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "kinemora/pipeline/package.hpp"
#include "kinemora/pipeline/progress.hpp"
#include "kinemora/pipeline/sim_limits.hpp"
#include "kinemora/pipeline/writers.hpp"
#include "kinemora/review/gate.hpp"
#include "kinemora/ros2/description_package.hpp"
#include "kinemora/validate/simulate.hpp"

namespace kinemora::pipeline {
namespace fs = std::filesystem;
namespace {

// The robot's mass as its written URDF states it: the sum of every link's
// inertial mass, read back from the file, so the figure a user is shown is
// the one a simulator loads. None when the file cannot be read back.
std::optional<Json> urdf_mass_report(const fs::path& urdf) {
  try {
    const engine::Robot robot = engine::read_urdf(urdf);
    double total = 0.0;
    int weighed = 0;
    for (const auto& link : robot.links) {
      if (!link.inertial) continue;
      total += link.inertial->mass;
      ++weighed;
    }
    Json report = Json::object();
    report["total_kg"] = total;
    report["links"] = weighed;
    return report;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool has_collision(const PartMesh& m) { return !m.collision_paths.empty() || !m.collision_primitives.empty(); }

bool is_swept_kind(JointKind k) { return k == JointKind::REVOLUTE || k == JointKind::PRISMATIC; }

// What a part's mass properties are computed from: its surface (by content
// digest), its name (in warnings), its given mass and density.
struct MassInput {
  ContentDigest vertices, faces;
  std::string name;
  std::optional<double> mass, density;
  bool operator==(const MassInput&) const = default;
};

MassInput mass_input(const PartMesh& m) {
  return {array_content_digest(m.vertices), array_content_digest(m.faces), m.name, m.mass, m.density};
}

// The state shared by the stages of one finalize call.
struct Run {
  const std::string& robot_name;
  std::vector<AssemblyPart>& parts;
  const fs::path out_dir;
  const fs::path mesh_dir;
  const FinalizeOptions& options;
  const std::vector<PortFrame>* ports;
  const FinalizeServices& services;
  const Progress& progress;
  FinalizePlan plan;
  std::string mesh_prefix;
  std::vector<std::string> collision_warnings;
  ConversionResult result;
  fs::path urdf_path;
  std::vector<fs::path> mesh_files;
  // The parts' mass properties as last measured (first alongside the
  // collision geometry), each with the fingerprint of what it was measured
  // from: every export measures again only the parts that changed since, so
  // the physics screen's and the repair's re-exports of the same parts do
  // not repeat the work.
  std::vector<assemble::PreparedMass> masses;
  std::vector<std::optional<MassInput>> mass_keys;

  const std::vector<assemble::PreparedMass>& current_masses() {
    masses.resize(parts.size());
    mass_keys.resize(parts.size());
    parallel_for_index(parts.size(), [&](std::size_t i) {
      MassInput key = mass_input(parts[i].mesh);
      if (mass_keys[i] == key) return;
      masses[i] = assemble::prepare_mass(parts[i].mesh);
      mass_keys[i] = std::move(key);
    });
    return masses;
  }

  // Builds and writes the model for `joints`; the new record keeps what the
  // earlier stages recorded on the one it replaces.
  std::pair<ConversionResult, fs::path> export_model(const std::vector<JointPrediction>& joints) {
    ExportOptions eo;
    if (ports) eo.ports = *ports;
    eo.user_sensors = options.output.user_sensors;
    eo.visual_simplify = options.load.visual_simplify;
    eo.robot_class = options.robot_class;
    eo.static_base = plan.static_base;
    eo.mesh_file_prefix = mesh_prefix;
    eo.inject_user_sensors = services.inject_user_sensors;
    eo.masses = &current_masses();
    ExportOutcome out = assemble_and_export(robot_name, parts, joints, out_dir, mesh_dir, eo);
    auto& w = out.result.validation_warnings;
    w.insert(w.begin(), collision_warnings.begin(), collision_warnings.end());
    out.result.sensors = result.sensors;
    for (const char* kept : {"mobility", "orient", "transform"})
      out.result.reports.set(kept, result.reports.get(kept));
    out.result.drive_pairs = result.drive_pairs;
    mesh_files = std::move(out.mesh_files);
    return {std::move(out.result), std::move(out.urdf_path)};
  }

  void reexport(const std::vector<JointPrediction>& joints) {
    auto [r, p] = export_model(joints);
    result = std::move(r);
    urdf_path = std::move(p);
  }
};

}  // namespace

std::string mesh_file_prefix(const fs::path& out_dir, const std::string& robot_name) {
  std::error_code ec;
  for (fs::directory_iterator it(out_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    std::error_code kind;
    if (p.extension() == ".urdf" && p.stem().string() != robot_name && it->is_regular_file(kind))
      return robot_name + ".";
  }
  return "";
}

namespace {

// The collision geometry of one part without any: the part's own collision
// fields and its warning lines are all it writes.
void collision_for_part(PartMesh& mesh, const fs::path& mesh_dir, const FinalizeOptions& o,
                        const collision::AssemblySize& diag, const std::string& file_prefix,
                        const std::optional<std::string>& file_stem, const geometry::Points& keep_clear,
                        std::vector<std::string>& out) {
  if (has_collision(mesh)) return;
  try {
    if (o.load.collision_primitive) {
      mesh.collision_primitives = collision::generate_collision_primitives(mesh, diag.get(), o.load.collision_fast);
    } else {
      collision::CollisionOptions co;
      co.max_pieces = o.collision.max_pieces;
      co.threshold = o.collision.coacd_threshold;
      co.size_gated = o.collision.size_gated_collision;
      co.assembly_diag = diag;
      co.detailed = o.collision.collision_detailed;
      co.file_prefix = file_prefix;
      co.file_stem = file_stem;
      co.keep_clear = keep_clear;
      const collision::CollisionResult cr = collision::generate_collision_meshes(mesh, mesh_dir, co);
      mesh.collision_paths.clear();
      for (const auto& p : cr.paths) mesh.collision_paths.push_back(p.string());
      for (const auto& w : cr.warnings) out.push_back(w);
    }
  } catch (const std::exception& e) {
    if (!o.collision.partial_on_collision_error) throw;
    const auto box = bbox_primitive(mesh);
    if (box) mesh.collision_primitives = {*box};
    out.push_back(
        "[WARNING] collision for '" + mesh.name + "' failed (" + error_type_name(e) + "); " +
        (box ? "used a bounding-box proxy." : "no bounding box could be made; the link has no collision geometry."));
  }
}

// Most points of other links one part's pieces are checked against: a part
// that many lie near is checked against an even spread of them.
constexpr Eigen::Index kMaxKeepClearPoints = 4096;

// For each part, the vertices of the other parts inside its box that its
// collision pieces must stay clear of: every part but those a joint joins it
// to, as a self-collision check skips a joint's two links and counts every
// other pair. Nothing without joints, or for fitted primitives.
std::vector<geometry::Points> keep_clear_points(const std::vector<AssemblyPart>& parts,
                                                const std::vector<JointPrediction>* joints, const FinalizeOptions& o) {
  std::vector<geometry::Points> out(parts.size());
  if (joints == nullptr || joints->empty() || o.load.collision_primitive) return out;
  std::map<std::string, std::size_t> index;
  for (std::size_t i = 0; i < parts.size(); ++i) index.emplace(parts[i].mesh.name, i);
  std::set<std::pair<std::size_t, std::size_t>> joined;
  for (const auto& j : *joints) {
    const auto p = index.find(j.parent), c = index.find(j.child);
    if (p == index.end() || c == index.end()) continue;
    joined.emplace(p->second, c->second);
    joined.emplace(c->second, p->second);
  }
  std::vector<Eigen::RowVector3d> lo(parts.size()), hi(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const Vertices& v = parts[i].mesh.vertices;
    if (v.rows() == 0 || !v.allFinite()) {
      lo[i] = Eigen::RowVector3d::Constant(std::numeric_limits<double>::infinity());
      hi[i] = -lo[i];
      continue;
    }
    lo[i] = v.colwise().minCoeff();
    hi[i] = v.colwise().maxCoeff();
  }
  parallel_for_index(parts.size(), [&](std::size_t i) {
    std::vector<Eigen::RowVector3d> near;
    for (std::size_t j = 0; j < parts.size(); ++j) {
      if (j == i || joined.count({i, j}) != 0) continue;
      if ((lo[j].array() > hi[i].array()).any() || (hi[j].array() < lo[i].array()).any()) continue;
      const Vertices& v = parts[j].mesh.vertices;
      for (Eigen::Index r = 0; r < v.rows(); ++r)
        if ((v.row(r).array() >= lo[i].array()).all() && (v.row(r).array() <= hi[i].array()).all())
          near.push_back(v.row(r));
    }
    const auto count = static_cast<Eigen::Index>(near.size());
    const Eigen::Index kept = std::min(count, kMaxKeepClearPoints);
    out[i].resize(kept, 3);
    for (Eigen::Index k = 0; k < kept; ++k) out[i].row(k) = near[static_cast<std::size_t>(k * count / kept)];
  });
  return out;
}

// The assembly's size where the size gate or the primitive fit reads it,
// measured only once a part asks for it (`parts` must outlive its reading).
collision::AssemblySize collision_diagonal(const std::vector<AssemblyPart>& parts, const FinalizeOptions& o) {
  if (o.collision.size_gated_collision || o.load.collision_primitive)
    return collision::AssemblySize::measured_by([&parts] { return std::optional<double>(assembly_diagonal(parts)); });
  return {};
}

// The collision file stem of each part that may not take its own: parts are
// written side by side, so two whose names give one file stem ("a/b", "a b")
// would write the same files. The first keeps the stem; each later one takes
// the first "<stem>_<k>", k from 2, that no part's stem and no stem handed out
// holds. Unset for every part whose stem is its own.
std::vector<std::optional<std::string>> collision_stems(const std::vector<AssemblyPart>& parts) {
  std::vector<std::string> natural;
  natural.reserve(parts.size());
  for (const auto& p : parts) natural.push_back(safe_file_stem(p.mesh.name));
  std::set<std::string> taken(natural.begin(), natural.end()), claimed;
  std::vector<std::optional<std::string>> stems(parts.size());
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (claimed.insert(natural[i]).second) continue;
    stems[i] = first_free_name(natural[i], 2, [&](const std::string& n) { return taken.count(n) != 0; });
    taken.insert(*stems[i]);
  }
  return stems;
}

std::vector<std::string> joined(std::vector<std::vector<std::string>>& part_warnings) {
  std::vector<std::string> warnings;
  for (auto& w : part_warnings) warnings.insert(warnings.end(), w.begin(), w.end());
  return warnings;
}

}  // namespace

std::vector<std::string> make_collision_geometry(std::vector<AssemblyPart>& parts, const fs::path& mesh_dir,
                                                 const FinalizeOptions& o, const std::string& file_prefix,
                                                 const std::vector<JointPrediction>* joints) {
  const collision::AssemblySize diag = collision_diagonal(parts, o);
  const std::vector<geometry::Points> clear = keep_clear_points(parts, joints, o);
  // Parts are independent: each writes only its own files and its own slot
  // of warnings, which are joined in part order afterwards.
  std::vector<std::vector<std::string>> part_warnings(parts.size());
  const std::vector<std::optional<std::string>> stems = collision_stems(parts);
  parallel_for_index(parts.size(), [&](std::size_t i) {
    collision_for_part(parts[i].mesh, mesh_dir, o, diag, file_prefix, stems[i], clear[i], part_warnings[i]);
  });
  return joined(part_warnings);
}

namespace {

// Joints the self-collision sweep measures (placeholder ranges) and joints
// whose corpus-prior limits it may clamp. A prior the screen already clamped
// or put on its twin crank's or its chain's side (limits_source ending in
// kClampSuffix, kTwinCrankSuffix or kChainSideSuffix, as a re-export of
// screened joints hands in) is its finding: the sweep steps through the range it is given, so
// clamping it again would narrow it by another step each time.
struct SweepPlan {
  std::set<std::string> sweep, clamp;
  std::map<std::string, Limits> widened;  // child -> limits before widening
};

// Picks the joints to sweep and widens their placeholder revolute ranges to
// at least -pi..pi, so the sweep can find the real stops.
SweepPlan plan_sweep(const PhysicsOptions& o, std::vector<JointPrediction>& joints) {
  SweepPlan plan;
  if (o.sim_estimate_limits) {
    for (const auto& j : joints) {
      if (!is_swept_kind(j.kind)) continue;
      if (!review::has_authoritative_limits(j)) plan.sweep.insert(j.child);
      const std::string source = j.limits_source.value_or("");
      if (j.limits && source.starts_with("corpus:motion(") && !screened_mark(source))
        plan.clamp.insert(j.child);
    }
  }
  for (auto& j : joints) {
    if (!plan.sweep.count(j.child) || j.kind != JointKind::REVOLUTE) continue;
    const auto [lo, hi] = j.limits.value_or(std::pair<double, double>{-kPi, kPi});
    const std::pair<double, double> wide{std::min(lo, -kPi), std::max(hi, kPi)};
    if (!j.limits || *j.limits != wide) {
      plan.widened[j.child] = j.limits;
      j.limits = wide;
    }
  }
  // A one-sided prior is swept on both sides, so the screen can tell which
  // side the joint is free to move to; apply_sim_limit_estimates puts the
  // prior back (or its mirror image). Not a joint of a mimic coupling: it
  // moves with the others of its linkage, and swept alone it runs into them
  // on whichever side the linkage does not let it go, which says nothing
  // about its travel (a gripper drawn open is free to open further). Nor a
  // joint whose side the geometry already read (a finger put on the side
  // that closes it, a hinge on the side its stop leaves free): a finger
  // drawn open meets the other fingers closing and nothing opening, so the
  // sweep would put it back on its opening side; coupled by a mimic, it is not clamped
  // either: swept alone it meets the other links of its linkage within a
  // few degrees, which they never let it reach.
  std::set<std::string> coupled;
  for (const auto& j : joints)
    if (j.mimic) {
      coupled.insert(j.child);
      coupled.insert(j.mimic->first);
    }
  for (auto& j : joints) {
    if (!plan.clamp.count(j.child) || plan.widened.count(j.child)) continue;
    if (joints::side_read_from_geometry(j.limits_source.value_or(""))) {
      if (coupled.count(j.child)) plan.clamp.erase(j.child);
      continue;
    }
    if (coupled.count(j.child)) continue;
    if (const Limits probe = one_sided_probe(*j.limits)) {
      plan.widened[j.child] = j.limits;
      j.limits = probe;
    }
  }
  return plan;
}

// Screens the URDF, fills, restores or clamps the swept limits, and screens
// the rewritten URDF again when anything changed. Returns the last report.
validate::SimReport screen_and_fill(Run& run, std::vector<JointPrediction>& joints, const SweepPlan& plan) {
  if (!plan.widened.empty()) run.reexport(joints);
  std::set<std::string> estimate = plan.sweep;
  estimate.insert(plan.clamp.begin(), plan.clamp.end());
  validate::SimulateOptions so;
  so.estimate_limits_for = estimate;
  validate::SimReport report = validate::simulate_urdf(run.urdf_path, so);
  run.result.reports.set("physics_screen", report.to_dict());
  if (plan.sweep.empty() && plan.clamp.empty()) return report;
  std::map<std::string, std::pair<double, double>> clamp_limits;
  for (const auto& j : joints) {
    if (!plan.clamp.count(j.child) || !j.limits) continue;
    const auto before = plan.widened.find(j.child);
    clamp_limits[j.child] = before != plan.widened.end() && before->second ? *before->second : *j.limits;
  }
  // Only the cranks whose prior the screen reads need their twins.
  std::map<std::string, joints::TwinCrank> twins;
  if (!clamp_limits.empty()) twins = joints::twin_cranks(run.parts, joints);
  std::erase_if(twins, [&](const auto& t) { return !clamp_limits.count(t.first); });
  const auto filled = apply_sim_limit_estimates(joints, report, plan.widened, clamp_limits, twins);
  // The sweep moves each joint alone; a mimic follower moves with its
  // leader, so its range is the leader's mapped, not its own sweep's.
  const int followed = joints::follow_leader_limits(joints);
  if (!filled.empty() || !plan.widened.empty() || followed > 0) {
    run.reexport(joints);
    report = validate::simulate_urdf(run.urdf_path);
    run.result.reports.set("physics_screen", report.to_dict());
  }
  return report;
}

// sim_repair / sim_demote: the repair service on joints the screen failed.
void repair_failed_joints(Run& run, std::vector<JointPrediction>& joints, const validate::SimReport& report) {
  const PhysicsOptions& o = run.options.physics;
  if (!(o.sim_repair || o.sim_demote) || !report.available || report.failed().empty()) return;
  if (!run.services.repair_with_sim) {
    run.result.validation_warnings.push_back(unavailable_line("simulation-driven joint repair"));
    return;
  }
  std::optional<std::pair<ConversionResult, fs::path>> latest;
  const auto reexport_fn = [&](const std::vector<JointPrediction>& js) {
    latest = run.export_model(js);
    return latest->second;
  };
  RepairOutcome outcome =
      run.services.repair_with_sim(joints, run.urdf_path, report, reexport_fn, o.sim_repair, run.parts);
  if (!outcome.applied) return;
  if (latest) {
    run.result = std::move(latest->first);
    run.urdf_path = std::move(latest->second);
  }
  if (outcome.final_report) run.result.reports.set("physics_screen", outcome.final_report->to_dict());
  run.result.reports.set("sim_repair", outcome.repair);
}

void physics_screen(Run& run, std::vector<JointPrediction>& joints) {
  const SweepPlan plan = plan_sweep(run.options.physics, joints);
  const validate::SimReport report = screen_and_fill(run, joints, plan);
  repair_failed_joints(run, joints, report);
}

// Whether MoveIt has something to plan for: a planning group, or a
// single-axis joint without the planning-group service.
bool plans_motion(const Run& run) {
  const auto& js = run.result.joints;
  return run.services.build_planning_groups
             ? !run.services.build_planning_groups(js).empty()
             : std::any_of(js.begin(), js.end(), [](const auto& j) { return is_single_axis(j.kind); });
}

// The automatic MoveIt choice: a stationary manipulator, i.e. a robot whose
// base is welded (the one base decision) with something to plan for
// (`plans_nothing` decided), never a drone. A cart, a legged or a flying
// robot gets none.
bool moveit_by_default(const Run& run) {
  if (!run.plan.static_base || run.plan.plans_nothing) return false;
  return robot_class_of(run.parts, run.result.joints, run.options.robot_class) != "drone";
}

// Display or decimated meshes, collision geometry and the first export's
// mass properties. Decimated part meshes come first (the rest read them);
// otherwise the three are independent for every part (each reads the part's
// mesh and writes only its own slot or the part's collision fields), so they
// share one pool of tasks, the slow hulls first: parts of uneven cost no
// longer leave threads idle at the end of each step.
void prepare_meshes(Run& run, const std::vector<JointPrediction>& joints) {
  const FinalizeOptions& o = run.options;
  auto& parts = run.parts;
  const bool display = !o.collision.simplify_meshes && o.load.visual_simplify;
  if (o.collision.simplify_meshes) {
    const ScopedTiming timing("finalize/decimate");
    collision::simplify_part_meshes(parts, o.collision.max_faces);
  }
  const Section timing(run.progress, "finalize/meshes");
  const std::size_t n = parts.size();
  const collision::AssemblySize diag = o.collision.collision ? collision_diagonal(parts, o) : collision::AssemblySize();
  const std::vector<std::optional<std::string>> stems = collision_stems(parts);
  const std::vector<geometry::Points> clear =
      o.collision.collision ? keep_clear_points(parts, &joints, o) : std::vector<geometry::Points>(n);
  std::vector<std::vector<std::string>> part_warnings(n);
  std::vector<assemble::PreparedMass> masses(n);
  std::vector<std::optional<MassInput>> mass_keys(n);
  std::vector<std::optional<collision::DecimatedMesh>> shown(display ? n : 0);
  const std::size_t collision_tasks = o.collision.collision ? n : 0;
  const std::size_t display_tasks = display ? n : 0;
  // The collision geometry is the slow step; without it, the mass properties.
  PartsDone done(run.progress, o.collision.collision ? "finalize/collision" : "finalize/mass", n);
  const auto run_tasks = [&] {
    parallel_for_index(collision_tasks + n + display_tasks, [&](std::size_t task) {
      if (task < collision_tasks) {
        collision_for_part(parts[task].mesh, run.mesh_dir, o, diag, run.mesh_prefix, stems[task], clear[task],
                           part_warnings[task]);
        done.one_more();
        return;
      }
      task -= collision_tasks;
      if (task < n) {
        masses[task] = assemble::prepare_mass(parts[task].mesh);
        mass_keys[task] = mass_input(parts[task].mesh);
        if (!o.collision.collision) done.one_more();
        return;
      }
      task -= n;
      shown[task] = collision::display_mesh_of(parts[task].mesh, o.collision.visual_max_faces);
    });
  };
  try {
    run_tasks();
  } catch (...) {
    // A collision error ends the conversion; the display meshes are set as
    // they were when they came first.
    if (display) collision::apply_display_meshes(parts, shown);
    throw;
  }
  if (display) collision::apply_display_meshes(parts, shown);
  if (o.collision.collision) run.collision_warnings = joined(part_warnings);
  run.masses = std::move(masses);
  run.mass_keys = std::move(mass_keys);
  // The hulls' and the voxel fills' working arrays, freed in whatever order
  // the threads finished, would otherwise stay resident under the physics
  // screen's engine and the writers.
  release_freed_memory();
}

StageContext context_of(Run& run, const std::vector<JointPrediction>& joints, const std::vector<JointPrediction>* loops,
                        WrittenFiles& written) {
  return StageContext{run.robot_name, run.parts, joints,      loops,      run.out_dir, run.mesh_dir,
                      run.urdf_path,  run.options, run.plan, run.result, written};
}

// Writers, the informative stages after them (the provenance manifest last), and the zip.
void write_package(Run& run, const std::vector<JointPrediction>& joints, const std::vector<JointPrediction>* loops) {
  const OutputOptions& o = run.options.output;
  WrittenFiles written;
  // A conversion before a reviewer made every joint fixed may have left a
  // MoveIt package here that still plans them.
  run.plan.plans_nothing = !plans_motion(run);
  // --moveit true or false decides the MoveIt package only; the description
  // package comes with --ros2, with a MoveIt package, and with a robot that
  // gets MoveIt by default even when MoveIt itself was turned off.
  const bool by_default = moveit_by_default(run);
  run.plan.export_moveit = o.export_moveit.value_or(by_default || o.wants_format(formats::kMoveit));
  if (by_default) run.plan.formats.insert(formats::kRos2);
  // A description package an earlier export left here is rewritten too: kept
  // as it was, it would carry a URDF copy (joints, controllers) that is no
  // longer this robot's. Only the generated files are replaced.
  std::error_code ec;
  if (fs::is_directory(run.out_dir / ros2::description_package_name(run.robot_name), ec))
    run.plan.formats.insert(formats::kRos2);
  StageContext context = context_of(run, joints, loops, written);
  {
    const Section writing(run.progress, "finalize/writers");
    walk_exporters(run.services.exporters, context);
  }
  walk_informative(run.services.informative, StageMoment::AfterWriters, context);
  written.mesh_files.insert(written.mesh_files.begin(), run.mesh_files.begin(), run.mesh_files.end());
  const Section timing(run.progress, "finalize/zip");
  if (o.write_zip) write_package_zip(run.out_dir, run.urdf_path, run.mesh_dir, run.robot_name, written);
}

}  // namespace

std::string error_type_name(const std::exception& error) {
  if (const auto* k = dynamic_cast<const KinemoraError*>(&error)) return std::string(k->type_name());
  const char* mangled = typeid(error).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  const auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

ConversionResult finalize(const std::string& robot_name, std::vector<AssemblyPart>& parts,
                          std::vector<JointPrediction>& joints, const fs::path& out_dir, const FinalizeOptions& options,
                          const std::vector<JointPrediction>* loop_joints, const std::vector<PortFrame>* ports,
                          const FinalizeServices& services, const std::optional<Json>& rotation,
                          const std::optional<Json>& transform, const std::vector<Json>& drive_pairs,
                          const Progress& progress) {
  // Welded or free is decided once, here: the URDF, every writer and the
  // MoveIt choice read this one answer.
  Run run{robot_name, parts, out_dir, out_dir / "meshes", options, ports, services, progress};
  run.plan.static_base = is_static_base(parts, joints, options.physics.static_base, options.robot_class);
  run.plan.formats = options.output.formats;
  run.result.reports.set("orient", rotation);
  run.result.reports.set("transform", transform);
  run.result.drive_pairs = drive_pairs;
  run.mesh_prefix = mesh_file_prefix(out_dir, robot_name);
  make_output_dir(run.mesh_dir);
  prepare_meshes(run, joints);
  {
    const Section timing(progress, "finalize/model");
    run.reexport(joints);
  }
  {
    WrittenFiles none;
    StageContext context = context_of(run, joints, loop_joints, none);
    walk_informative(services.informative, StageMoment::AfterModel, context);
  }
  if (options.physics.validate_sim) {
    const Section timing(progress, "finalize/physics-screen");
    physics_screen(run, joints);
  }
  run.result.joints = joints;
  run.result.reports.set("mass", urdf_mass_report(run.urdf_path));
  write_package(run, joints, loop_joints);
  return std::move(run.result);
}

}  // namespace kinemora::pipeline

