#pragma once
// The labels' typeface: an embedded 5 x 7 pixel bitmap font for printable
// ASCII, so that text needs no font file or font library. Other bytes are
// drawn as '?' (a UTF-8 sequence as one '?').
#include <string_view>

#include "kinemora/vlm/image.hpp"

namespace kinemora::vlm {

inline constexpr int kGlyphHeight = 7;
inline constexpr int kGlyphAdvance = 6;  // five columns and one of spacing
inline constexpr int kLineHeight = 9;

// Width in pixels of the longest line of `text` ('\n' separates lines).
int text_width(std::string_view text);
int line_count(std::string_view text);
// Draws `text` with the top left of its first line at (x, y).
void draw_text(Image& img, int x, int y, std::string_view text, Rgb colour);

}  // namespace kinemora::vlm
