#pragma once
// A small review document for the apply and corrections tests: base -> arm
// fixed, arm -> tip revolute about x, both from the contact classifier.
#include <string>

#include "kinemora/models.hpp"
#include "kinemora/review/schema.hpp"

namespace kinemora::testing {

inline JointPrediction review_joint(const std::string& parent, const std::string& child,
                                    JointKind kind = JointKind::FIXED) {
  JointPrediction j;
  j.parent = parent;
  j.child = child;
  j.kind = kind;
  j.confidence = 0.5;
  j.source = "geom:contact";
  if (kind != JointKind::FIXED) j.axis = Triple{1.0, 0.0, 0.0};
  return j;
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
