#pragma once
// The learned-feature contract: the one place where the descriptors every
// learned model, training-set builder and predictor reads are computed, so
// training and inference see the same values.
//
//  - joint_features(parent, child, interface): ten values, FEATURE_NAMES order;
//  - part_features(part): seven values, PART_FEATURE_NAMES order (the first
//    seven of joint_features for the same child, whatever the parent);
//  - edge_features(a, b): three values, EDGE_FEATURE_NAMES order, symmetric;
//  - candidate_axis(part): the direction of least face-normal variance times
//    its confidence, CAND_AXIS_DIM 32-bit floats, zeros when there is none.
//
// Every value is read from the stored triangles as they are (no welding or
// repair) and from the B-rep face records; nothing comes from files or the
// environment, and nothing is cached except through cached_part_features.
// Units: metres, m^2, m^3; "log_volume" is ln(m^3), the counts are counts,
// everything else is dimensionless.
//
// Failures: a mesh whose face indices name no vertex, or whose coordinates are
// not finite, raises geometry::InvalidMeshError; a part without faces raises
// from every operation but candidate_axis (zeros). The inertia gap is the one
// guarded step: when the solid has no mass properties or the eigen solver
// fails it is 1.0 and the other values are still returned.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::ml {

inline constexpr std::array<std::string_view, 10> FEATURE_NAMES = {
    "log_volume",      "compactness",   "extent_ratio_mid", "extent_ratio_min",    "inertia_gap_min",
    "num_cylinders",   "num_planes",    "max_cyl_area_frac", "coaxial_with_parent", "interface_offset"};
inline constexpr std::array<std::string_view, 7> PART_FEATURE_NAMES = {
    "log_volume", "compactness", "extent_ratio_mid", "extent_ratio_min", "inertia_gap_min",
    "num_cylinders", "num_planes"};
inline constexpr std::array<std::string_view, 3> EDGE_FEATURE_NAMES = {"centroid_distance", "size_ratio",
                                                                      "is_fastener_pair"};
inline constexpr int CAND_AXIS_DIM = 3;

// x when finite, else `fallback`.
double safe_value(double x, double fallback = 0.0) noexcept;

FeatureMap joint_features(const AssemblyPart& parent, const AssemblyPart& child, const Triple& interface_xyz);
FeatureMap part_features(const AssemblyPart& part);
std::array<double, 3> edge_features(const AssemblyPart& a, const AssemblyPart& b);
std::array<float, CAND_AXIS_DIM> candidate_axis(const AssemblyPart& part);

// part_features through the part's shape_feats slot: computed at most once
// per part while it succeeds; any failure gives nullopt, silently, and is
// tried again at the next call. For one conversion's thread (no lock).
std::optional<FeatureMap> cached_part_features(const AssemblyPart& part);

// The map as a JSON object, keys in map order (the form the examples file and
// the shape bucket, joints::shape_signature, take).
Json feature_json(const FeatureMap& features);

// The value under `name`; std::out_of_range naming it when absent.
double feature_value(const FeatureMap& features, std::string_view name);

// The model-input row: the values of FEATURE_NAMES in order, each NaN or
// infinity replaced by 0.0. std::out_of_range when a name is missing.
std::vector<double> feature_row(const FeatureMap& features);

}  // namespace kinemora::ml
