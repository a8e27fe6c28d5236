#pragma once
// Apply: re-export a robot with the joints a person confirmed or corrected in
// its review document, and record what they changed.
//
// apply_review(review_path, out_dir, options, log, services), in this order:
//   1. the document is loaded (review::ReviewDocument::load);
//   2. out_dir, or the review file's folder when none (the conversion's files
//      there are then replaced in place);
//   3. an empty source_input fails (std::invalid_argument "<file name> has no
//      'source_input'; cannot re-ingest the CAD. Re-run 'convert' to
//      regenerate a complete review document.");
//   4. a robot_name that is not a plain file name fails
//      (review::check_robot_name), as does one too long for the files named
//      after it (check_robot_name_length); any other name is used through
//      safe_name (naming.hpp), as convert uses a name given to it; the options: the caller's when given,
//      else the conversion's as the document records them ("options"; keys
//      this build does not know are dropped, a value of the wrong type or
//      out of its range (check_options, option_checks.hpp) fails with
//      InvalidReviewError "options: PipelineOptions.<key>: ..."), else the
//      defaults; then write_review off
//      (nothing else changed);
//   5. the corrected joints (one validated prediction per row), the
//      corrections (review::diff_corrections), and the tree check
//      (review::check_tree); a mimic follower whose own limits the person
//      left alone, where they changed its leader's limits or its coupling
//      (or its leader is such a follower), takes exactly the leader's range
//      mapped through its multiplier (joints::map_followers_to_leaders).
//      Steps 3-5 read no CAD.
//   6. the source again: an Onshape source through the Onshape loader
//      (repair-only normalisation when `normalize`); a file source must exist
//      (InputNotFoundError "source CAD file '<path>' (from review document)
//      not found"): an absolute path as it is, a relative one from the review
//      file's folder, else (documents that stored the path as typed) from the
//      working directory. An assembly contract (a ".json" file) is read
//      through the "contract" loader, an exporter package (a folder, its
//      graph.json or a ".urdf" file) through the "exporter_package" loader,
//      whose port frames are placed with the parts (step 9) and written
//      (step 10); both are repair-only normalised when `normalize` and never
//      re-derived or turned, as their conversions were. Any other file is
//      loaded, normalised when `normalize` and not STEP/IGES, and passed
//      through the joint-derivation stage when `consolidate_rigid`;
//   7. orientation (orient_up and not keep_frame, mesh and CAD sources): the
//      derivation stage runs now if it has not, and the assembly is turned by the inferred joints - never
//      by the human ones, so a corrected axis cannot turn the robot; the turn
//      it returns is reported;
//   8. the link check: every row's parent and child must name a link of the
//      rebuilt assembly, else InvalidReviewError naming the row and the link
//      (the source changed, or the options differ from the conversion's);
//      nothing has been written yet;
//   9. grounding (ground and not keep_frame) moves the parts only; a 3x3
//      extra_rotation that is not the identity (|R - I| <= 1e-8 + 1e-5 |I|
//      elementwise) turns parts, corrected joints and the document's loops
//      together and grounds them again (unless keep_frame); any other shape
//      is ignored;
//  10. the final stage writes the package under out_dir, given the
//      document's loops (the simulator formats keep those that still close a
//      moving chain of the corrected tree), the document's drive pairs whose
//      two wheels' joints are still continuous or revolute, the whole
//      turn applied (extra rotation after orientation) as
//      orient::rotation_report, or none when the input kept its frame, and
//      the whole placement (turns and shifts) as orient::transform_report -
//      the result, and so the provenance, report them as convert's do; the
//      result's loop_joints are the document's loops, with convert's line
//      about them (loop_joints_line). Limits the conversion's screen clamped
//      ("+sim:self-collision-clamped") or put on a twin crank's or a chain's
//      side ("+sim:twin-crank", "+sim:chain-side") are not screened again,
//      except on a row the person edited (was_edited or origin_edited),
//      whose prior the screen clamps and puts on its side afresh; limits the person typed over a corpus prior are
//      theirs (JointReview::to_prediction) and are not clamped;
//  11. with `log` and at least one correction, one line is appended to
//      the configured correction log (joints::configured_corrections_log),
//      by default <out_dir>/dataset/corrections.jsonl.
//  12. the document is saved as <out_dir>/<robot>.review.json unless that is
//      the file read (its source made absolute when it was relative, so it
//      still names the same input), replacing an earlier conversion's there:
//      the package's review states what the package was made from, and
//      applying it again gives the same package and the same corrections.
// The review document read is never changed.
// Errors propagate; files written before a failure stay.
//
// Every step is a member of apply's services (ApplyServices below), so tests
// can stand in for them: loading, normalising, the joint-derivation stage (no
// side outputs kept), orientation (when the stages have one), the "onshape"
// input loader (when they have one; else FeatureUnavailableError), the
// "contract" and "exporter_package" loaders likewise, grounding, rotation,
// finalize (a stand-in is not given the ports) and the correction log line.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <Eigen/Core>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"
#include "kinemora/pipeline/options.hpp"
#include "kinemora/pipeline/services.hpp"
#include "kinemora/review/schema.hpp"

