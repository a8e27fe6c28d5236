#pragma once
// The one test builder of a JointPrediction: the three fields every joint
// has, then any others by name, in one expression.
//
//   JointPrediction j = testing::joint("base", "arm", JointKind::REVOLUTE)
//                           .axis({0, 0, 1}).limits(-1.0, 1.0).source("brep:coaxial-pair");
//
// Test files keep their own short `joint(...)` where their cases share
// defaults (parent "base", a source, a confidence); it returns this builder.
//
// Fields not named keep the record's own defaults (no axis, origin at zero,
// confidence 1.0, source "default", ...).
#include <optional>
#include <string>
#include <utility>

#include "kinemora/models.hpp"

namespace kinemora::testing {

class JointBuilder {
 public:
  JointBuilder(std::string parent, std::string child, JointKind kind) {
    j_.parent = std::move(parent);
    j_.child = std::move(child);
    j_.kind = kind;
  }

  JointBuilder& axis(const Triple& axis) { return set(j_.axis, axis); }
  JointBuilder& axis(std::optional<Triple> axis) { return set(j_.axis, std::move(axis)); }
  // The axis, unless the joint is fixed (a fixed joint has none).
  JointBuilder& axis_if_moving(const Triple& axis) {
    if (j_.kind != JointKind::FIXED) j_.axis = axis;
    return *this;
  }
  JointBuilder& at(const Triple& origin_xyz) { return set(j_.origin_xyz, origin_xyz); }
  JointBuilder& rpy(const Triple& origin_rpy) { return set(j_.origin_rpy, origin_rpy); }
  JointBuilder& limits(std::optional<std::pair<double, double>> limits) { return set(j_.limits, limits); }
  JointBuilder& limits(double lower, double upper) { return set(j_.limits, std::make_pair(lower, upper)); }
  JointBuilder& limits_source(std::optional<std::string> source) { return set(j_.limits_source, std::move(source)); }
  JointBuilder& actuated(std::optional<bool> actuated) { return set(j_.actuated, actuated); }
  JointBuilder& confidence(double confidence) { return set(j_.confidence, confidence); }
  JointBuilder& source(std::string source) { return set(j_.source, std::move(source)); }

  const JointPrediction& get() const { return j_; }
  operator JointPrediction() const { return j_; }  // NOLINT: the builder reads as the record

 private:
  template <typename Field, typename Value>
  JointBuilder& set(Field& field, Value&& value) {
    field = std::forward<Value>(value);
    return *this;
  }

  JointPrediction j_;
};

inline JointBuilder joint(std::string parent, std::string child, JointKind kind = JointKind::FIXED) {
  return JointBuilder(std::move(parent), std::move(child), kind);
}

}  // namespace kinemora::testing
