#pragma once
// The conversion entry points: one input in, a robot package in out_dir out.
//
// convert(input, out_dir, options, services), in this order:
//   1. out_dir is checked (a file in its place: OutputDirError) but not yet
//      created;
//   2. robot name: robot_name_for(options.robot_name, input stem) (always made
//      safe); record id: options.record_id when non-empty, else the name;
//   3. preflight (typed errors; nothing else written);
//   4. load_assembly; an IngestError becomes IngestFailedError "Could not
//      read '<file>': <text>", a KinemoraError passes unchanged, any other
//      error becomes IngestFailedError "Failed to parse '<file>' (<type>:
//      <text>). The file may be corrupt, non-manifold, or an unsupported
//      variant."; no parts: EmptyInputError "'<file>' yielded no usable parts.";
//      then out_dir is created, so a refused input leaves no folder;
//   5. resource degradation (part ceiling refused with InputTooLargeError);
//   6. visual_simplify resolved when absent (on for meshes, off for STEP/IGES);
//   7. normalize (mesh inputs only), densities, "<robot>.original.glb"
//      (failures of that file are ignored);
//   8. the joint-derivation stage with the caller's services
//      (run_joint_stage, joint_stage.hpp), orientation, grounding (loop
//      joints follow);
//   9. finalize (finalize.hpp);
//  10. loop joints, stage reports (all entries merged, in order), drive-pair
//      configuration (failures ignored), warning lines: resource lines and
//      stage lines first, then finalize's, then the dropped-solids and
//      cut-loop lines;
//  11. log_dataset: one line in <out_dir>/dataset/conversions.jsonl (an error
//      ends the call, before the review document); collect_uploads: the
//      upload corpus (never fails); write_review: <out_dir>/<robot>.review.json.
// Errors other than those of step 4 pass unchanged; files already written
// stay. The options record given is never changed.
//
// convert_onshape, convert_contract, convert_sw_graph and convert_multipose
// run the same ending with their declared joints (no preflight, no joint
// derivation beyond the actuation default, no orientation for the first
// three). Their loaders are the input loaders of services.loaders
// (loaders.hpp; kinds "onshape", "contract", "exporter_package", "two_pose"):
// without one the call fails with FeatureUnavailableError before anything but
// out_dir is written. An empty
// load fails with std::runtime_error "<kind> produced no parts". The
// two-pose clean-up passes are not in this build (an "[INFO] " line says so).
//
// convert_monolith_auto: the fused-mesh cut proposer and cutters are not in
// this build, so the input converts as loaded (plain convert) and an
// "[INFO] " line says the cut was skipped.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/joints/calibration.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/services.hpp"

namespace kinemora::pipeline {

ConversionResult convert(const std::filesystem::path& input_path, const std::filesystem::path& out_dir,
                         const PipelineOptions& options = {}, const Services& services = default_services());

ConversionResult convert_onshape(const std::optional<std::string>& source, const std::filesystem::path& out_dir,
                                 const PipelineOptions& options = {}, const Json& onshape_kwargs = Json::object(),
                                 const Services& services = default_services());

ConversionResult convert_contract(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                                  const PipelineOptions& options = {}, const Services& services = default_services());

ConversionResult convert_sw_graph(const std::filesystem::path& pkg_dir, const std::filesystem::path& out_dir,
                                  const PipelineOptions& options = {}, const Services& services = default_services());

ConversionResult convert_multipose(const std::filesystem::path& input_a, const std::filesystem::path& input_b,
                                   const std::filesystem::path& out_dir, const PipelineOptions& options = {},
                                   const Services& services = default_services());

ConversionResult convert_monolith_auto(const std::filesystem::path& input_path, const std::filesystem::path& out_dir,
                                       const PipelineOptions& options = {},
                                       const Services& services = default_services());

// The confidence calibration handed to the review gate: none when
// calibrate_confidence is off; else the built-in prior overlaid with the
// learned file (calibration_path when non-empty, else
// "dataset/calibration.json" under the working directory) when it reads.
std::optional<joints::Calibration> review_calibration(const PipelineOptions& options);

// Records the conversion in the upload corpus through the service; never
// fails (every error is swallowed).
void collect_uploads(const std::string& source_input, const std::string& robot_name,
                     const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& joints,
                     const Services& services) noexcept;

// The line for solids the reader dropped, and the line for cut loop joints.
std::string dropped_parts_line(const std::vector<Json>& dropped);
std::string loop_joints_line(const std::vector<JointPrediction>& loops);

}  // namespace kinemora::pipeline