namespace kinemora::pipeline {

// The Onshape service's domain, which marks a web address as an Onshape source.
inline constexpr const char* kOnshapeDomain = "onshape.com";

// What apply calls: the conversion stages' services (the composition root's
// bundle, services.hpp) and apply's own steps, each empty by default: empty
// is the pipeline's own step (ingest::load_assembly,
// ingest::normalize_assembly, orient::ground_assembly, orient::apply_rotation,
// finalize with the stages' services, one JSON line appended in the dataset
// log layout). A caller stands in for them to run apply without CAD (its
// tests and benchmark do).
struct ApplyServices {
  Services stages;

  std::function<Parts(const Path&)> load_assembly;
  std::function<void(Parts&, bool scale, bool repair)> normalize_assembly;
  // Returns the shift subtracted, none when nothing moved.
  std::function<std::optional<Eigen::Vector3d>(Parts&, Joints&)> ground_assembly;
  std::function<void(Parts&, Joints&, const Eigen::Matrix3d&)> apply_rotation;
  // `rotation`: the turn applied to the input (orient::rotation_report), none
  // when it kept its frame; `transform`: turn and grounding shift together
  // (orient::transform_report), none when the input kept frame and place.
  // `loops`: the document's loop joints, placed as the corrected joints are;
  // `drive_pairs`: the document's wheel pairs whose wheels still turn
  // (joints::to_json form), as finalize takes them.
  std::function<ConversionResult(const std::string& robot, Parts&, Joints&, const Joints& loops,
                                 const Path& out_dir, const FinalizeOptions&, const std::optional<Json>& rotation,
                                 const std::optional<Json>& transform, const std::vector<Json>& drive_pairs)>
      finalize;
  std::function<void(const Path& log_path, const Json& record)> append_log_record;
};

// This build's: the stages of default_services(), apply's own steps empty
// (composition.cpp).
ApplyServices default_apply_services();

struct ApplyResult {
  ConversionResult result;
  int num_joints_changed = 0;
  std::vector<Json> corrections;
};

// "onshape:..." or an http(s) address on the Onshape domain.
bool is_onshape_source(const std::string& source);

// Where a review document's file source is (step 6): `source` when absolute,
// else beside the review file when it exists there, else as given (the
// working directory).
std::filesystem::path locate_source(const std::string& source, const std::filesystem::path& review_path);

// The source as a review document stores it: a file path made absolute (so
// the document works from any folder); an Onshape address or an empty text
// unchanged.
std::string stored_source(const std::string& source);

// The options a review document recorded (step 4), none when it recorded
// none.
std::optional<PipelineOptions> recorded_options(const review::ReviewDocument& doc);

ApplyResult apply_review(const std::filesystem::path& review_path,
                         const std::optional<std::filesystem::path>& out_dir = std::nullopt,
                         const std::optional<PipelineOptions>& options = std::nullopt, bool log = true,
                         const ApplyServices& services = default_apply_services());

}  // namespace kinemora::pipeline
