/*
 * Fills in missing part densities by looking for catalog patterns inside mesh names.
 * apply_material_density loads the rows once, through a small cache shared under a mutex, and
 * hands them to identify_material for each part that has neither density nor mass. Loading is all
 * or nothing: one malformed row fails the file, which then acts as an empty catalog and is not
 * cached.
 */
#include "kinemora/library/material_match.hpp"

#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "kinemora/data_dir.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/library/materials.hpp"
#include "kinemora/text.hpp"

namespace kinemora::library {
namespace {

constexpr std::size_t kCacheSize = 4;


using Catalog = std::vector<DensityEntry>;

// Throws on malformed content and leaves the handling to load_density_catalog. A document without
// "entries" is valid and gives an empty catalog.
std::shared_ptr<const Catalog> read_catalog(const std::filesystem::path& file) {
  Json doc = parse_json(read_text_file(file));
  if (!doc.is_object()) throw std::invalid_argument("density catalog is not an object");
  auto catalog = std::make_shared<Catalog>();
  auto it = doc.find("entries");
  if (it == doc.end()) return catalog;
  if (!it->is_array()) throw std::invalid_argument("\"entries\" is not a list");
  for (const auto& e : *it) catalog->push_back(DensityEntry::from_dict(e));
  return catalog;
}

// Guards g_cache; hold it for every access, lookups included, because a hit reorders the list.
std::mutex g_mutex;
std::list<std::pair<std::string, std::shared_ptr<const Catalog>>> g_cache;  // most recent first

}  // namespace

DensityEntry DensityEntry::from_dict(const Json& object) {
  if (!object.is_object()) throw std::invalid_argument("density catalog entry is not an object");
  auto m = object.find("material");
  if (m == object.end() || !m->is_string()) throw std::invalid_argument("density catalog entry lacks \"material\"");
  DensityEntry entry{m->get<std::string>(), {}};
  auto p = object.find("name_patterns");
  if (p != object.end()) {
    if (!p->is_array()) throw std::invalid_argument("\"name_patterns\" is not a list");
    // Patterns are lowered here, once, because identify_material lowers only the name before
    // comparing.
    for (const auto& pattern : *p) {
      if (!pattern.is_string()) throw std::invalid_argument("name pattern is not text");
      entry.name_patterns.push_back(kinemora::ascii_lower(pattern.get<std::string>()));
    }
  }
  return entry;
}

std::filesystem::path density_catalog_path(const std::optional<std::filesystem::path>& explicit_path) {
  if (explicit_path && !explicit_path->empty()) return *explicit_path;
  // An empty variable counts as unset, and the environment is read again at every call.
  if (const char* env = std::getenv(kDensityCatalogEnv); env && *env) return std::filesystem::path(env);
  return data_file("library/density_catalog.json");
}

std::vector<DensityEntry> load_density_catalog(const std::optional<std::filesystem::path>& path) {
  try {
    const std::string key = density_catalog_path(path).string();
    {
      std::lock_guard lock(g_mutex);
      for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
        if (it->first == key) {
          // Moves the hit to the front without copying it, so that eviction from the back drops
          // the path unused for longest.
          g_cache.splice(g_cache.begin(), g_cache, it);
          return *g_cache.front().second;
        }
      }
    }
    // Read with the lock released, so a slow file does not hold up threads whose catalogs are
    // already cached.
    auto catalog = read_catalog(key);
    std::lock_guard lock(g_mutex);
    g_cache.emplace_front(key, catalog);
    if (g_cache.size() > kCacheSize) g_cache.pop_back();
    return *catalog;
  } catch (const std::exception&) {
    return {};
  }
}

void clear_density_catalog_cache() {
  std::lock_guard lock(g_mutex);
  g_cache.clear();
}

std::optional<double> identify_material(std::string_view name, const std::vector<DensityEntry>* catalog) {
  std::vector<DensityEntry> loaded;
  if (!catalog) {
    loaded = load_density_catalog();
    catalog = &loaded;
  }
  const std::string lowered = kinemora::ascii_lower(name);
  // Row order decides between several matches. "Bracket_ALU" is lowered to "bracket_alu" and is
  // matched by the first row with a pattern such as "alu" or "bracket".
  for (const auto& entry : *catalog) {
    for (const auto& pattern : entry.name_patterns) {
      if (lowered.find(pattern) != std::string::npos) return material_density(entry.material);
    }
  }
  return std::nullopt;
}

int apply_material_density(std::vector<AssemblyPart>& parts, const std::optional<std::filesystem::path>& path) {
  const auto catalog = load_density_catalog(path);
  if (catalog.empty()) return 0;
  int count = 0;
  for (auto& part : parts) {
    auto& mesh = part.mesh;
    // Values already present are kept, so a second run with the same catalog changes nothing and
    // returns 0.
    if (mesh.density || mesh.mass) continue;
    if (auto d = identify_material(mesh.name, &catalog)) {
      mesh.density = *d;
      ++count;
    }
  }
  return count;
}

}  // namespace kinemora::library
