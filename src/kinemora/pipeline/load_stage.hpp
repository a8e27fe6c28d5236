#pragma once
// The load stage's contract: reading the input and preparing its parts
// (limits, units, densities), the services it calls, and what it decides for
// the stages after it.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "kinemora/models.hpp"
#include "kinemora/pipeline/loaders.hpp"

namespace kinemora::ingest {
class SegmentNetwork;
}

namespace kinemora::pipeline {

// The process environment's switches of loading, read when an options record
// is made, as the derivation's (derive_stage.hpp), never by the loader:
// KINEMORA_USE_ML="1" asks the learned segmenter first for a single fused
// shell, KINEMORA_NO_MONOSEG="1" turns the deterministic segmenter off, and
// KINEMORA_MONO_SAME_THRESHOLD is the learned segmenter's join threshold
// (0.6 unset; a text that is not a number keeps the shell whole for the
// geometric road, as the network failing does). Not in the field list.
struct LoadSwitches {
  bool learned_segmentation = false;
  bool deterministic_segmentation = true;
  std::optional<double> mono_same_threshold = 0.6;  // none: the text is not a number

  static LoadSwitches from_environment();
  bool operator==(const LoadSwitches&) const = default;
};

// The switches and limits of reading and preparing the input.
struct InputOptions {
  bool auto_segment_monolith = false;  // read only by the job runner
  bool normalize = true;
  double max_file_mb = 200.0;  // 1 MB = 1048576 bytes
  int max_parts = 2000;
  int degrade_collision_above = 400;
  int fast_collision_above = 60;
  LoadSwitches environment = LoadSwitches::from_environment();

  bool operator==(const InputOptions&) const = default;
};

// What the load stage decides from the input it read: the collision
// geometry a large assembly falls back to (apply_resource_degradation,
// preflight.hpp) and whether display meshes are made by default (on for
// meshes, off for STEP/IGES). Finalize takes these in place of the options'
// own values; the options are never changed.
struct LoadPlan {
  bool collision_primitive = false;  // primitive fitting in place of convex pieces
  bool collision_fast = false;       // the fast form of either
  bool visual_simplify = true;       // the default when visual_simplify is unset

  bool operator==(const LoadPlan&) const = default;
};

// What the load stage calls. Each member has its fallback when empty: the
// loaders are this build's slots (a slot without `load` raises
// FeatureUnavailableError naming the input kind); with no segment network a
// single fused shell goes to the geometric segmenter, with the reason said
// when the network was asked for; no densities or materials are assigned.
struct LoadServices {
  // The entry loaders of Onshape, contract, exporter-package and two-pose inputs.
  InputLoaders loaders = standard_input_loaders();
  // The learned segmentation network a load asks for a single fused shell
  // (ingest's MonolithSegmenter).
  const ingest::SegmentNetwork* segment_network = nullptr;
  std::function<int(Parts&)> apply_material_density;
  std::function<int(Parts&, const std::string&)> apply_material;
};

}  // namespace kinemora::pipeline
