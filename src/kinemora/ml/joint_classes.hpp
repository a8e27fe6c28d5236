#pragma once
// The joint-type classes every learned joint model predicts, in the order of
// their class indices: the tier-1 classifier, the graph and point-cloud
// networks, their model files ("type_classes") and the training sets.
#include <array>
#include <string_view>

namespace kinemora::ml {

inline constexpr std::array<std::string_view, 4> TYPE_CLASSES = {"fixed", "revolute", "continuous", "prismatic"};

}  // namespace kinemora::ml
