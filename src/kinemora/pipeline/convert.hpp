#pragma once
// The conversion entry points: one input in, a robot package in out_dir out.
//
// convert(input, out_dir, options, services), in this order:
//   1. out_dir is checked (a file in its place: OutputDirError) but not yet
//      created;
//   2. robot name: robot_name_for(options.robot_name, input stem) (always made
//      safe); record id: options.record_id when non-empty, else the name;
//   3. the option values (check_option_values), then preflight (typed
//      errors; nothing else written);
//   4. load_assembly; an IngestError becomes IngestFailedError "Could not
//      read '<file>': <text>", a KinemoraError passes unchanged, any other
//      error becomes IngestFailedError "Failed to parse '<file>' (<type>:
//      <text>). The file may be corrupt, non-manifold, or an unsupported
//      variant."; no parts: EmptyInputError "'<file>' yielded no usable parts.";
//      then out_dir is created, so a refused input leaves no folder;
//   5. resource degradation (part ceiling refused with InputTooLargeError);
//   6. visual_simplify resolved when absent (on for meshes, off for STEP/IGES);
//      this and step 5 decide the load stage's plan (LoadPlan), which finalize
//      takes and the review document's options show, the options unchanged;
//   7. normalize (mesh inputs only; its rescale line leads the warnings),
//      densities, "<robot>.original.glb" (a failure, or a build without the
//      scene writer, adds one line saying the file was not written and why;
//      the conversion goes on);
//   8. the joint-derivation stage with the caller's services
//      (run_joint_stage, joint_stage.hpp), orientation, grounding (loop
//      joints follow);
//   9. finalize (finalize.hpp), with the drive pairs of the wheel pass (its
//      writers put the differential-drive file beside the URDF, into the
//      description package and the zip; a failure is a "[WARNING] " line);
//  10. loop joints, stage reports (all entries merged, in order), warning lines: resource lines and
//      stage lines first, then finalize's, then the dropped-solids and
//      cut-loop lines;
//  11. the review gate of the final joints (the physics screen and
//      review_calibration taken in) becomes the result's gate; write_review:
//      <out_dir>/<robot>.review.json, which holds the same gate, with the source as
//      stored_source gives it (an absolute file path) and the options the
//      conversion ran with (its "options"); then log_dataset: one line in
//      <out_dir>/dataset/conversions.jsonl (a failure is one "[WARNING]
//      dataset log not written: ..." line); then collect_uploads: one row
//      per joint in the upload corpus (corpus/uploads.hpp; never fails the
//      conversion), whose source is upload_source's; the result's
//      "upload_corpus" report names the corpus file and the rows added.
// Errors other than those of step 4 pass unchanged; files already written
// stay. The options record given is never changed.
//
// convert_onshape, convert_contract, convert_sw_graph and convert_multipose
// run the same ending with their declared joints (no preflight, no joint
// derivation beyond the passes named below, walked on services.derive.derivation
// with run_derivation_passes and switched as in convert; no orientation for
// the first three). The contract and exporter-package entries run the
// default_actuated pass. Their loaders are the input loaders of services.load.loaders
// (loaders.hpp; kinds "onshape", "contract", "exporter_package", "two_pose"):
// without one the call fails with FeatureUnavailableError before anything but
// out_dir is written. An empty
// load fails with std::runtime_error "<kind> produced no parts".
// convert_multipose refuses two paths naming one file (std::invalid_argument,
// before anything is written), loads both poses like convert (same error translation),
// normalises them with pose A's unit factor, measures the joints through the
// "two_pose" loader and carries on with its pose-A parts, then runs the
// passes demote_fasteners (on joints no measurement settled: protected
// sources keep theirs), consolidate_rigid_groups, collapse_coaxial,
// detect_gear_mimics and default_actuated. When no joint between two or more
// parts moves, a "[WARNING] no part moved between the two poses: ..." line
// says so.
//
// convert_monolith_auto cuts one fused shell automatically: the input is read
// as one welded mesh (a read failure is silent); when it is a single shell,
// the cut planes proposed for it (ingest::propose_cut_planes, at most
// max_cuts; a negative max_cuts means none) go to convert_boundary_painted.
// When there is no shell, no plane, or that run fails with
// std::invalid_argument (for instance fewer than two parts), the input
// converts as loaded with plain convert and cut_planes stays empty.
//
// convert_boundary_painted: exactly one of labels (one per triangle of the
// file, in file order; negative = unassigned) and planes (cut-plane records
// {"point", "normal"}, or editor form {"axis", "t"}, in the file's
// coordinates; ingest::resolve_planes) must be given, else
// std::invalid_argument "provide exactly one of labels= or planes=" before
// anything is written. The file is read as one mesh, unwelded for labels
// (so the labels meet the file's triangles) and welded for planes (the
// plane cut needs shared edges to keep the parts closed); it is cut with
// parts_from_labels or parts_from_planes; fewer than two parts throws
// std::invalid_argument "boundary painting produced < 2 parts; nothing to
// articulate"; out_dir is created only after that (a refused painting leaves
// no folder). The parts are written as "<robot>.painted.glb" in out_dir
// and converted with robot_name set to the robot name; with planes, the
// result's cut_planes holds the planes cut with, in world form with "axis"
// and "t" added (ingest::enrich_planes).
//
// convert_confirmed_segmentation loads the input again with load_assembly
// (the same loading as the proposal the person reviewed, so the plan's part
// indices hold; its errors pass unchanged), applies the plan
// (ingest::apply_segmentation_plan: merged, renamed, dropped parts, the
// unit scale, the up axis; its std::invalid_argument refusals pass
// unchanged), repairs the meshes without rescaling when normalize is on,
// writes "<robot>.confirmed.glb" in out_dir and converts it with robot_name
// set and normalize and orient_up off (the plan settled units and up axis).
// The load's own lines lead the result's warnings.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/ingest/segmentation_review.hpp"
#include "kinemora/joints/calibration.hpp"
#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/result.hpp"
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
                                       const Services& services = default_services(), int max_cuts = 6);

