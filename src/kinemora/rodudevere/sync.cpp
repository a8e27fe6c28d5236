#include "kinemora/rodudevere/sync.hpp"

#include <stdlib.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <system_error>

#include "kinemora/fs.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/pipeline/naming.hpp"
#include "kinemora/pipeline/output_lock.hpp"
#include "kinemora/review/corrections.hpp"

namespace kinemora::rodudevere {
namespace fs = std::filesystem;

namespace {

using review::JointReview;
using review::ReviewDocument;

// A fresh folder inside the project, removed with everything in it when the
// cycle ends, committed or not.
class StagingFolder {
 public:
  explicit StagingFolder(const fs::path& project_dir) {
    std::string pattern = (project_dir / (std::string(kStagingPrefix) + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a staging folder in '" + project_dir.string() + "': " +
                               std::generic_category().message(errno));
    path_ = pattern;
  }
  ~StagingFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Staging folders of runs that were killed; the lock says none is in use.
void remove_stale_staging(const fs::path& project_dir) {
  std::error_code ec;
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(project_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(kStagingPrefix) && it->is_directory(ec) && !it->is_symlink(ec))
      stale.push_back(it->path());
  }
  for (const fs::path& p : stale) fs::remove_all(p, ec);
}

// Moves every entry of `from` over its place in `to`: folders present in
// both are merged, anything else replaced by one rename each (a link in the
// project is replaced, never followed). `last` (a top-level name) moves last.
void merge_into(const fs::path& from, const fs::path& to, const std::string& last) {
  std::vector<fs::path> entries;
  for (const fs::directory_entry& e : fs::directory_iterator(from)) entries.push_back(e.path());
  std::sort(entries.begin(), entries.end());
  std::stable_partition(entries.begin(), entries.end(),
                        [&](const fs::path& p) { return p.filename().string() != last; });
  for (const fs::path& e : entries) {
    const fs::path target = to / e.filename();
    const fs::file_status es = fs::symlink_status(e);
    std::error_code ec;
    const fs::file_status ts = fs::symlink_status(target, ec);
    if (fs::is_directory(es) && fs::is_directory(ts)) {
      merge_into(e, target, "");
      continue;
    }
    if (fs::exists(ts) && fs::is_directory(es) != fs::is_directory(ts)) fs::remove_all(target);
    fs::rename(e, target);
  }
}

fs::path relocate(const fs::path& p, const fs::path& staging, const fs::path& project) {
  if (p.empty()) return p;
  const fs::path rel = p.lexically_normal().lexically_relative(staging.lexically_normal());
  if (rel.empty() || *rel.begin() == "..") return p;
  return rel == "." ? project : project / rel;
}

void relocate_strings(Json& v, const std::string& staging, const fs::path& project) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s == staging || s.starts_with(staging + "/")) v = relocate(s, staging, project).string();
  } else if (v.is_structured()) {
    for (Json& x : v) relocate_strings(x, staging, project);
  }
}

pipeline::ConversionResult relocated(pipeline::ConversionResult r, const fs::path& staging, const fs::path& project) {
  r.urdf_path = relocate(r.urdf_path, staging, project);
  r.mesh_dir = relocate(r.mesh_dir, staging, project);
  pipeline::NamedValues<fs::path> outputs;
  for (const auto& [name, path] : r.outputs) outputs.set(name, relocate(path, staging, project));
  r.outputs = std::move(outputs);
  pipeline::NamedValues<Json> reports;
  for (auto [name, report] : r.reports) {
    relocate_strings(report, staging.string(), project);
    reports.set(name, std::move(report));
  }
  r.reports = std::move(reports);
  return r;
}

