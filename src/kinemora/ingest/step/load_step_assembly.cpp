// The STEP/IGES loader behind kinemora::ingest::load_step_assembly.
//
// One load, under the kernel lock:
// 1. a ".step"/".stp" file is first read through its assembly document
//    (read_xcaf); any failure of that road is discarded, except a refusal for
//    size, which ends the load;
// 2. when that road gave no leaf (or for IGES), the file is read flat
//    (read_shape) and every solid becomes one shape named
//    "<stem>_part_<NNN>" (NNN from 000, at least three digits);
// 3. every shape is meshed at its adaptive deflection; a shape that yields no
//    triangles is skipped and, when `dropped` is given, recorded as
//    {"name": base name, "reason": message};
// 4. each part gets is_watertight, its B-rep features (absent when their
//    extraction fails), a name unique within the load (PartNamer), and the
//    shape's density, colour and assembly path.
// "No usable solids in '<file name>'" when no part was made. A kernel failure
// that escapes a step becomes StepIngestError naming the file.
#include <cstdio>
#include <exception>
#include <mutex>
#include <string>

#include <Standard_Failure.hxx>

#include "kinemora/file_kind.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/ingest/step/constants.hpp"
#include "kinemora/ingest/step/face_features.hpp"
#include "kinemora/ingest/step/flat_read.hpp"
#include "kinemora/ingest/step/kernel.hpp"
#include "kinemora/ingest/step/named_shape.hpp"
#include "kinemora/ingest/step/tessellate.hpp"
#include "kinemora/ingest/step/unique_names.hpp"
#include "kinemora/ingest/step/xcaf_walk.hpp"
#include "kinemora/ingest/step_entry.hpp"

namespace kinemora::ingest {
namespace {

using namespace kinemora::ingest::step;

[[noreturn]] void refuse(const std::string& file, const StepTooLargeError& e) {
  throw StepTooLargeError("'" + file + "' is too large to read: " + e.what() +
                          ". Split the assembly or export fewer instances.");
}

std::vector<NamedShape> gather_shapes(const std::filesystem::path& path, const std::string& file) {
  std::vector<NamedShape> shapes;
  const std::string suffix = lower_suffix(path);
  if (file_kind_of_suffix(suffix) == FileKind::Step) {
    try {
      shapes = read_xcaf(path);
    } catch (const StepTooLargeError& e) {
      refuse(file, e);
    } catch (const Standard_Failure&) {
      shapes.clear();
    } catch (const std::exception&) {
      shapes.clear();
    }
  }
  if (!shapes.empty()) return shapes;

  const TopoDS_Shape shape = read_shape(path);
  std::vector<TopoDS_Shape> solids;
  try {
    solids = iter_solids(shape, MAX_STEP_PARTS);
  } catch (const StepTooLargeError& e) {
    refuse(file, e);
  }
  const std::string stem = path.stem().string();
  for (std::size_t i = 0; i < solids.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%03zu", i);
    NamedShape named;
    named.shape = solids[i];
    named.name = stem + "_part_" + number;
    shapes.push_back(std::move(named));
  }
  return shapes;
}

std::optional<BRepFeatures> features_of(const TopoDS_Shape& shape) {
  try {
    return step::extract_features_from_solid(shape);
  } catch (const Standard_Failure&) {
  } catch (const std::exception&) {
  }
  return std::nullopt;
}

std::vector<AssemblyPart> load_locked(const std::filesystem::path& path, double ceiling_mm,
                                      std::vector<Json>* dropped) {
  const std::string file = path.filename().string();
  std::vector<AssemblyPart> parts;
  PartNamer namer;
  for (NamedShape& named : gather_shapes(path, file)) {
    std::pair<Vertices, Faces> mesh;
    try {
      mesh = tessellate(named.shape, adaptive_deflection(named.shape, ceiling_mm));
    } catch (const StepIngestError& e) {
      if (dropped) {
        Json record = Json::object();
        record["name"] = named.name;
        record["reason"] = e.what();
        dropped->push_back(std::move(record));
      }
      continue;
    }
    AssemblyPart part;
    PartMesh& m = part.mesh;
    m.vertices = std::move(mesh.first);
    m.faces = std::move(mesh.second);
    m.is_watertight = geometry::is_watertight(geometry::TriMesh{m.vertices, m.faces});
    m.brep = features_of(named.shape);
    m.name = namer.issue(named.name);
    m.density = named.density;
    m.color = named.color;
    m.assembly_path = std::move(named.asm_path);
    parts.push_back(std::move(part));
  }
  if (parts.empty()) throw StepIngestError("No usable solids in '" + file + "'");
  return parts;
}

}  // namespace

std::vector<AssemblyPart> load_step_assembly(const std::filesystem::path& path, std::optional<double> deflection,
                                             std::vector<Json>* dropped) {
  require_kernel();
  std::lock_guard<std::mutex> lock(kernel_mutex());
  try {
    return load_locked(path, deflection.value_or(DEFAULT_DEFLECTION), dropped);
  } catch (const Standard_Failure& e) {
    throw StepIngestError("OCCT failed on '" + path.filename().string() + "': " + kernel_error_text(e));
  }
}

}  // namespace kinemora::ingest