ConversionResult convert_boundary_painted(const std::filesystem::path& input_path,
                                          const std::filesystem::path& out_dir, const PipelineOptions& options,
                                          const std::optional<std::vector<std::int64_t>>& labels,
                                          const std::optional<std::vector<Json>>& planes,
                                          const Services& services = default_services());

ConversionResult convert_confirmed_segmentation(const std::filesystem::path& input_path,
                                                const ingest::SegmentationPlan& plan,
                                                const std::filesystem::path& out_dir,
                                                const PipelineOptions& options = {},
                                                const Services& services = default_services());

// The confidence calibration handed to the review gate: none when
// calibrate_confidence is off; else the built-in prior overlaid with the
// learned file (calibration_path when non-empty, else
// "dataset/calibration.json" under the working directory) when it reads.
std::optional<joints::Calibration> review_calibration(const DerivationOptions& options);

// The source the upload corpus records: the stored source's file name only
// (a path says who ran it and where), the whole stored source with
// upload_full_paths; an Onshape address unchanged.
std::string upload_source(const std::string& stored, const RecordOptions& options);

// Records the conversion in the upload corpus through the service, with the
// turn of `transform` (the result's "transform", null when the input kept
// its frame) so the rows name the input's frame; never fails (every error is
// swallowed). The report of what was written, for the result's
// "upload_corpus": {"path": the corpus file, "rows": rows added}; none when
// nothing was (no service, no rows, or an error).
std::optional<Json> collect_uploads(const std::string& source_input, const std::string& robot_name,
                                    const std::vector<AssemblyPart>& parts,
                                    const std::vector<JointPrediction>& joints, const Json& transform,
                                    const RecordServices& services) noexcept;

// The line for solids the reader dropped, and the line for cut loop joints:
// `kept` are those the simulator formats write (closing_loops of the final
// joints), and the line says which of the loops they keep.
std::string dropped_parts_line(const std::vector<Json>& dropped);
std::string loop_joints_line(const std::vector<JointPrediction>& loops, const std::vector<JointPrediction>& kept);

}  // namespace kinemora::pipeline
