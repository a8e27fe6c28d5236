#include "kinemora/pipeline/apply.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>

#include "kinemora/assemble/joint_emission.hpp"
#include "kinemora/dataset/logger.hpp"
#include "kinemora/file_kind.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/normalize.hpp"
#include "kinemora/joints/calibration.hpp"
#include "kinemora/joints/compound.hpp"
#include "kinemora/joints/mimic_limits.hpp"
#include "kinemora/orient/ground.hpp"
#include "kinemora/orient/rotation.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/finalize.hpp"
#include "kinemora/pipeline/joint_stage.hpp"
#include "kinemora/pipeline/loaders.hpp"
#include "kinemora/pipeline/loading.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "kinemora/pipeline/sim_limits.hpp"
#include "kinemora/review/corrections.hpp"
#include "kinemora/text.hpp"
#include "kinemora/pipeline/output_lock.hpp"

namespace kinemora::pipeline {
namespace fs = std::filesystem;
namespace {

bool close_to_identity(const std::vector<std::vector<double>>& r) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      const double id = i == j ? 1.0 : 0.0;
      if (!(std::abs(r[i][j] - id) <= 1e-8 + 1e-5 * std::abs(id))) return false;
    }
  return true;
}

}  // namespace

bool is_onshape_source(const std::string& source) {
  if (source.rfind("onshape:", 0) == 0) return true;
  return source.find(kOnshapeDomain) != std::string::npos && source.rfind("http", 0) == 0;
}

fs::path locate_source(const std::string& source, const fs::path& review_path) {
  const fs::path path = source;
  if (path.is_absolute()) return path;
  std::error_code ec;
  const fs::path beside = review_path.parent_path() / path;
  if (fs::exists(beside, ec)) return beside;
  return path;
}

std::string stored_source(const std::string& source) {
  if (source.empty() || is_onshape_source(source)) return source;
  std::error_code ec;
  const fs::path absolute = fs::absolute(source, ec);
  return ec ? source : absolute.lexically_normal().string();
}

std::optional<PipelineOptions> recorded_options(const review::ReviewDocument& doc) {
  if (!doc.options || !doc.options->is_object()) return std::nullopt;
  // A document from another version may record options this build does not
  // have; those cannot change what this build does, so they are dropped.
  Json known = Json::object();
  const auto& names = option_field_names();
  for (auto it = doc.options->begin(); it != doc.options->end(); ++it)
    if (std::find(names.begin(), names.end(), it.key()) != names.end()) known[it.key()] = it.value();
  try {
    return options_from_json(known);
  } catch (const std::invalid_argument& e) {
    throw review::InvalidReviewError(std::string("options: ") + e.what());
  }
}

namespace {

// Apply's steps: the services' own, or the pipeline's where the services
// leave one empty.
class ApplyRoad {
 public:
  explicit ApplyRoad(const ApplyServices& services) : services(services) {}

