#pragma once
// The material table: material names (lower-cased) to densities in kg/m^3,
// read from a JSON data file {"materials": {name: number-or-numeric-text}}.
// No material is built in: every row comes from the file.
//
// File choice for a lookup without a path: KINEMORA_MATERIALS whenever it is
// set (even empty, which names no readable file and so fails), else the
// packaged data/library/materials.json. Loaded tables are kept in a
// thread-safe process-wide LRU cache of 4 entries keyed by the path argument
// as passed (no path is a key of its own, resolved once); failed loads are not
// cached. Load errors (missing file, bad JSON, wrong shapes, a density that is
// not a number) throw MaterialTableError.
//
// material_density(name): trim, lower-case, blanks and hyphens to '_'; an
// exact name wins, else the longest table name (ties in table order) that
// contains the key or is contained in it. std::nullopt for a blank name (no
// file read) or no match.
//
// apply_material(parts, material): gives every part with neither density nor
// mass the material's density; returns how many parts were set.
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kinemora/models.hpp"

namespace kinemora::library {

class MaterialTableError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Ordered rows (name, density kg/m^3), names lower-cased, first occurrence
// keeps its place when two names fold together (the later value wins).
using MaterialTable = std::vector<std::pair<std::string, double>>;

// Environment variable naming the table file.
inline constexpr const char* kMaterialsEnv = "KINEMORA_MATERIALS";

// The packaged table's path.
std::filesystem::path packaged_materials_path();

// The (cached, shared, immutable) table for `path`; see above for the rules.
std::shared_ptr<const MaterialTable> load_material_table(
    const std::optional<std::filesystem::path>& path = std::nullopt);

std::optional<double> material_density(std::string_view name,
                                       const std::optional<std::filesystem::path>& path = std::nullopt);

int apply_material(std::vector<AssemblyPart>& parts, std::string_view material,
                   const std::optional<std::filesystem::path>& path = std::nullopt);

// Throws UnknownOptionValueError naming `material` and every table name when
// material_density finds no row for it (a blank name included).
void require_known_material(std::string_view material,
                            const std::optional<std::filesystem::path>& path = std::nullopt);

// Drops every cached table (tests; a changed file is otherwise never re-read
// while its entry stays cached).
void clear_material_cache();

}  // namespace kinemora::library
