/*
 * Turns one retrieved robot file into a single plain URDF on disk. Expansion, parsing, renaming,
 * measuring, scaling, steering and inertia work in that order on one in-memory tree, which is
 * written once at the end. Scaling runs before steering so that the knuckles are placed at scaled
 * positions, and the inertia step compares the result with a copy taken before scaling. An
 * exception on the way skips the write, though the output folder may exist by then.
 */
#include "kinemora/ros2/retrieval_adapt/adapt.hpp"

#include "kinemora/fs.hpp"
#include "kinemora/ros2/doctor/run_doctor.hpp"
#include "kinemora/ros2/retrieval_adapt/scaled_inertia.hpp"
#include "kinemora/ros2/retrieval_adapt/steering.hpp"
#include "kinemora/ros2/urdf_import/drive_wheels.hpp"
#include "kinemora/ros2/urdf_import/joint_names.hpp"
#include "kinemora/ros2/urdf_import/model_from_urdf.hpp"
#include "kinemora/ros2/urdf_import/rest_pose_box.hpp"
#include "kinemora/sha1.hpp"
#include "kinemora/xacro/detect.hpp"

namespace kinemora::ros2 {
namespace {

namespace fs = std::filesystem;
using formats::XmlElement;

// Works byte by byte, so a letter that takes two bytes in UTF-8 becomes two underscores.
std::string sanitised(const std::string& text) {
  std::string out;
  for (char c : text) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                       c == '-' || c == '_';
    out += plain ? c : '_';
  }
  if (!out.empty() && out.front() == '.') out.front() = '_';
  return out;
}

}  // namespace

std::string adapted_file_name(const RetrievedCandidate& candidate) {
  const std::string repo = candidate.repo ? *candidate.repo : "retrieved";
  const std::string stem = candidate.resolved_path.stem().string();
  const std::string raw = repo + "_" + stem;
  std::string name = sanitised(repo) + "_" + sanitised(stem);
  // The digest covers the raw text, so repo "a/b" with stem "x" gets a suffix and stays apart from
  // repo "a_b", whose "a_b_x" needs no change.
  if (name != raw) name += "-" + sha256_hex(raw).substr(0, 8);
  return name + ".adapted.urdf";
}

fs::path adapt_retrieved_urdf(const RetrievedCandidate& candidate, const TargetDims& dimensions,
                              const std::string& drive, const fs::path& out_dir) {
  make_directories(out_dir);
  const fs::path& source = candidate.resolved_path;
  const xacro::ExpansionResult expanded = xacro::expand_xacro_if_needed(source, doctor::xacro_inputs_for(source));
  if (expanded.error && !expanded.error->empty())
    throw ModelFromUrdfError("could not adapt retrieved candidate " + source.string() + ": " + *expanded.error);
  XmlElement root;
  try {
    root = formats::parse_xml(expanded.urdf_text, source.string());
  } catch (const formats::ExportError& e) {
    throw ModelFromUrdfError("retrieved candidate " + source.string() + " does not parse as URDF: " + e.message());
  }
  normalize_joint_names(root);
  const std::vector<JointPrediction> joints = joints_from_urdf(root);
  const SearchPaths search = {source.parent_path(), source.parent_path().parent_path()};

  MeasuredDims measured;
  measured.bbox_m = bounding_box_extents(root, search);
  if (const auto axles = detect_ackermann_axles(root, joints)) {
    measured.wheelbase_m = axles->wheelbase;
    measured.track_m = axles->track;
    measured.wheel_radius_m = axles->wheel_radius;
  }
  const ScaleTriple scale = resolve_scale_factors(measured, dimensions);
  // An exact comparison is enough here: an axis without a usable pair of dimensions keeps the
  // literal 1.0 it started with.
  const bool scaled = scale != ScaleTriple{1.0, 1.0, 1.0};
  // Must be taken before rescale_urdf overwrites the mesh scales, from which the old volume and so
  // the density are derived. It stays empty when nothing is scaled, as it is not read then.
  const XmlElement before = scaled ? root : XmlElement();
  if (scaled) rescale_urdf(root, scale);
  if (drive == "ackermann") {
    // The axles are detected afresh because `joints` was read before scaling and still holds the
    // old positions.
    if (const auto axles = detect_ackermann_axles(root, joints_from_urdf(root))) synthesize_ackermann_steering(root, *axles);
  }
  if (scaled) recompute_scaled_inertia(root, search, before);
  formats::indent_tree(root);
  const fs::path out = out_dir / adapted_file_name(candidate);
  write_text_atomic(out, "<?xml version=\"1.0\"?>\n" + formats::serialise_document(root, false));
  return out;
}

}  // namespace kinemora::ros2
