/*
 * Derives the axis fields of a joint record and turns the record into JSON. Absent values are
 * written as null instead of being left out, so readers find the same keys for every joint.
 */
#include "kinemora/corpus/extracted_joint.hpp"

#include "kinemora/model/canon_axis.hpp"

namespace kinemora::corpus {

// Name and deviation are computed from the very axis returned, which keeps the three fields
// present or absent together.
AxisFields axis_fields(const std::optional<std::array<double, 3>>& axis) {
  if (!axis) return {};
  const auto canon = model::canon_axis(*axis);
  return {axis, std::string(canon.name), canon.deviation_deg};
}

namespace {

template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace

Json to_json(const ExtractedJoint& j) {
  Json out = Json::object();
  out["type"] = j.type;
  out["parent"] = j.parent;
  out["child"] = j.child;
  out["joint"] = j.joint;
  out["axis"] = optional_json(j.axis);
  out["axis_canonical"] = optional_json(j.axis_canonical);
  out["axis_deviation_deg"] = optional_json(j.axis_deviation_deg);
  // A present limit whose members are absent becomes an object of nulls, which stays distinct from
  // a null limit. Mimic and dynamics follow the same rule.
  if (j.limit) {
    out["limit"] = Json{{"lower", optional_json(j.limit->lower)},
                        {"upper", optional_json(j.limit->upper)},
                        {"effort", optional_json(j.limit->effort)},
                        {"velocity", optional_json(j.limit->velocity)}};
  } else {
    out["limit"] = nullptr;
  }
  if (j.mimic) {
    out["mimic"] = Json{{"joint", optional_json(j.mimic->joint)},
                        {"multiplier", optional_json(j.mimic->multiplier)},
                        {"offset", optional_json(j.mimic->offset)}};
  } else {
    out["mimic"] = nullptr;
  }
  if (j.dynamics) {
    out["dynamics"] = Json{{"damping", optional_json(j.dynamics->damping)},
                           {"friction", optional_json(j.dynamics->friction)}};
  } else {
    out["dynamics"] = nullptr;
  }
  return out;
}

}  // namespace kinemora::corpus