  Parts load(const Path& path, const LoadSwitches& switches) const {
    return services.load_assembly ? services.load_assembly(path) : ingest::load_assembly(path, load_options(switches));
  }
  void normalize(Parts& parts, bool scale, bool repair) const {
    if (services.normalize_assembly) {
      services.normalize_assembly(parts, scale, repair);
    } else {
      ingest::normalize_assembly(parts, scale, repair);
    }
  }
  std::pair<Parts, Joints> derive(const Path& input, Parts parts, const DerivationOptions& options) const {
    JointStageOutputs unused;
    return run_joint_stage(input, std::move(parts), options, unused, services.stages.derive);
  }
  // A source whose joints were declared (an Onshape document, a contract,
  // an exporter package), read by the loader its conversion used.
  LoadedAssembly load_declared(const std::string& kind, const std::string& what, const std::string& source) const {
    const InputLoader& loader = loader_for(services.stages.load.loaders, kind, what);
    return loader.load({source, Json::object(), {}});
  }
  // The turn upright; none without the orientation service, or when it turned nothing.
  std::optional<Eigen::Matrix3d> orient(Parts& parts, Joints& joints) const {
    const auto& turn = services.stages.orient.orient_assembly;
    return turn ? turn(parts, joints) : std::nullopt;
  }
  // The shift subtracted, none when nothing moved.
  std::optional<Eigen::Vector3d> ground(Parts& parts, Joints& joints) const {
    if (services.ground_assembly) return services.ground_assembly(parts, joints);
    return orient::ground_assembly(parts, joints);
  }
  void rotate(Parts& parts, Joints& joints, const Eigen::Matrix3d& r) const {
    if (services.apply_rotation) {
      services.apply_rotation(parts, joints, r);
    } else {
      orient::apply_rotation(parts, joints, r);
    }
  }
  ConversionResult finish(const std::string& robot, Parts& parts, Joints& joints, const Joints& loops,
                          const std::optional<std::vector<PortFrame>>& ports, const Path& out,
                          const FinalizeOptions& options, const std::optional<Json>& rotation,
                          const std::optional<Json>& transform, const std::vector<Json>& drive_pairs) const {
    if (services.finalize)
      return services.finalize(robot, parts, joints, loops, out, options, rotation, transform, drive_pairs);
    return finalize(robot, parts, joints, out, options, &loops, ports ? &*ports : nullptr, services.stages.finalize,
                    rotation, transform, drive_pairs, services.stages.progress);
  }
  void log(const Path& path, const Json& record) const {
    if (services.append_log_record) {
      services.append_log_record(path, record);
    } else {
      dataset::append_line(path, dataset::jsonl_text(record));
    }
  }

