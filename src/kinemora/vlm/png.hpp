#pragma once
// PNG encoding of a picture: 8-bit RGB, no alpha, no time or text chunks, the
// strongest compression, so the same picture always gives the same bytes.
#include <cstdint>
#include <vector>

#include "kinemora/vlm/image.hpp"

namespace kinemora::vlm {

using PngBytes = std::vector<std::uint8_t>;

// Throws std::runtime_error when libpng refuses the picture (an empty one).
PngBytes encode_png(const Image& img);

}  // namespace kinemora::vlm
