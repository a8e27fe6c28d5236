/*
 * Reads the material density attached to a label and scales it by factors of 1000 towards the
 * range of engineering solids.
 */
#include "kinemora/ingest/step/part_density.hpp"

#include <cmath>
#include <exception>

#include <Standard_Failure.hxx>

#include "kinemora/ingest/step/constants.hpp"

namespace kinemora::ingest::step {

std::optional<double> normalize_density(double d) {
  // A NaN or infinite reading would pass every comparison below unchanged.
  if (!std::isfinite(d) || d <= 0.0) return std::nullopt;
  // Keeps the loops below short: 1e-9 needs four multiplications to reach 1000, and 1e12 three
  // divisions.
  if (d < 1e-9 || d > 1e12) return std::nullopt;
  while (d < DENSITY_MIN_KG_M3) d *= 1000.0;
  while (d > DENSITY_MAX_KG_M3) d /= 1000.0;
  return d;
}

std::optional<double> density_kg_m3(const Handle(XCAFDoc_MaterialTool) & tool, const TDF_Label& label) {
  if (tool.IsNull() || label.IsNull()) return std::nullopt;
  double d = 0.0;
  try {
    d = XCAFDoc_MaterialTool::GetDensityForShape(label);
  } catch (const Standard_Failure&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // A reading of 0 becomes absent here, not a density of zero.
  return normalize_density(d);
}

}  // namespace kinemora::ingest::step
