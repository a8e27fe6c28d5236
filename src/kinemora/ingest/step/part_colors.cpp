/*
 * Finds one colour for a part by trying its label, then its shape, then the solids or faces inside
 * it, stopping at the first step that gives one. Colours stay in linear RGB until color_rgba()
 * converts the final choice, so they are compared exactly as the kernel returns them. A kernel
 * failure in a lookup or a measurement counts as nothing found and does not stop the search.
 */
#include "kinemora/ingest/step/part_colors.hpp"

#include <cmath>
#include <exception>
#include <utility>
#include <vector>

#include <BRepGProp.hxx>
#include <GProp_GProps.hxx>
#include <Quantity_Color.hxx>
#include <Standard_Failure.hxx>
#include <TopAbs_ShapeEnum.hxx>
#include <TopExp_Explorer.hxx>

namespace kinemora::ingest::step {
namespace {

template <class Target>
std::optional<Triple> probe(const Handle(XCAFDoc_ColorTool) & tool, const Target& target) {
  Quantity_Color color;
  for (XCAFDoc_ColorType slot : color_slots()) {
    try {
      if (tool->GetColor(target, slot, color)) return Triple{color.Red(), color.Green(), color.Blue()};
    } catch (const Standard_Failure&) {
    } catch (const std::exception&) {
    }
  }
  return std::nullopt;
}

std::optional<double> measure(const TopoDS_Shape& sub, TopAbs_ShapeEnum kind) {
  try {
    GProp_GProps props;
    if (kind == TopAbs_SOLID) BRepGProp::VolumeProperties(sub, props);
    else BRepGProp::SurfaceProperties(sub, props);
    // Orientation gives the volume its sign, so a reversed solid measures negative; abs() lets it
    // still add to its colour.
    return std::abs(props.Mass());
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

}  // namespace

std::array<XCAFDoc_ColorType, 3> color_slots() { return {XCAFDoc_ColorSurf, XCAFDoc_ColorGen, XCAFDoc_ColorCurv}; }

std::optional<Triple> probe_color(const Handle(XCAFDoc_ColorTool) & tool, const TDF_Label& label) {
  if (label.IsNull()) return std::nullopt;
  return probe(tool, label);
}

std::optional<Triple> probe_color(const Handle(XCAFDoc_ColorTool) & tool, const TopoDS_Shape& shape) {
  if (shape.IsNull()) return std::nullopt;
  return probe(tool, shape);
}

std::optional<Triple> dominant_subshape_color(const Handle(XCAFDoc_ColorTool) & tool, const TopoDS_Shape& shape) {
  for (TopAbs_ShapeEnum kind : {TopAbs_SOLID, TopAbs_FACE}) {
    std::vector<std::pair<Triple, double>> coverage;  // insertion order decides ties
    for (TopExp_Explorer it(shape, kind); it.More(); it.Next()) {
      const std::optional<Triple> color = probe_color(tool, it.Current());
      // Uncoloured sub-shapes do not compete: a small coloured solid decides over a larger plain
      // one.
      if (!color) continue;
      const std::optional<double> size = measure(it.Current(), kind);
      if (!size) continue;
      auto entry = coverage.begin();
      while (entry != coverage.end() && entry->first != *color) ++entry;
      // Insertion may reallocate the vector, so `entry` is taken anew from insert().
      if (entry == coverage.end()) entry = coverage.insert(coverage.end(), {*color, 0.0});
      entry->second += *size;
    }
    // Also reached when coloured solids exist but none could be measured; the faces are then
    // tried.
    if (coverage.empty()) continue;
    auto best = coverage.begin();
    // The strict > keeps the earlier of equal totals: red 2 + 3 against blue 5 gives red if red
    // was met first.
    for (auto e = coverage.begin(); e != coverage.end(); ++e)
      if (e->second > best->second) best = e;
    return best->first;
  }
  return std::nullopt;
}

std::optional<Rgba> color_rgba(const Handle(XCAFDoc_ColorTool) & tool, const TDF_Label& label,
                               const TopoDS_Shape* shape) {
  // The lookups below call through the handle without a null test of their own, so this one comes
  // first.
  if (tool.IsNull()) return std::nullopt;
  std::optional<Triple> raw = probe_color(tool, label);
  if (!raw && shape) raw = probe_color(tool, *shape);
  if (!raw && shape && !shape->IsNull()) raw = dominant_subshape_color(tool, *shape);
  if (!raw) return std::nullopt;
  return Rgba{Quantity_Color::Convert_LinearRGB_To_sRGB((*raw)[0]), Quantity_Color::Convert_LinearRGB_To_sRGB((*raw)[1]),
              Quantity_Color::Convert_LinearRGB_To_sRGB((*raw)[2]), 1.0};
}

}  // namespace kinemora::ingest::step