 private:
  const ApplyServices& services;
};

using ApplyParts = Parts;
using ApplyJoints = Joints;

struct Rebuilt {
  ApplyParts parts;
  std::optional<Eigen::Matrix3d> turn;  // orientation's turn, none when the frame was kept
  // An exporter package's port frames, placed with the parts; none for
  // other sources, as their conversions had none.
  std::optional<std::vector<PortFrame>> ports;
  // The joints a declared source states, as its loader read them again.
  ApplyJoints declared;
};

// The review holds no effort, velocity or mimic offset: what the source
// states for a joint the review kept (the same two links, the same kind, and
// for the offset the same leader) is taken again from the source, so the
// applied URDF drives and couples it as the converted one did.
void carry_stated_values(ApplyJoints& corrected, const ApplyJoints& declared) {
  for (JointPrediction& j : corrected) {
    const auto same = std::find_if(declared.begin(), declared.end(), [&](const JointPrediction& d) {
      return d.parent == j.parent && d.child == j.child && d.kind == j.kind;
    });
    if (same == declared.end()) continue;
    j.stated_effort = same->stated_effort;
    j.stated_velocity = same->stated_velocity;
    if (j.mimic && same->mimic && j.mimic->first == same->mimic->first) j.mimic_offset = same->mimic_offset;
  }
}

// A local source whose joints were declared rather than derived: its
// conversion read it through an input loader and wrote the declared joints
// as they came, so apply rebuilds it the same way.
enum class DeclaredSource { None, Contract, ExporterPackage };

DeclaredSource declared_source(const fs::path& path) {
  std::error_code ec;
  // The exporter's graph.json stands for its package folder, as sw-build takes it.
  if (fs::is_directory(path, ec) || path.filename() == "graph.json") return DeclaredSource::ExporterPackage;
  const std::string suffix = ascii_lower(path.extension().string());
  if (suffix == ".urdf") return DeclaredSource::ExporterPackage;
  if (suffix == ".json") return DeclaredSource::Contract;
  return DeclaredSource::None;
}

// Steps 6 and 7: the assembly rebuilt from the document's source, oriented
// by the re-derived joints.
Rebuilt rebuild_assembly(const std::string& source, const fs::path& review_path, const PipelineOptions& opts,
                         const ApplyRoad& steps) {
  Rebuilt out;
  ApplyParts& parts = out.parts;
  ApplyJoints raw_joints;
  bool derived = false;
  // Onshape and other declared sources keep their joints and their frame:
  // repaired, never rescaled, re-derived or turned.
  const bool onshape = is_onshape_source(source);
  fs::path path = source;
  if (onshape) {
    parts = steps.load_declared("onshape", "Onshape ingestion", source).parts;
    if (opts.input.normalize) steps.normalize(parts, false, true);
  } else {
    path = locate_source(source, review_path);
    std::error_code ec;
    if (!fs::exists(path, ec))
      throw InputNotFoundError("source CAD file '" + source + "' (from review document) not found");
    const DeclaredSource kind = declared_source(path);
    if (kind != DeclaredSource::None) {
      const bool contract = kind == DeclaredSource::Contract;
      LoadedAssembly loaded =
          contract ? steps.load_declared("contract", "Assembly contract ingestion", path.string())
                   : steps.load_declared("exporter_package", "Exporter-package ingestion", path.string());
      parts = std::move(loaded.parts);
      out.declared = std::move(loaded.joints);
      if (kind == DeclaredSource::ExporterPackage) out.ports = std::move(loaded.ports);
      if (opts.input.normalize) steps.normalize(parts, false, true);
      return out;
    }
    parts = steps.load(path, opts.input.environment);
    if (opts.input.normalize && !is_brep_file(path)) steps.normalize(parts, true, true);
    if (opts.derivation.consolidate_rigid) {
      std::tie(parts, raw_joints) = steps.derive(path, std::move(parts), opts.derivation);
      derived = true;
    }
  }
  if (opts.orient.turns() && !onshape) {
    if (!derived) std::tie(parts, raw_joints) = steps.derive(path, std::move(parts), opts.derivation);
    out.turn = steps.orient(parts, raw_joints);
  }
  return out;
}

// Step 8: every row names links of the rebuilt assembly. A compound joint's
// massless link between two hinges ("<part>__axis_<k>", made by the joint
// stage and no part of any source) counts as one when it names a rebuilt
// part and sits inside a chain: the child of one row and the parent of
// another.
bool compound_link_of(const std::string& name, const std::set<std::string>& parts) {
  const std::optional<std::string> part = joints::compound_link_part(name);
  return part && parts.count(*part) > 0;
}

void check_links(const review::ReviewDocument& doc, const ApplyParts& parts) {
  std::set<std::string> links;
  for (const auto& p : parts) links.insert(p.mesh.name);
  std::map<std::string, int> as_child, as_parent;
  for (const auto& row : doc.joints) {
    ++as_child[row.child];
    ++as_parent[row.parent];
  }
  const auto in_chain = [&](const std::string& name) {
    return as_child[name] == 1 && as_parent[name] >= 1 && compound_link_of(name, links);
  };
  for (const auto& row : doc.joints)
    for (const std::string* name : {&row.parent, &row.child})
      if (!links.count(*name) && !in_chain(*name))
        throw review::InvalidReviewError(row.label() + ": link '" + *name +
                                         "' is not in the assembly rebuilt from the source (the source changed, or "
                                         "the options differ from the conversion's)");
}

// What step 9 did: the extra rotation applied, and the shifts of the
// grounding before and after it (each none when it did not happen).
struct Placed {
  std::optional<Eigen::Matrix3d> extra;
  std::optional<Eigen::Vector3d> shift, shift_after;
};

// Step 9: grounding, and the extra rotation of parts, corrected joints and
// loops (these two in the document's frame, already grounded).
Placed place(ApplyParts& parts, ApplyJoints& corrected, ApplyJoints& loops,
             std::optional<std::vector<PortFrame>>& ports, const OrientOptions& opts, const ApplyRoad& steps) {
  Placed out;
  const bool ground = opts.grounds();
  // Ports hang off the parts: they take every shift and turn the parts take.
  const auto shift_ports = [&](const Eigen::Vector3d& shift) {
    if (!ports) return;
    for (auto& port : *ports)
      for (int i = 0; i < 3; ++i) port.xyz[i] -= shift[i];
  };
  if (ground) {
    ApplyJoints none;
    out.shift = steps.ground(parts, none);
    if (out.shift) shift_ports(*out.shift);
  }
  if (!opts.extra_rotation) return out;
  const auto& r = *opts.extra_rotation;
  const bool square =
      r.size() == 3 && std::all_of(r.begin(), r.end(), [](const auto& row) { return row.size() == 3; });
  if (!square || close_to_identity(r)) return out;
  Eigen::Matrix3d m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m(i, j) = r[i][j];
  steps.rotate(parts, corrected, m);
  if (!loops.empty()) {
    ApplyParts none;
    steps.rotate(none, loops, m);
  }
  if (ports) orient::rotate_ports(*ports, m);
  out.extra = m;
  if (ground) out.shift_after = steps.ground(parts, corrected);
  // Grounding moved the corrected joints; the loops take the same shift.
  if (out.shift_after) {
    orient::shift_joint_origins(loops, *out.shift_after);
    shift_ports(*out.shift_after);
  }
  return out;
}

// Limits the conversion's physics screen clamped, or put on a twin crank's or
// a chain's side, are its finding, and the screen takes them as they are. A
// joint the person edited (its kind, axis, limits, intent, parent or pivot)
// is screened afresh: its corpus prior is clamped and put on its side again,
// as the conversion's was. A side read about the old axis would otherwise
// stay on the same side of zero about the new one.
void rescreen_edited(const review::ReviewDocument& doc, ApplyJoints& corrected) {
  for (std::size_t i = 0; i < corrected.size() && i < doc.joints.size(); ++i) {
    const review::JointReview& row = doc.joints[i];
    std::optional<std::string>& source = corrected[i].limits_source;
    if (!(row.was_edited() || row.origin_edited()) || !source) continue;
    while (const auto mark = screened_mark(*source)) source->resize(source->size() - mark->size());
  }
}

// Followers whose range is mapped afresh from their leader's: the person
// changed the leader's limits (or this row's coupling, or a leader above it
// was mapped afresh) and left this row's limits as they were. Those were
// mapped from the old range: kept, they would stop the leader short of the
// travel the person typed, or let the follower run past where the linkage
// takes it. Limits the person typed on a follower are theirs.
std::set<std::string> followers_to_remap(const review::ReviewDocument& doc) {
  std::map<std::string, const review::JointReview*> row_of_child;
  for (const auto& row : doc.joints) row_of_child.emplace(row.child, &row);
  std::set<std::string> remap;
  // The document refuses mimic cycles, so a pass per row reaches the end of every chain.
  for (std::size_t pass = 0; pass < doc.joints.size(); ++pass) {
    bool added = false;
    for (const auto& row : doc.joints) {
      if (!row.mimic || remap.count(row.child) || row.limits_edited()) continue;
      const auto leader = row_of_child.find(row.mimic->first);
      if (leader == row_of_child.end()) continue;
      if (row.mimic_edited() || leader->second->limits_edited() || remap.count(leader->first)) {
        remap.insert(row.child);
        added = true;
      }
    }
    if (!added) break;
  }
  return remap;
}

// The document's drive pairs whose two wheels still turn on their joints and
// are driven: a wheel the person made fixed, a slide, or one marked passive
// or made a follower drives nothing, and a drive controller needs a command
// for every wheel it names.
std::vector<Json> turning_drive_pairs(const review::ReviewDocument& doc, const ApplyJoints& corrected) {
  std::set<std::string> turning;
  for (const auto& j : corrected)
    if ((j.kind == JointKind::CONTINUOUS || j.kind == JointKind::REVOLUTE) && assemble::is_driven_by_actuator(j))
      turning.insert(j.child);
  std::vector<Json> out;
  for (const auto& pair : doc.drive_pairs)
    if (turning.count(pair.left_joint) && turning.count(pair.right_joint)) out.push_back(joints::to_json(pair));
  return out;
}

// The whole placement of the input: x -> E (R x - s) - s', with the turn R of
// orientation, the shift s, the extra rotation E and the shift s' after it.
std::optional<Json> placement_report(const std::optional<Eigen::Matrix3d>& turn, const Placed& placed) {
  if (!turn && !placed.shift && !placed.extra && !placed.shift_after) return std::nullopt;
  const Eigen::Matrix3d e = placed.extra.value_or(Eigen::Matrix3d::Identity());
  const Eigen::Vector3d translation =
      -(e * placed.shift.value_or(Eigen::Vector3d::Zero())) - placed.shift_after.value_or(Eigen::Vector3d::Zero());
  return orient::transform_report(e * turn.value_or(Eigen::Matrix3d::Identity()), translation);
}

// The whole turn applied to the input, as convert reports it.
std::optional<Json> turn_report(const std::optional<Eigen::Matrix3d>& orient, const std::optional<Eigen::Matrix3d>& extra) {
  if (!orient && !extra) return std::nullopt;
  const Eigen::Matrix3d total =
      extra.value_or(Eigen::Matrix3d::Identity()) * orient.value_or(Eigen::Matrix3d::Identity());
  return orient::rotation_report(total);
}

// Step 12: the package's review is the document it was made from. Beside
// the file read that is the file itself; elsewhere an earlier conversion's
// review would go on stating joints the package no longer has, and applying
// it would drop the person's corrections.
void save_beside_package(const review::ReviewDocument& doc, const fs::path& review_path, const fs::path& out,
                         const std::string& robot) {
  const fs::path target = review_path_for(out, robot);
  std::error_code ec;
  if (fs::equivalent(target, review_path, ec)) return;
  review::ReviewDocument copy = doc;
  // A relative source was found beside the file read; from the new folder it
  // would be looked for elsewhere.
  if (!is_onshape_source(copy.source_input) && fs::path(copy.source_input).is_relative())
    copy.source_input = stored_source(locate_source(copy.source_input, review_path).string());
  copy.save(target);
}

}  // namespace

