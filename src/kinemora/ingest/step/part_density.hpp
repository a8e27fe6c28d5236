#pragma once
// Part densities from the materials of an assembly document, in kg/m^3.
//
// The kernel reports a density in the file's own mass and length units
// (0.00785 g/mm^3, 7.85 g/cm^3 and 7850 kg/m^3 are all steel). These differ
// from kg/m^3 by powers of 1000, so normalize_density brings a value into the
// band of engineering solids by such factors, without trusting the unit label:
// - absent when d is not finite, d <= 0, d < 1e-9 or d > 1e12 (the bounds
//   themselves are accepted);
// - while d < DENSITY_MIN_KG_M3 (100): d *= 1000; then, while d >
//   DENSITY_MAX_KG_M3 (30000): d /= 1000. The band is narrower than one step,
//   so a value the second loop brings to between 30 and 100 stays there
//   (31000 gives 31, 50 gives 50).
// density_kg_m3(tool, label): the normalised density of the material on
//   `label`; absent when the tool or the label is null, no material is
//   attached, or the kernel fails while reading it.
#include <optional>

#include <TDF_Label.hxx>
#include <XCAFDoc_MaterialTool.hxx>

namespace kinemora::ingest::step {

std::optional<double> normalize_density(double d);

std::optional<double> density_kg_m3(const Handle(XCAFDoc_MaterialTool) & tool, const TDF_Label& label);

}  // namespace kinemora::ingest::step
