#pragma once
// A small review document for the apply and corrections tests: base -> arm
// fixed, arm -> tip revolute about x, both from the contact classifier.
#include <string>

#include "kinemora/models.hpp"
#include "kinemora/review/schema.hpp"
#include "support/joint_builder.hpp"

namespace kinemora::testing {

inline JointPrediction review_joint(const std::string& parent, const std::string& child,
                                    JointKind kind = JointKind::FIXED) {
  return joint(parent, child, kind).confidence(0.5).source("geom:contact").axis_if_moving({1.0, 0.0, 0.0});
}

inline review::ReviewDocument two_joint_review(const std::string& source) {
  review::ReviewDocument doc;
  doc.robot_name = "bot";
  doc.record_id = "rec-1";
  doc.source_input = source;
  doc.joints.push_back(review::JointReview::from_prediction(review_joint("base", "arm"), {}));
  doc.joints.push_back(review::JointReview::from_prediction(review_joint("arm", "tip", JointKind::REVOLUTE), {}));
  return doc;
}

}  // namespace kinemora::testing
