// The candidate contact sheet (render.hpp): each candidate's child part alone,
// close up, titled with the engine's current guess of the joint's kind.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "kinemora/vlm/font.hpp"
#include "kinemora/vlm/render.hpp"

namespace kinemora::vlm {
namespace {

// Candidates run left to right and then down, at most four to a row; every pixel position in the
// sheet follows from the cell size below.
constexpr int kMaxColumns = 4;
constexpr int kCellW = 242;  // 2.2 inches at 110 dpi
constexpr int kCellH = 264;  // 2.4 inches
constexpr int kMarginPx = 6;  // 0.05 inch
constexpr int kTitleTop = 4;
// Two lines of 9 px plus 8 px of air give 26, so the drawing area starts 4 + 26 = 30 px below the
// cell's top and 234 rows remain for the part.
constexpr int kTitleH = 2 * kLineHeight + 8;
constexpr Rgb kPartColour{0x4C, 0x8B, 0xF5};
constexpr double kPartAlpha = 0.6;
constexpr double kSegmentWidthPx = 2.75;  // 1.8 points
constexpr double kSegmentHalf = 0.6;      // half-length per span
constexpr ViewAngle kTileView{20.0, 40.0};
constexpr double kFill = 0.92;

// Two lines, each centred over the cell.
void title(Image& img, int cell_x, int cell_y, const std::string& first, const std::string& second) {
  draw_text(img, cell_x + (kCellW - text_width(first)) / 2, cell_y + kTitleTop, first, kBlack);
  draw_text(img, cell_x + (kCellW - text_width(second)) / 2, cell_y + kTitleTop + kLineHeight, second, kBlack);
}

}  // namespace

DrawnPicture draw_candidate_sheet(const std::vector<AssemblyPart>& parts, const std::vector<JointPrediction>& cands) {
  // The map borrows pointers into `parts`, which must not change during the call; when two parts
  // share a name, the later one replaces the earlier.
  std::map<std::string, const AssemblyPart*> by_name;
  for (const auto& p : parts) by_name[p.mesh.name] = &p;

  const int n = static_cast<int>(std::min<std::size_t>(cands.size(), kMaxSheetParts));
  // Both counts are at least 1, so an empty list still gives one blank cell and no division by
  // zero. Five candidates give 4 columns and (5 + 3) / 4 = 2 rows.
  const int cols = std::max(1, std::min(kMaxColumns, n));
  const int rows = std::max(1, (n + cols - 1) / cols);
  DrawnPicture picture{Image(cols * kCellW, rows * kCellH, kWhite), {}};

  for (int idx = 0; idx < n; ++idx) {
    const JointPrediction& j = cands[static_cast<std::size_t>(idx)];
    const int cx = (idx % cols) * kCellW, cy = (idx / cols) * kCellH;
    const auto it = by_name.find(j.child);
    const AssemblyPart* part = it == by_name.end() ? nullptr : it->second;
    const auto stats = part ? vertex_stats(part->mesh.vertices) : std::nullopt;
    if (!stats) {
      title(picture.image, cx, cy, j.child, "(no mesh)");
      // One entry goes in for each cell, drawn or not, so a camera's index stays equal to its
      // candidate's index.
      picture.cameras.emplace_back(std::nullopt);
      continue;
    }
    const double span = stats->span();
    const int area_top = cy + kTitleTop + kTitleH;
    const int side = std::min(kCellW, cy + kCellH - area_top);
    // A cube of side `span` has the diagonal span * sqrt(3), the longest line it can show from any
    // angle. Scaling by that diagonal makes it 0.92 * 234, about 215 px.
    const Camera camera(kTileView, stats->mid(), kFill * side / (span * std::sqrt(3.0)),
                        {cx + kCellW / 2.0, area_top + side / 2.0});

    std::vector<Triangle> triangles;
    append_triangles(part->mesh, kMaxFacesPerPart, kPartColour, kPartAlpha, triangles);
    paint(picture.image, camera, triangles);
    // The axis comes after the part because its stroke is opaque and would otherwise be tinted by
    // the translucent faces. It passes through the mean vertex and is 1.2 spans long in total for
    // a unit axis.
    if (const auto d = axis_vec(j.axis)) {
      const Triple& c = stats->mean;
      const double h = span * kSegmentHalf;
      draw_segment(picture.image, camera.to_pixel({c[0] - (*d)[0] * h, c[1] - (*d)[1] * h, c[2] - (*d)[2] * h}),
                   camera.to_pixel({c[0] + (*d)[0] * h, c[1] + (*d)[1] * h, c[2] + (*d)[2] * h}), kSegmentWidthPx,
                   kRed);
    }
    // Drawn last, so that an axis reaching up into this cell's title band stays under the text.
    title(picture.image, cx, cy, j.child, "[" + std::string(to_string(j.kind)) + "]");
    picture.cameras.emplace_back(camera);
  }

  finish(picture, kMarginPx, kSheetOutPx);
  return picture;
}

}  // namespace kinemora::vlm