std::optional<std::string> snapshot_drift_warning(const SyncProject& project) {
  const std::vector<std::int64_t> versions = project.versions();
  if (versions.empty()) return std::nullopt;
  const fs::path live = project.directory / (project.name + ".urdf");
  const fs::path frozen = project.version_dir(versions.back()) / "robot.urdf";
  std::error_code ec;
  if (!fs::is_regular_file(live, ec) || !fs::is_regular_file(frozen, ec)) return std::nullopt;
  try {
    if (read_text_lf(live) == read_text_lf(frozen)) return std::nullopt;
  } catch (const std::exception&) {
  }
  return "[WARNING] " + project.name + ".urdf differs from versions/v" + std::to_string(versions.back()) +
         "/robot.urdf, the last snapshot: a change made since the last sync (a promoted change?) is replaced by "
         "this sync's re-export; the snapshot keeps it";
}

// The decisions a revision must keep of a stored row: its correction record
// (review::joint_diff), with the origin a person moved (or a fixed child's
// frame they placed) and the frame they turned, which the correction log
// leaves out, so the re-exported robot comes out as reviewed. `fresh` is the
// paired row, none for a row with no pair. A frame turned apart from what
// its child carries reads as turned in its snapshot whether or not a person
// turned it (JointReview::from_prediction); such a turn is carried only when
// the paired fresh row is inferred with the same carried turn (the CAD kept
// that joint's frame) and stands otherwise, so a frame the revision turned
// is not turned back, and without a pair the turn is not reported.
std::optional<Json> carry_record(const JointReview& row, const JointReview* fresh) {
  std::optional<Json> record = review::joint_diff(row);
  if (!row.inferred || !row.inferred->is_object()) return record;
  const Json& snapshot = *row.inferred;
  Json origins = Json::object();
  const bool placed = row.normalized_kind() == to_string(JointKind::FIXED) && row.origin_was_placed();
  if (snapshot.contains("origin_xyz") && (row.origin_edited() || placed))
    origins["origin_xyz"] = Json{{"from", snapshot.at("origin_xyz")}, {"to", row.origin_xyz}};
  if (fresh && row.rpy_edited() && !review::fields_equal(Json(row.origin_rpy), Json(fresh->origin_rpy))) {
    const std::optional<Triple> fresh_snapshot = fresh->inferred_rpy();
    const bool plain = !fresh->rpy_edited();
    if (plain || (fresh_snapshot && review::fields_equal(snapshot.at("origin_rpy"), Json(*fresh_snapshot))))
      origins["origin_rpy"] = Json{{"from", snapshot.at("origin_rpy")}, {"to", row.origin_rpy}};
  }
  if (origins.empty()) return record;
  if (!record) record = Json{{"parent", row.parent}, {"child", row.child}, {"changes", Json::object()}};
  for (auto it = origins.begin(); it != origins.end(); ++it) (*record)["changes"][it.key()] = it.value();
  return record;
}

}  // namespace

std::string SyncResult::summary() const {
  return "sync v" + std::to_string(project.version) + ": " + diff.summary() + "; " + std::to_string(carried) +
         " review decision(s) carried, " + std::to_string(dropped.size()) + " dropped";
}

void apply_correction(JointReview& row, const Json& changes) {
  if (!changes.is_object()) return;
  Json d = row.to_dict();
  bool axis_carried = false;
  for (std::string_view field : kCarryFields) {
    const std::string key(field);
    if (changes.contains(key) && changes.at(key).is_object() && changes.at(key).contains("to")) {
      d[key] = changes.at(key).at("to");
      axis_carried = axis_carried || key == "axis";
    }
  }
  JointReview updated = JointReview::from_dict(d);
  // A record's axis is written in the frame of the snapshot it was made
  // against (JointReview::axis_as_inferred); a row whose frame is turned from
  // its snapshot's (one whose child carries another turn than its frame)
  // reads its axis in its own frame, so the carried direction is re-read
  // there, or the joint would move about another line than the one set.
  if (axis_carried && updated.axis) updated.axis = updated.inferred_axis_in_frame(*updated.axis);
  row = std::move(updated);
}

