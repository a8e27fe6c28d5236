/*
 * Wraps the throwing draw functions in noexcept calls, so that a failed picture reaches the caller
 * as an empty result and not as an exception.
 */
#include "kinemora/vlm/render.hpp"

#include <algorithm>

namespace kinemora::vlm {

std::vector<PngBytes> render_assembly_views(const std::vector<AssemblyPart>& parts,
                                            const std::vector<JointPrediction>& joints, int max_images) noexcept {
  if (parts.empty() || max_images < 1) return {};
  // One bad view abandons the call: callers get all views or none.
  try {
    // The cast relies on the check above, since a negative max_images would turn into a huge
    // unsigned number. The clamp keeps kViews[v] in range: max_images = 5 still gives k = 2.
    const auto k = std::min<std::size_t>(static_cast<std::size_t>(max_images), kViews.size());
    std::vector<PngBytes> out;
    for (std::size_t v = 0; v < k; ++v) {
      auto picture = draw_assembly_view(parts, joints, kViews[v]);
      if (!picture) return {};
      out.push_back(encode_png(picture->image));
    }
    return out;
  } catch (...) {
    return {};
  }
}

std::optional<PngBytes> render_candidate_sheet(const std::vector<AssemblyPart>& parts,
                                               const std::vector<JointPrediction>& /*joints*/,
                                               const std::vector<JointPrediction>& cands) noexcept {
  if (cands.empty()) return std::nullopt;
  try {
    return encode_png(draw_candidate_sheet(parts, cands).image);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace kinemora::vlm