ApplyResult apply_review(const fs::path& review_path, const std::optional<fs::path>& out_dir,
                         const std::optional<PipelineOptions>& options, bool log, const ApplyServices& services) {
  const ApplyRoad steps(services);
  const review::ReviewDocument doc = review::ReviewDocument::load(review_path);
  fs::path out = out_dir ? *out_dir : review_path.parent_path();
  if (out.empty()) out = ".";
  if (doc.source_input.empty())
    throw std::invalid_argument(review_path.filename().string() +
                                " has no 'source_input'; cannot re-ingest the CAD. Re-run 'convert' to regenerate "
                                "a complete review document.");
  review::check_robot_name(doc.robot_name);
  check_robot_name_length(doc.robot_name);
  // Apply rewrites the package in place: no conversion may write the folder
  // meanwhile. A folder that does not exist yet has no other writer.
  std::optional<OutputFolderLock> folder_lock;
  if (fs::is_directory(out)) folder_lock.emplace(out);
  PipelineOptions opts;
  if (options) {
    opts = *options;
  } else if (auto recorded = recorded_options(doc)) {
    opts = std::move(*recorded);
  }
  ApplyJoints corrected = doc.corrected_joints();
  rescreen_edited(doc, corrected);
  joints::map_followers_to_leaders(corrected, followers_to_remap(doc));
  ApplyJoints loops = doc.loops;
  const std::vector<Json> corrections = review::diff_corrections(doc);
  review::check_tree(doc);

  Rebuilt rebuilt = rebuild_assembly(doc.source_input, review_path, opts, steps);
  ApplyParts& parts = rebuilt.parts;
  check_links(doc, parts);
  carry_stated_values(corrected, rebuilt.declared);
  const Placed placed = place(parts, corrected, loops, rebuilt.ports, opts.orient, steps);

  ApplyResult result;
  // The name becomes file names and the model's name the way a name given to
  // convert does; a document convert wrote keeps its name unchanged.
  const std::string robot = safe_name(doc.robot_name);
  result.result = steps.finish(robot, parts, corrected, loops, rebuilt.ports, out, opts.finalize_options(),
                               turn_report(rebuilt.turn, placed.extra), placement_report(rebuilt.turn, placed),
                               turning_drive_pairs(doc, corrected));
  if (!loops.empty()) {
    // As convert reports them: the loops cut, and which the formats keep.
    result.result.loop_joints = loops;
    result.result.validation_warnings.push_back(loop_joints_line(loops, closing_loops(result.result.joints, loops)));
  }
  save_beside_package(doc, review_path, out, robot);
  result.num_joints_changed = static_cast<int>(corrections.size());
  result.corrections = corrections;
  if (log && !corrections.empty()) try {
      steps.log(joints::configured_corrections_log(out / "dataset" / "corrections.jsonl"),
                review::correction_log_record(doc, corrections));
    } catch (const std::exception& e) {
      result.result.validation_warnings.push_back(std::string("[WARNING] correction log not written: ") + e.what());
    }
  if (folder_lock) flush_output_folder(out);
  return result;
}

}  // namespace kinemora::pipeline
