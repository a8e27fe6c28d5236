/*
 * Decides which closing joints a simulator model may keep, and lists and runs the writers and
 * informative stages of a finalize run. The registries fix the order of work: walk_exporters and
 * walk_informative go through them one by one and hand each slot the same StageContext. Writers
 * depend on that order, since a later one may test the outputs an earlier one recorded. A writer's
 * error can end the run, while a stage's error is dropped. The stage factories at the end wrap a
 * caller's service and store its answer in the result's reports.
 */
#include "kinemora/pipeline/writers.hpp"

#include <cmath>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "kinemora/dataset/logger.hpp"
#include "kinemora/disjoint_set.hpp"
#include "kinemora/engine/urdf_reader.hpp"
#include "kinemora/export/format_table.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/joints/axis_lines.hpp"
#include "kinemora/joints/mobility.hpp"
#include "kinemora/names/tokenize.hpp"
#include "kinemora/pipeline/provenance.hpp"
#include "kinemora/pipeline/simspec.hpp"
#include "kinemora/schema/classify.hpp"
#include "kinemora/text.hpp"
#include "kinemora/timings.hpp"

namespace kinemora::pipeline {
namespace fs = std::filesystem;
namespace {

// Strings come out bare, because dump() would put JSON quotes around them inside the warning text.
std::string text_of(const Json& v) { return v.is_string() ? v.get<std::string>() : v.dump(); }

// Builds a predicate from two member pointers. The option is read when the walk calls the
// predicate, not when the stage is registered.
template <typename Record>
std::function<bool(const FinalizeOptions&)> flag(Record FinalizeOptions::*record, bool Record::*f) {
  return [record, f](const FinalizeOptions& o) { return o.*record.*f; };
}

}  // namespace

const Joints& StageContext::loop_joints() const {
  // The empty list is static so that the returned reference stays valid when the entry has no
  // loops.
  static const Joints none;
  return loops ? *loops : none;
}

// Worked out afresh on each call and returned by value, so a caller that needs it often should
// keep the result.
Joints StageContext::closing_loop_joints() const { return closing_loops(joints, loop_joints()); }

namespace {

// Whether the cycle `path` + `loop` moves by the Grübler count of that one
// cycle: as many bodies as joints, so d * -1 plus the freedom each joint
// releases. Planar (d = 3) when every hinge axis is parallel to the first and
// every slide lies square to it, as the mobility report reads parallel axes
// (a ball or planar joint fits any plane); spatial (d = 6) otherwise.
bool cycle_moves(const std::vector<const JointPrediction*>& path, const JointPrediction& loop) {
  std::vector<const JointPrediction*> cycle = path;
  cycle.push_back(&loop);
  // An axis of finite, non-zero length: one the parallel test can read.
  const auto readable = [](const std::optional<Triple>& a) {
    if (!a) return false;
    const double n = joints::as_vector(*a).norm();
    return n > 0.0 && std::isfinite(n);
  };
  // Points at the axis of the first hinge met, which all later axes are compared with. It stays
  // null when the cycle has no hinge.
  const std::optional<Triple>* normal = nullptr;
  bool planar = true;
  for (const auto* j : cycle)
    if (j->kind == JointKind::REVOLUTE || j->kind == JointKind::CONTINUOUS) {
      if (!readable(j->axis)) {
        // One unreadable hinge axis settles the matter: the cycle is counted as spatial.
        planar = false;
        break;
      }
      if (!normal) {
        normal = &j->axis;
        continue;
      }
      // The absolute cosine ignores the sign, so hinges drawn with opposite axes still count as
      // parallel.
      if (joints::abs_cos(*j->axis, **normal, 0.0) < joints::kMobilityParallelCos) planar = false;
    }
  if (planar && normal) {
    // Turns the parallel tolerance into one for right angles through sin = sqrt(1 - cos²). Were
    // the parallel limit 0.8, a slide could have an absolute cosine of at most 0.6 with the hinge
    // axis.
    const double square = std::sqrt(1.0 - joints::kMobilityParallelCos * joints::kMobilityParallelCos);
    for (const auto* j : cycle) {
      if (j->kind == JointKind::REVOLUTE || j->kind == JointKind::CONTINUOUS || j->kind == JointKind::FIXED ||
          j->kind == JointKind::SPHERICAL || j->kind == JointKind::PLANAR)
        continue;
      // A kind that is neither listed above nor a slide cannot be placed in the plane, so it makes
      // the count spatial too.
      if (j->kind != JointKind::PRISMATIC || !readable(j->axis) || joints::abs_cos(*j->axis, **normal, 0.0) > square)
        planar = false;
    }
  }
  // Without a hinge there is no plane normal, so a cycle made of slides alone is counted with d =
  // 6.
  planar = planar && normal;
  int freed = 0;
  for (const auto* j : cycle) freed += joints::freed_dof(j->kind, planar);
  // With one freedom per hinge, four parallel hinges give 4 - 3 = 1 and move, three give 0 and
  // lock. Hinges that are not parallel need seven, 7 - 6 = 1.
  return freed - (planar ? 3 : 6) >= 1;
}

}  // namespace

Joints closing_loops(const Joints& tree, const Joints& loops) {
  if (loops.empty()) return {};
  // Every link a joint names, numbered, then grouped into rigid bodies.
  std::map<std::string, std::size_t, std::less<>> index;
  // The size is read before the insertion, so a new name gets the next free number from 0 up. A
  // name seen before keeps its number, because emplace does not overwrite.
  const auto number = [&index](const std::string& name) {
    return index.emplace(name, index.size()).first->second;
  };
  for (const auto& j : tree) number(j.parent), number(j.child);
  // Loops may name links the tree lacks. Numbering them here keeps every index.at below from
  // throwing, and it must come before the set is sized.
  for (const auto& j : loops) number(j.parent), number(j.child);
  DisjointSet bodies(index.size());
  // Only the tree's fixed joints merge bodies. A fixed joint among the loops does not, as it is
  // one of the joints being judged.
  for (const auto& j : tree)
    if (j.kind == JointKind::FIXED) bodies.unite(index.at(j.parent), index.at(j.child));
  // The movable joints between bodies, both ways.
  std::map<std::size_t, std::vector<std::pair<std::size_t, const JointPrediction*>>> next;
  for (const auto& j : tree)
    if (j.kind != JointKind::FIXED) {
      const std::size_t a = bodies.find(index.at(j.parent)), b = bodies.find(index.at(j.child));
      next[a].emplace_back(b, &j);
      next[b].emplace_back(a, &j);
    }
  // The tree's movable joints from body `from` to body `to`, or nothing when no path joins them.
  const auto path_between = [&next](std::size_t from, std::size_t to) -> std::optional<std::vector<const JointPrediction*>> {
    // Maps each reached body to the body it was reached from and the joint used. The start maps to
    // itself with a null joint, which the walk back below never reads.
    std::map<std::size_t, std::pair<std::size_t, const JointPrediction*>> came;
    came.emplace(from, std::make_pair(from, nullptr));
    std::vector<std::size_t> queue = {from};
    // Breadth-first search. The queue grows while it is read, hence the index instead of an
    // iterator, and the first path found has the fewest joints.
    for (std::size_t i = 0; i < queue.size() && !came.contains(to); ++i)
      if (const auto it = next.find(queue[i]); it != next.end())
        for (const auto& [body, joint] : it->second)
          if (came.emplace(body, std::make_pair(queue[i], joint)).second) queue.push_back(body);
    if (!came.contains(to)) return std::nullopt;
    std::vector<const JointPrediction*> path;
    // Walks back from the goal, so the joints come out in reverse. The freedom count is a sum and
    // does not depend on their order.
    for (std::size_t at = to; at != from; at = came.at(at).first) path.push_back(came.at(at).second);
    return path;
  };
  Joints out;
  for (const auto& j : loops) {
    const std::size_t a = bodies.find(index.at(j.parent)), b = bodies.find(index.at(j.child));
    if (a == b) continue;
    // A loop joining two trees closes no cycle of the tree and is kept as written.
    const auto path = path_between(a, b);
    // Take parallel hinges base-A and base-B with a loop hinge A-B: the path holds two joints, the
    // cycle three, 3 - 3 = 0, and the loop is dropped. With a further link C hinged to A and the
    // loop hinge between C and B, the cycle has four and the loop stays.
    if (path && !cycle_moves(*path, j)) continue;
    out.push_back(j);
  }
  return out;
}

std::optional<std::string> StageContext::description_urdf_text() const {
  // Gives text only once the description package is recorded in the outputs, so a writer that
  // calls this must come after that one in the walk.
  const std::optional<Path> package = result.output(formats::kRos2);
  if (!package) return std::nullopt;
  const fs::path copy = *package / "urdf" / urdf_path.filename();
  if (!fs::is_regular_file(copy)) return std::nullopt;
  return read_text_file(copy);
}

Exporters standard_exporters() {
  using P = FinalizePlan;
  using formats::format_info;
  // Takes name, label and suffix from the format table, so those stay the same wherever the format
  // is named. A null `wanted` leaves the choice to the plan's format list.
  const auto side_file = [](const char* name, std::function<bool(const P&)> wanted,
                            std::function<bool(const StageContext&)> ready, bool failure_is_warning) {
    const formats::FormatInfo& f = format_info(name);
    return Exporter{f.name, f.label, std::move(wanted), nullptr, Output::SideFile, std::move(ready),
                    failure_is_warning, f.suffix};
  };
  Exporters e;
  // The MoveIt package needs the description package's URDF; the world needs the SDF model.
  e.add({formats::kRos2, format_info(formats::kRos2).label,
         [](const P& p) { return p.wants_format(formats::kRos2) || p.export_moveit; }, nullptr,
         Output::PackageDir});
  // With nothing to plan the MoveIt writer runs whether or not the package
  // is wanted: it writes none and takes away one an earlier export left.
  e.add({formats::kMoveit, format_info(formats::kMoveit).label,
         [](const P& p) { return p.export_moveit || p.plans_nothing; }, nullptr, Output::PackageDir});
  // After the packages: the drive file also goes into the description
  // package. Its writer runs without drive pairs too, to take away a drive
  // file an earlier export into the folder wrote.
  e.add(side_file(formats::kDiffDrive, [](const P&) { return true; }, nullptr, true));
  // Also runs when only the world is asked for, since that writer needs this one's output. It has
  // to stay ahead of the world in the list.
  e.add(side_file(
      formats::kSdf, [](const P& p) { return p.wants_format(formats::kSdf) || p.wants_format(formats::kWorld); },
      nullptr, false));
  // The last argument decides what an error does: for this format and Drake it becomes a warning,
  // for SDF, USD and the world it ends the run.
  e.add(side_file(formats::kMjcf, nullptr, nullptr, true));
  e.add(side_file(formats::kUsd, nullptr, nullptr, false));
  e.add(side_file(formats::kDrake, nullptr, nullptr, true));
  e.add(side_file(
      formats::kWorld, nullptr, [](const StageContext& c) { return c.result.outputs.contains(formats::kSdf); },
      false));
  return e;
}

InformativeStages standard_informative_stages() {
  using O = FinalizeOptions;
  InformativeStages s;
  s.add({"sensors", StageMoment::AfterModel, nullptr, nullptr});
  s.add({"mobility", StageMoment::AfterModel, flag(&O::physics, &PhysicsOptions::compute_mobility), nullptr});
  // This default only warns, and only if the check was asked for. Assigning `run` replaces it as a
  // whole, including the test of the option.
  s.add({"roundtrip", StageMoment::AfterWriters, nullptr, [](StageContext& c) {
           if (c.options.output.verify_roundtrip) c.warn(unavailable_line("export round-trip check"));
         }});
  s.add({"simspec", StageMoment::AfterWriters, flag(&O::output, &OutputOptions::write_simspec), nullptr});
  s.add({"roles", StageMoment::AfterWriters, nullptr, nullptr});
  s.add({"similar_robots", StageMoment::AfterWriters, nullptr, nullptr});
  s.add({"template_check", StageMoment::AfterWriters, [](const O& o) { return !is_unset(o.output.template_id); },
         nullptr});
  // Runs after the writers and adds its own path to the side files, as walk_informative records no
  // paths for its stages.
  s.add({"provenance", StageMoment::AfterWriters, flag(&O::output, &OutputOptions::write_provenance),
         [](StageContext& c) {
           const Path manifest = c.out_dir / (c.robot_name + ".provenance.json");
           ProvenanceManifest built = build_manifest(c.robot_name, c.result.joints);
           built.rotation = c.result.reports.get("orient");
           built.transform = c.result.reports.get("transform");
           c.written.side_files.push_back(write_manifest(built, manifest));
         }});
  return s;
}

void walk_exporters(const Exporters& exporters, StageContext& c) {
  for (const Exporter& e : exporters) {
    if (!(e.wanted ? e.wanted(c.plan) : c.plan.wants_format(e.name))) continue;
    // A writer that is wanted but not ready is passed over without a warning. The test comes
    // before the one for a missing `write`, so such a slot adds no unavailable line either.
    if (e.ready && !e.ready(c)) continue;
    if (!e.write) {
      c.warn(unavailable_line(e.label));
      continue;
    }
    // Set anew for each writer, and emptied for those without a suffix, so none sees the path of
    // the one before.
    c.target = e.file_suffix.empty() ? Path{} : c.out_dir / (c.robot_name + e.file_suffix);
    std::optional<Path> made;
    try {
      const ScopedTiming timing("write/" + e.name);
      made = e.write(c);
    } catch (const std::exception& error) {
      // Rethrowing stops the walk: later writers do not run, while outputs recorded so far stay in
      // the result.
      if (!e.failure_is_warning) throw;
      c.warn("[WARNING] " + e.label + " failed: " + error.what());
      continue;
    }
    // Reached only if the writer returned normally, even when it made nothing. A failed writer
    // leaves no record here, so a later `ready` that looks for it finds none.
    c.result.outputs.set(e.name, made);
    if (made) (e.output == Output::PackageDir ? c.written.package_dirs : c.written.side_files).push_back(*made);
  }
}

void walk_informative(const InformativeStages& stages, StageMoment moment, StageContext& c) {
  for (const InformativeStage& s : stages) {
    // `run` is tested before `wanted`, so the predicate of an empty slot is not called.
    if (s.when != moment || !s.run || (s.wanted && !s.wanted(c.options))) continue;
    try {
      const ScopedTiming timing("stage/" + std::string(s.name));
      s.run(c);
    } catch (const std::exception&) {
      // Informative: the conversion stands without this stage's answer.
    }
  }
}

StageRun roundtrip_stage(std::function<Json(const ConversionResult&, const Path&)> verify) {
  return [verify = std::move(verify)](StageContext& c) {
    ConversionResult& r = c.result;
    const auto& made = r.outputs;
    // Besides the explicit option, an SDF, USD or world output is enough to start the check.
    if (!(c.options.output.verify_roundtrip || made.contains(formats::kSdf) || made.contains(formats::kUsd) ||
          made.contains(formats::kWorld))) return;
    // The check knows the loop joints the SDF keeps on purpose.
    if (r.loop_joints.empty()) r.loop_joints = c.loop_joints();
    // If the service throws, no report is set and no warning is added, because the walk swallows
    // the error.
    Json rt = verify(r, c.out_dir);
    r.reports.set("roundtrip", rt);
    // Only an explicit false warns; an answer without "ok" passes quietly. Notes "a" and "b" are
    // joined as "a; b".
    if (rt.is_object() && rt.contains("ok") && rt.at("ok") == false) {
      std::string notes;
      if (rt.contains("notes"))
        for (const auto& n : rt.at("notes")) notes += (notes.empty() ? "" : "; ") + text_of(n);
      c.warn("[WARNING] export round-trip inconsistency: " + notes);
    }
  };
}

StageRun simspec_stage(std::function<Json(const Parts&, const Joints&)> build) {
  return [build = std::move(build)](StageContext& c) {
    Json spec = build(c.parts, c.joints);
    // The URDF is read back from disk, so the masses match the file as written and not the values
    // the builder used.
    take_model_masses(spec, engine::read_urdf(c.urdf_path));
    // Stored before the file is written, so the report survives if the write throws.
    c.result.reports.set("simspec", spec);
    write_text_atomic(c.out_dir / (c.robot_name + ".simspec.json"), dataset::jsonl_text(spec));
  };
}

StageRun roles_stage(std::function<Json(const Joints&)> tag) {
  return [tag = std::move(tag)](StageContext& c) {
    const auto& js = c.result.joints;
    Json rr = tag(js);
    const std::string user_class = c.options.robot_class.value_or("");
    // Whitespace is stripped for the blank test only. A class given by the user ends the stage
    // here, without a vote and without a confidence.
    if (!strip_ascii_whitespace(user_class).empty()) {
      rr["robot_class"] = user_class;
      rr["robot_class_source"] = "user";
      c.result.reports.set("roles", std::move(rr));
      return;
    }
    std::vector<std::string> toks;
    for (const auto& p : c.parts)
      for (auto& t : names::tokenize(p.mesh.name)) toks.push_back(std::move(t));
    for (const auto& j : js)
      for (auto& t : names::tokenize(j.child)) toks.push_back(std::move(t));
    // Kinds that do not occur read as 0 below, because operator[] creates the missing entry.
    std::map<JointKind, int> hist;
    for (const auto& j : js) ++hist[j.kind];
    // Four revolute, two continuous and one prismatic joint give movable 7. Fixed, ball and planar
    // joints are in no entry.
    schema::DofSignature dof = {
        {"movable", hist[JointKind::REVOLUTE] + hist[JointKind::CONTINUOUS] + hist[JointKind::PRISMATIC]},
        {"revolute", hist[JointKind::REVOLUTE]},
        {"prismatic", hist[JointKind::PRISMATIC]},
        {"continuous", hist[JointKind::CONTINUOUS]}};
    const schema::RobotClass cls = schema::classify_robot(toks, {}, dof);
    rr["robot_class"] = cls.name;
    rr["robot_class_confidence"] = cls.confidence;
    rr["robot_class_source"] = "auto";
    c.result.reports.set("roles", std::move(rr));
  };
}

}  // namespace kinemora::pipeline
