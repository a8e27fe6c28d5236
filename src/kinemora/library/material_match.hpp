#pragma once
// The density catalog: name patterns to material names, so parts get a density
// from their names. Catalog file (UTF-8 JSON): {"entries": [{"material": text,
// "name_patterns": [text, ...]}, ...]}; file order is priority order; patterns
// are lower-cased at load; the densities come from the material table.
//
// density_catalog_path(explicit): `explicit` when non-empty, else
// KINEMORA_DENSITY_CATALOG when set and non-empty (read at every call), else
// the packaged data/library/density_catalog.json.
// load_density_catalog(path): never fails; any problem (missing file, bad JSON,
// wrong shapes, an entry without "material", a pattern that is not text) gives
// an empty catalog. Good loads are kept in a thread-safe process-wide LRU cache
// of 4 entries keyed by the resolved path; failures are retried every call.
// identify_material(name, catalog): the first entry with a pattern contained
// in the lower-cased name decides; its material's density from the material
// table (which may be absent, and then no later entry is tried).
// apply_material_density(parts, path): sets `density` on parts that have
// neither density nor mass and whose name matches; returns the count. Errors of
// the material table (MaterialTableError) pass through.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kinemora/json.hpp"
#include "kinemora/models.hpp"

namespace kinemora::library {

struct DensityEntry {
  std::string material;
  std::vector<std::string> name_patterns;

  // Throws std::invalid_argument for a missing "material" or a non-text pattern.
  static DensityEntry from_dict(const Json& object);
};

inline constexpr const char* kDensityCatalogEnv = "KINEMORA_DENSITY_CATALOG";

std::filesystem::path density_catalog_path(const std::optional<std::filesystem::path>& explicit_path = std::nullopt);

std::vector<DensityEntry> load_density_catalog(const std::optional<std::filesystem::path>& path = std::nullopt);

// `catalog` null: the default catalog is loaded; a given catalog (even empty)
// is used as is.
std::optional<double> identify_material(std::string_view name, const std::vector<DensityEntry>* catalog = nullptr);

int apply_material_density(std::vector<AssemblyPart>& parts,
                           const std::optional<std::filesystem::path>& path = std::nullopt);

// Drops every cached catalog (tests).
void clear_density_catalog_cache();

}  // namespace kinemora::library
