// The STEP/IGES loader behind kinemora::ingest::load_step_assembly
// (read_step_assembly, handed over by the reader module).
//
// One load, under the kernel lock:
// 1. a ".step"/".stp" file is first read through its assembly document
//    (read_xcaf); any failure of that road is discarded, except a refusal for
//    size or of a part file it references (ExternalFileError), which ends the
//    load;
// 2. when that road gave no leaf (or for IGES), the file is read flat
//    (read_flat) and every body (flat_bodies: a solid, or a sewn shell of a
//    model of surfaces) becomes one shape named "<stem>_part_<NNN>" (NNN from
//    000, at least three digits), with its IGES colour;
// 3. every shape is meshed at its adaptive deflection; a shape that yields no
//    triangles is skipped and, when `dropped` is given, recorded as
//    {"name": base name, "reason": message};
// 4. each part gets is_watertight, its B-rep features (absent when their
//    extraction fails), a name unique within the load (UniqueNames), and the
//    shape's density, colour and assembly path.
// "No usable solids in '<file name>'" when no part was made. A kernel failure
// that escapes a step becomes StepIngestError naming the file. Before any
// reading, a STEP file holding a real literal that overflows a double
// ("1.E999") is refused (StepIngestError); past the time of ReadBudget
// (checked after reading and between parts) the load ends with
// StepTooLargeError.
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <mutex>
#include <string>

#include <Standard_Failure.hxx>

#include "kinemora/file_kind.hpp"
#include "kinemora/geometry/topology.hpp"
#include "kinemora/ingest/step/constants.hpp"
#include "kinemora/ingest/step/external_files.hpp"
#include "kinemora/ingest/step/face_features.hpp"
#include "kinemora/ingest/step/flat_read.hpp"
#include "kinemora/ingest/step/kernel.hpp"
#include "kinemora/ingest/step/named_shape.hpp"
#include "kinemora/ingest/step/read_step_assembly.hpp"
#include "kinemora/ingest/step/tessellate.hpp"
#include "kinemora/ingest/step/xcaf_walk.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/step_entry.hpp"
#include "kinemora/unique_names.hpp"

namespace kinemora::ingest {
namespace {

using namespace kinemora::ingest::step;

[[noreturn]] void refuse(const std::string& file, const StepTooLargeError& e) {
  throw StepTooLargeError("'" + file + "' is too large to read: " + e.what() +
                          ". Split the assembly or export fewer instances.");
}

std::vector<NamedShape> gather_shapes(const std::filesystem::path& path, const std::string& file) {
  std::vector<NamedShape> shapes;
  const std::string suffix = step::lower_suffix(path);
  if (file_kind_of_suffix(suffix) == FileKind::Step) {
    try {
      shapes = read_xcaf(path);
    } catch (const StepTooLargeError& e) {
      refuse(file, e);
    } catch (const ExternalFileError& e) {
      // Ends the load: the flat read would leave the referenced parts out.
      // Raised as its base type, the one the reader process hands back.
      throw StepIngestError(e.what());
    } catch (const Standard_Failure&) {
      shapes.clear();
    } catch (const std::exception&) {
      shapes.clear();
    }
  }
  if (!shapes.empty()) return shapes;

  const FlatModel model = read_flat(path);
  std::vector<FlatBody> bodies;
  try {
    bodies = flat_bodies(model, MAX_STEP_PARTS);
  } catch (const StepTooLargeError& e) {
    refuse(file, e);
  }
  const std::string stem = path.stem().string();
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    char number[32];
    std::snprintf(number, sizeof number, "%03zu", i);
    NamedShape named;
    named.shape = bodies[i].shape;
    named.color = bodies[i].color;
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

// The first real literal of an exchange file that is not a finite double
// ("1.E999"), outside quoted strings and comments; the kernel would carry it
// as infinity into shape healing, which then never ends. Returns the literal.
std::optional<std::string> overflowing_literal(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\'') {  // a string; '' inside is a quote
      for (++i; i < text.size(); ++i)
        if (text[i] == '\'') {
          if (i + 1 < text.size() && text[i + 1] == '\'') ++i;
          else break;
        }
      continue;
    }
    if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const auto end = text.find("*/", i + 2);
      if (end == std::string::npos) break;
      i = end + 1;
      continue;
    }
    if (!is_digit(c)) continue;
    // A number starts after a separator; "#12" and names are not numbers.
    const char before = i ? text[i - 1] : ' ';
    if (before == '#' || std::isalpha(static_cast<unsigned char>(before)) || before == '_') {
      while (i + 1 < text.size() && (std::isalnum(static_cast<unsigned char>(text[i + 1])) || text[i + 1] == '_')) ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && (is_digit(text[end]) || text[end] == '.')) ++end;
    if (end < text.size() && (text[end] == 'E' || text[end] == 'e')) {
      std::size_t k = end + 1;
      if (k < text.size() && (text[k] == '+' || text[k] == '-')) ++k;
      const std::size_t digits = k;
      while (k < text.size() && is_digit(text[k])) ++k;
      if (k > digits) {
        const std::string literal = text.substr(i, k - i);
        if (!std::isfinite(std::strtod(literal.c_str(), nullptr))) return literal;
        end = k;
      }
    }
    i = end == i ? i : end - 1;
  }
  return std::nullopt;
}

[[noreturn]] void over_budget(const std::string& file, double seconds) {
  std::ostringstream budget;
  budget << seconds;
  throw StepTooLargeError("reading '" + file + "' took longer than its budget of " + budget.str() +
                          " s (KINEMORA_READ_SECONDS)");
}

std::vector<AssemblyPart> load_locked(const std::filesystem::path& path, double ceiling_mm,
                                      std::vector<Json>* dropped) {
  const std::string file = path.filename().string();
  if (file_kind_of_suffix(step::lower_suffix(path)) == FileKind::Step)
    if (const auto literal = overflowing_literal(path))
      throw StepIngestError("'" + file + "' holds the number " + *literal +
                            ", which no coordinate can be; the file is corrupt or crafted");
  // The budget is checked between the reader's stages and between parts.
  const double seconds = read_budget_from_environment().seconds;
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<AssemblyPart> parts;
  UniqueNames namer(1);
  std::vector<NamedShape> shapes = gather_shapes(path, file);
  for (NamedShape& named : shapes) {
    if (Clock::now() > deadline) over_budget(file, seconds);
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

std::vector<AssemblyPart> step::read_step_assembly(const std::filesystem::path& path,
                                                   std::optional<double> deflection, std::vector<Json>* dropped) {
  require_kernel();
  std::lock_guard<std::mutex> lock(kernel_mutex());
  try {
    return load_locked(path, deflection.value_or(DEFAULT_DEFLECTION), dropped);
  } catch (const Standard_Failure& e) {
    throw StepIngestError("OCCT failed on '" + path.filename().string() + "': " + kernel_error_text(e));
  }
}

}  // namespace kinemora::ingest