CarryOutcome carry_forward(const ReviewDocument& stored, ReviewDocument& fresh, const MatchResult& match) {
  std::map<std::size_t, std::size_t> paired;
  for (const JointMatch& m : match.pairs) {
    if (m.old_index >= stored.joints.size() || m.new_index >= fresh.joints.size())
      throw std::invalid_argument("carry_forward: the match was not made from these two documents");
    paired.emplace(m.old_index, m.new_index);
  }
  CarryOutcome out;
  for (std::size_t i = 0; i < stored.joints.size(); ++i) {
    const auto it = paired.find(i);
    std::optional<Json> record =
        carry_record(stored.joints[i], it == paired.end() ? nullptr : &fresh.joints[it->second]);
    if (!record) continue;
    if (it == paired.end()) {
      out.dropped.push_back(std::move(*record));
      continue;
    }
    apply_correction(fresh.joints[it->second], record->at("changes"));
    ++out.carried;
  }
  return out;
}

SyncServices sync_services(const pipeline::ApplyServices& services) {
  return {[stages = services.stages](const fs::path& source, const fs::path& out_dir,
                                     const pipeline::PipelineOptions& o) {
            return pipeline::convert(source, out_dir, o, stages);
          },
          [services](const fs::path& review_path, const fs::path& out_dir, const pipeline::PipelineOptions& o) {
            return pipeline::apply_review(review_path, out_dir, o, false, services);
          }};
}

SyncServices default_sync_services() { return sync_services(pipeline::default_apply_services()); }

SyncResult sync(const fs::path& project_dir, const std::optional<std::string>& cad_file,
                pipeline::PipelineOptions* options, const SyncServices& steps) {
  std::error_code ec;
  if (!fs::is_directory(project_dir, ec))
    throw ProjectNotFoundError("no RodudeVere project (*.rodudevere.json) in " + project_dir.string());
  pipeline::OutputFolderLock lock(project_dir);
  SyncProject project = SyncProject::load(project_dir);
  const ReviewDocument stored = project.review_doc();

  std::string source = pipeline::stored_source(cad_file.value_or(""));
  if (source.empty()) source = project.source_input;
  if (source.empty()) source = stored.source_input;
  if (source.empty())
    throw std::invalid_argument("no CAD source to sync (pass cad_file or set the project's source_input)");

  pipeline::PipelineOptions defaults;
  pipeline::PipelineOptions& opts = options ? *options : defaults;
  opts.record.write_review = true;

  std::vector<std::string> warnings;
  if (auto w = snapshot_drift_warning(project)) warnings.push_back(std::move(*w));

  remove_stale_staging(project_dir);
  const StagingFolder staging(project_dir);
  const fs::path& stage = staging.path();
  if (fs::is_directory(fs::symlink_status(project_dir / "dataset", ec)))
    fs::copy(project_dir / "dataset", stage / "dataset", fs::copy_options::recursive | fs::copy_options::copy_symlinks);

  const pipeline::ConversionResult converted = steps.convert(source, stage, opts);
  ReviewDocument fresh = ReviewDocument::load(pipeline::review_path_for(stage, converted.robot_name));
  const MatchResult match = match_joints(stored.joints, fresh.joints);
  DiffReport diff = diff_matches(match);
  CarryOutcome carry = carry_forward(stored, fresh, match);
  fresh.source_input = source;
  const std::string review_name = project.name + ".review.json";
  fresh.save(stage / review_name);

  pipeline::PipelineOptions apply_options = opts;
  apply_options.record.write_review = false;
  const pipeline::ApplyResult applied = steps.apply(stage / review_name, stage, apply_options);

  merge_into(stage, project_dir, review_name);
  pipeline::ConversionResult result = relocated(applied.result, stage, project_dir);

  project.record_sync(source, diff.summary(), carry.carried, static_cast<std::int64_t>(carry.dropped.size()));
  project.snapshot(std::nullopt, result.urdf_path.empty() ? std::nullopt : std::optional<fs::path>(result.urdf_path));
  pipeline::flush_output_folder(project_dir);
  return {std::move(project), std::move(diff), carry.carried, std::move(carry.dropped), std::move(result),
          std::move(warnings)};
}

}  // namespace kinemora::rodudevere
