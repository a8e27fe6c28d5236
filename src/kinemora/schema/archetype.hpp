#pragma once
// Records of the archetype library: a robot class's skeleton, how well a
// class name matches one, and the transplant of a skeleton onto an assembly.
// The joint-derivation stage reads only the archetype's `id` and the match's
// `confident`; the rest is the library's own detail.
#include <string>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::schema {

// A robot class of the archetype library.
struct Archetype {
  std::string id;
  Json detail;
};

struct ArchetypeMatch {
  Archetype archetype;
  double score = 0.0;
  bool confident = false;  // score reached the library's match threshold
};

struct SkeletonTransplant {
  std::vector<AssemblyPart> parts;  // one part per skeleton link
  std::vector<JointPrediction> joints;
  Json report;  // {"skeleton", "links", "movable", "empty_links", "islands_registered"}
};

}  // namespace kinemora::schema
