/*
 * Classifies joints by the prefix of their source text, judging limits by their own source where
 * one is given.
 */
#include "kinemora/model/joint_sources.hpp"

namespace kinemora::model {

bool is_protected_source(std::string_view source) noexcept {
  return source_has_prefix(source, kProtectedJointSources);
}

bool is_declared_source(std::string_view source) noexcept {
  return source_has_prefix(source, kDeclaredJointSources);
}

std::string_view limit_provenance(const JointPrediction& joint) noexcept {
  // An empty text counts as unset and falls back to the joint's source.
  if (joint.limits_source && !joint.limits_source->empty()) return *joint.limits_source;
  return joint.source;
}

bool has_protected_limits(const JointPrediction& joint) noexcept {
  // Without limits the answer is false, whatever the source.
  return joint.limits.has_value() && source_has_prefix(limit_provenance(joint), kProtectedLimitSources);
}

}  // namespace kinemora::model
