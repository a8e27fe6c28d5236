/*
 * Turns a JSON file of material densities into rows and answers name lookups from them. A lookup
 * goes through load_material_table, which searches a shared cache under a mutex and reads the file
 * only on a miss. material_density then matches the normalized name against the rows, and both
 * require_known_material and apply_material build on its answer. Tables are handed out as shared
 * pointers to const, so one dropped from the cache stays valid for whoever still holds it.
 */
#include "kinemora/library/materials.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <list>
#include <mutex>

#include "kinemora/data_dir.hpp"
#include "kinemora/errors.hpp"
#include "kinemora/escape.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/text.hpp"

namespace kinemora::library {
namespace {

constexpr std::size_t kCacheSize = 4;


// A density from a catalog value: a JSON number, or text that
// spells a decimal number (surrounding blanks allowed).
double to_density(const Json& value, const std::string& name) {
  if (value.is_number()) return value.get<double>();
  if (value.is_string()) {
    std::string text = strip_ascii_whitespace(value.get<std::string>());
    const char* b = text.data();
    const char* e = b + text.size();
    // std::from_chars accepts no leading plus, so it is skipped here: "+2700" gives 2700.
    if (b != e && *b == '+') ++b;
    double out = 0.0;
    auto [ptr, ec] = std::from_chars(b, e, out);
    // The whole text must be consumed: "2700 kg" stops at the blank and is refused, as is a value
    // out of double range.
    if (b != e && ec == std::errc() && ptr == e) return out;
  }
  throw MaterialTableError("density of material '" + name + "' is not a number");
}

MaterialTable read_table(const std::filesystem::path& file) {
  if (file.empty() || !std::filesystem::is_regular_file(file))
    throw MaterialTableError("material table not readable: '" + file.string() + "'");
  Json doc;
  try {
    doc = parse_json(read_text_file(file));
  } catch (const std::exception& e) {
    throw MaterialTableError("material table '" + file.string() + "': " + e.what());
  }
  if (!doc.is_object()) throw MaterialTableError("material table '" + file.string() + "' is not an object");
  MaterialTable table;
  auto it = doc.find("materials");
  // An object without "materials" is an empty table, not an error.
  if (it == doc.end()) return table;
  if (!it->is_object())
    throw MaterialTableError("material table '" + file.string() + "': \"materials\" is not an object");
  for (auto m = it->begin(); m != it->end(); ++m) {
    std::string key = kinemora::ascii_lower(m.key());
    double density = to_density(m.value(), m.key());
    // Overwriting a row in place keeps its position, which later decides ties between names of
    // equal length.
    auto row = std::find_if(table.begin(), table.end(), [&](const auto& r) { return r.first == key; });
    if (row != table.end())
      row->second = density;
    else
      table.emplace_back(std::move(key), density);
  }
  return table;
}

struct CacheEntry {
  // Holds the argument, not the resolved file, so a changed environment variable goes unnoticed
  // while the entry without a key stays cached.
  std::optional<std::string> key;
  std::shared_ptr<const MaterialTable> table;
};

// Guards every access to g_cache.
std::mutex g_mutex;
std::list<CacheEntry> g_cache;  // most recent first

std::filesystem::path resolve(const std::optional<std::filesystem::path>& path) {
  if (path && !path->empty()) return *path;
  if (const char* env = std::getenv(kMaterialsEnv)) return std::filesystem::path(env);
  return packaged_materials_path();
}

}  // namespace

std::filesystem::path packaged_materials_path() { return data_file("library/materials.json"); }

std::shared_ptr<const MaterialTable> load_material_table(const std::optional<std::filesystem::path>& path) {
  std::optional<std::string> key;
  if (path) key = path->string();
  {
    std::lock_guard lock(g_mutex);
    for (auto it = g_cache.begin(); it != g_cache.end(); ++it) {
      if (it->key == key) {
        // Splicing relinks the node without copying, so the entry found is now the front one.
        g_cache.splice(g_cache.begin(), g_cache, it);
        return g_cache.front().table;
      }
    }
  }
  // Read outside the lock: two first loads may both read; each is complete.
  auto table = std::make_shared<const MaterialTable>(read_table(resolve(path)));
  std::lock_guard lock(g_mutex);
  // Another thread may have stored this key during the read; its table is returned, which keeps
  // one entry per key.
  for (auto it = g_cache.begin(); it != g_cache.end(); ++it)
    if (it->key == key) return it->table;
  g_cache.push_front({key, table});
  if (g_cache.size() > kCacheSize) g_cache.pop_back();
  return table;
}

void clear_material_cache() {
  std::lock_guard lock(g_mutex);
  g_cache.clear();
}

std::optional<double> material_density(std::string_view name, const std::optional<std::filesystem::path>& path) {
  std::string key = strip_ascii_whitespace(name);
  // Returning before the load means a blank name never raises a table error.
  if (key.empty()) return std::nullopt;
  auto table = load_material_table(path);
  key = kinemora::ascii_lower(key);
  std::replace(key.begin(), key.end(), ' ', '_');
  std::replace(key.begin(), key.end(), '-', '_');
  // The exact pass must come first: with rows "stainless_steel" and "steel", the key "steel" would
  // otherwise match the longer row.
  for (const auto& [n, d] : *table)
    if (n == key) return d;
  // These pointers refer into the table, which the local shared pointer keeps alive.
  std::vector<const std::pair<std::string, double>*> rows;
  for (const auto& r : *table) rows.push_back(&r);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto* a, const auto* b) { return a->first.size() > b->first.size(); });
  // "Aluminum 6061-T6" becomes "aluminum_6061_t6"; with rows "aluminum" and "aluminum_6061", the
  // longer is tried first and wins.
  for (const auto* r : rows)
    if (key.find(r->first) != std::string::npos || r->first.find(key) != std::string::npos) return r->second;
  return std::nullopt;
}

void require_known_material(std::string_view material, const std::optional<std::filesystem::path>& path) {
  if (material_density(material, path)) return;
  std::string names;
  for (const auto& [name, density] : *load_material_table(path)) names += (names.empty() ? "" : ", ") + name;
  throw UnknownOptionValueError("Unknown material " + quote_for_message(material) + ". Accepted: " + names + ".");
}

int apply_material(std::vector<AssemblyPart>& parts, std::string_view material,
                   const std::optional<std::filesystem::path>& path) {
  auto density = material_density(material, path);
  // An unknown material changes no part and gives 0, the same result as when no part needed a
  // density.
  if (!density) return 0;
  int count = 0;
  for (auto& part : parts) {
    if (!part.mesh.density && !part.mesh.mass) {
      part.mesh.density = *density;
      ++count;
    }
  }
  return count;
}

}  // namespace kinemora::library
