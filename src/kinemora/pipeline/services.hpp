#pragma once
// The services a conversion calls, gathered in one replaceable record.
//
// Four kinds of service have one shape each and live in ordered, named
// registries (registry.hpp) that the stage owning them walks:
//   - derivation: the passes of the joint-derivation stage (derive.hpp);
//     joint_stage, when set, replaces that whole stage;
//   - exporters: the format writers finalize walks (writers.hpp);
//   - informative: stages whose answers only inform (sensors, mobility,
//     round trip, preview spec, roles, similar robots, template check);
//     their errors are swallowed in one place (writers.hpp);
//   - loaders: the entry loaders of Onshape, contract, exporter-package and
//     two-pose inputs (loaders.hpp).
// A default-constructed record is the bare build: the derivation passes are
// the pipeline's own (they call their functions directly; a pass this build
// lacks, such as the vision opinion, is a slot without `run`), and every
// other registry holds the slots of this build with no implementation, so
// each stage takes its documented fallback ("[INFO] ... not available in
// this build yet" for a wanted writer or a reached pass without `run`,
// silence for an informative stage, FeatureUnavailableError naming the input
// kind for a loader).
//
// The remaining members are single hooks, each with its own fallback when
// empty: with no orient_assembly the assembly stays as loaded; no densities
// are assigned; the ".original.glb" input scene is not written; user sensors
// are not spliced; the MoveIt choice counts single-axis joints instead of
// planning groups; the simulation-driven repair adds an "[INFO] " line and
// repairs nothing; no upload is recorded; no progress is told.
//
// The steps of the pipeline's own (loading a file, normalising, grounding,
// turning, finalize, appending a log record) are members too, empty by
// default: empty is the pipeline's own step. A caller stands in for them to
// run apply without CAD (its tests and benchmark do).
//
// default_services() (composition.cpp, the one file that wires this build's
// implementations) fills what exists. Members must be callable from the
// caller's thread; none is called concurrently by one conversion.
#include <Eigen/Core>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kinemora/ingest/segment.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/pipeline/derive.hpp"
#include "kinemora/pipeline/loaders.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/records.hpp"
#include "kinemora/pipeline/result.hpp"
#include "kinemora/pipeline/writers.hpp"
#include "kinemora/validate/sim_report.hpp"

namespace kinemora::pipeline {

// What recording a conversion in the upload corpus wrote: the corpus file
// (absolute) and how many rows were added to it (none: nothing was written).
struct UploadRecord {
  Path corpus;
  int rows = 0;
};

struct RepairOutcome {
  bool applied = false;
  Json repair = Json();  // the repair report's mapping form
  std::optional<validate::SimReport> final_report;
};

// The whole joint-derivation stage: (input, parts, options, out) -> (parts, joints).
using JointStage =
    std::function<std::pair<Parts, Joints>(const Path&, Parts, const DerivationOptions&, JointStageOutputs&)>;

struct Services {
  DerivationPasses derivation = standard_derivation_passes();
  JointStage joint_stage;  // empty: the derivation passes
  Exporters exporters = standard_exporters();
  InformativeStages informative = standard_informative_stages();
  InputLoaders loaders = standard_input_loaders();

  // Orientation: rotates parts and joints in place; the rotation, or none.
  std::function<std::optional<Eigen::Matrix3d>(Parts&, Joints&)> orient_assembly;
  // Densities.
  std::function<int(Parts&)> apply_material_density;
  std::function<int(Parts&, const std::string&)> apply_material;
  // Writes the parts as one scene file (".glb").
  std::function<void(const Parts&, const Path&)> write_parts_as_scene;
  // The learned segmentation network a conversion's loads ask for a single
  // fused shell (ingest's MonolithSegmenter); null: none, the shell goes to
  // the geometric segmenter with the reason said when the network was asked for.
  const ingest::SegmentNetwork* segment_network = nullptr;
  // The learned joint models the derivation's inference pass asks when the
  // options' KINEMORA_USE_ML switches learning on (derive.hpp); none set:
  // inference runs without them.
  JointModels joint_models;
  std::function<std::string(const std::string& urdf_text, const std::vector<Json>& user_sensors)> inject_user_sensors;
  std::function<std::vector<Json>(const Joints&)> build_planning_groups;  // each with "name"
  std::function<RepairOutcome(Joints&, const Path&, const validate::SimReport&,
                              const std::function<Path(const Joints&)>&, bool aggressive, const Parts&)>
      repair_with_sim;
  // After the conversion.
  std::function<UploadRecord(const std::string& source, const std::string& robot, const Parts&, const Joints&)>
      record_upload;
  // Progress of one conversion (progress.hpp): a section begins (done = total
  // = 0), or `done` of `total` parts of a per-part step are finished. Called
  // from worker threads during per-part steps; empty: nothing is told.
  std::function<void(const std::string& section, std::size_t done, std::size_t total)> progress;

  // The pipeline's own steps; empty: ingest::load_assembly,
  // ingest::normalize_assembly, orient::ground_assembly,
  // orient::apply_rotation, finalize with these services, one JSON line
  // appended in the dataset log layout.
  std::function<Parts(const Path&)> load_assembly;
  std::function<void(Parts&, bool scale, bool repair)> normalize_assembly;
  // Returns the shift subtracted, none when nothing moved.
  std::function<std::optional<Eigen::Vector3d>(Parts&, Joints&)> ground_assembly;
  std::function<void(Parts&, Joints&, const Eigen::Matrix3d&)> apply_rotation;
  // `rotation`: the turn applied to the input (orient::rotation_report), none
  // when it kept its frame; `transform`: turn and grounding shift together
  // (orient::transform_report), none when the input kept frame and place.
  std::function<ConversionResult(const std::string& robot, Parts&, Joints&, const Path& out_dir,
                                 const FinalizeOptions&, const std::optional<Json>& rotation,
                                 const std::optional<Json>& transform)>
      finalize;
  std::function<void(const Path& log_path, const Json& record)> append_log_record;

  // Whether this build has a writer for the exporter `name` (export/format_table.hpp).
  bool has_writer(const std::string& name) const {
    const Exporter* e = exporters.find(name);
    return e != nullptr && static_cast<bool>(e->write);
  }
};

// The services of this build (a fresh record at each call).
Services default_services();

}  // namespace kinemora::pipeline
