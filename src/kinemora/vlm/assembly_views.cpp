// The assembly views (render.hpp): the whole assembly, coloured by part, with
// the movable joints marked.
#include <cmath>
#include <map>
#include <string>

#include "kinemora/vlm/font.hpp"
#include "kinemora/vlm/render.hpp"

namespace kinemora::vlm {
namespace {

constexpr int kCanvasPx = 768;            // 6.4 inches at 120 dpi
constexpr int kMarginPx = 6;              // 0.05 inch
constexpr double kDotRadiusPx = 3.5;      // a marker of 18 square points
constexpr double kStrokeWidthPx = 3.7;    // 2.2 points
constexpr double kPartAlpha = 0.55;
constexpr double kArrowFraction = 0.28;   // stroke length per span
constexpr double kFill = 0.92;            // share of the canvas the cube's widest projection takes

// Guards the marker drawing below: a single NaN or infinite coordinate makes the whole point
// unusable.
bool finite(const Triple& p) { return std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]); }

}  // namespace

// Colours repeat after twenty entries: index 3 and index 23 both give {255, 187, 120}.
Rgb tab20(std::size_t i) {
  static constexpr std::array<Rgb, 20> kTab20{{
      {31, 119, 180},  {174, 199, 232}, {255, 127, 14},  {255, 187, 120}, {44, 160, 44},
      {152, 223, 138}, {214, 39, 40},   {255, 152, 150}, {148, 103, 189}, {197, 176, 213},
      {140, 86, 75},   {196, 156, 148}, {227, 119, 194}, {247, 182, 210}, {127, 127, 127},
      {199, 199, 199}, {188, 189, 34},  {219, 219, 141}, {23, 190, 207},  {158, 218, 229},
  }};
  return kTab20[i % kTab20.size()];
}

// Paints back to front in three layers: the parts' faces, then for each marked joint its dot and
// axis stroke, then its label. Returns nothing when the parts yield no vertex statistics, since
// there is then no extent to scale the camera by.
std::optional<DrawnPicture> draw_assembly_view(const std::vector<AssemblyPart>& parts,
                                               const std::vector<JointPrediction>& joints, ViewAngle view) {
  std::vector<const Vertices*> all;
  for (const auto& p : parts) all.push_back(&p.mesh.vertices);
  const auto scene = vertex_stats(all);
  if (!scene) return std::nullopt;
  const double span = scene->span();
  const double arrow_len = span * kArrowFraction;

  // When two parts share a name the later one wins. The pointers refer into `parts`, which
  // outlives the map.
  std::map<std::string, const AssemblyPart*> name_to_part;
  for (const auto& p : parts) name_to_part[p.mesh.name] = &p;

  // A cube of side `span` is nowhere longer than its diagonal, span * sqrt(3), so fitting that
  // length keeps the scale the same for every view angle. With a span of 1 m, 0.92 * 768 / 1.732
  // gives about 408 pixels per metre.
  const Camera camera(view, scene->mid(), kFill * kCanvasPx / (span * std::sqrt(3.0)),
                      {kCanvasPx / 2.0, kCanvasPx / 2.0});
  DrawnPicture picture{Image(kCanvasPx, kCanvasPx, kWhite), {camera}};

  std::vector<Triangle> triangles;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    append_triangles(parts[i].mesh, kMaxFacesPerPart, tab20(i), kPartAlpha, triangles);
  }
  paint(picture.image, camera, triangles);

  for (const auto& j : joints) {
    if (!is_marked(j.kind)) continue;
    // A joint whose child names no part gets neither marker nor label.
    const auto it = name_to_part.find(j.child);
    if (it == name_to_part.end()) continue;
    const Triple& o = j.origin_xyz;
    // A non-finite origin drops only the dot and the stroke; the label below depends on the
    // child's mesh alone.
    if (finite(o)) {
      fill_disc(picture.image, camera.to_pixel(o), kDotRadiusPx, kBlack);
      if (const auto d = axis_vec(j.axis)) {
        const double h = arrow_len / 2.0;
        // The stroke is centred on the origin: a span of 1 m gives 0.28 m in all, 0.14 m to each
        // side.
        draw_segment(picture.image, camera.to_pixel({o[0] - (*d)[0] * h, o[1] - (*d)[1] * h, o[2] - (*d)[2] * h}),
                     camera.to_pixel({o[0] + (*d)[0] * h, o[1] + (*d)[1] * h, o[2] + (*d)[2] * h}), kStrokeWidthPx,
                     kRed);
      }
    }
    if (const auto child = vertex_stats(it->second->mesh.vertices)) {
      // Anchored like a text baseline: the point is the label's bottom left.
      const Pixel at = camera.to_pixel(child->mean);
      draw_text(picture.image, static_cast<int>(std::lround(at.x)),
                static_cast<int>(std::lround(at.y)) - kGlyphHeight, j.child, kBlack);
    }
  }

  // This has to come last, because all drawing above uses `camera`, whose mapping holds for the
  // full, uncropped canvas.
  finish(picture, kMarginPx, kOutPx);
  return picture;
}

}  // namespace kinemora::vlm
