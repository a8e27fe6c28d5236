/*
 * Builds the dataset catalog: it walks dataset roots, collects records for the model files, marks
 * exact duplicates and writes the records, their statistics and an attribution page. build runs
 * the steps, and their order matters: discover fills the list, the verified flat dataset may
 * extend it using package licences drawn from the records already found, and dedup marks the
 * copies, which the later tallies by kind, format and licence leave out. The steps share one
 * vector, whose order decides ties in dedup and the order of catalog.json.
 */
#include "kinemora/corpus/catalog.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <system_error>
#include <unordered_map>

#include "kinemora/corpus/catalog_sniff.hpp"
#include "kinemora/corpus/licence.hpp"
#include "kinemora/escape.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/text.hpp"

namespace kinemora::corpus {

namespace fs = std::filesystem;

namespace {

// The source name in flat dataset records. Their paths are taken below the dataset root, not below
// the package folder, so urdf_files/arm/a.urdf gets repo arm and the id
// urdf_files_dataset/arm/urdf_files/arm/a.urdf.
constexpr const char* kFlatSource = "urdf_files_dataset";

bool is_folder(const fs::path& p) {
  // The error code form makes a missing or unreadable path count as no folder instead of throwing.
  std::error_code ec;
  return fs::is_directory(p, ec) && !ec;
}

// "a/b/" and "a/b" alike; the lexical form used for names and parents.
fs::path without_trailing_slash(const fs::path& p) {
  // A path ending in a slash has an empty filename, which would leave the source name blank, and
  // its parent would be the folder itself. A lone slash is kept.
  std::string text = p.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return fs::path(text);
}

// Every entry below `folder` (links to folders not descended into,
// unreadable folders skipped), sorted component by component.
std::vector<fs::path> sorted_walk(const fs::path& folder) {
  std::vector<fs::path> entries;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  // An error while stepping ends the walk with the entries gathered so far instead of throwing.
  for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  // Paths compare by component, so a/z sorts before a-b/c although plain text order would put the
  // hyphen before the slash. Sorting frees the catalog from the order in which the file system
  // lists entries.
  std::sort(entries.begin(), entries.end());
  return entries;
}

// A counting map in first-counted order, then by descending count (stable).
Json histogram(const std::vector<std::pair<std::string, std::int64_t>>& first_counted) {
  std::vector<std::pair<std::string, std::int64_t>> sorted = first_counted;
  // Equal counts keep their first-counted order: robot 2, object 5, world 2 becomes object, robot,
  // world. The result relies on Json keeping keys in the order they are inserted.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Json out = Json::object();
  for (const auto& [key, count] : sorted) out[key] = count;
  return out;
}

std::string python_quoted(const std::string& text) {
  // Text that the literal writer refuses is repaired and tried once more; a second refusal reaches
  // the caller.
  try {
    return python_string_literal(text);
  } catch (const std::exception&) {
    return python_string_literal(repair_utf8(text));
  }
}

// Text that reads literally in Markdown, also inside a table cell: ASCII
// punctuation with a meaning there is backslash-escaped and line breaks
// become spaces. An underscore inside a word emphasises nothing and stays
// as it is, so names like abb_resources read plainly.
std::string markdown_text(std::string_view text) {
  const auto alnum = [&](std::size_t i) {
    // The bounds test lets callers ask about the position after the last character, and the cast
    // is needed because isalnum is undefined for negative char values such as UTF-8 bytes.
    return i < text.size() && std::isalnum(static_cast<unsigned char>(text[i])) != 0;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n' || c == '\r') {
      out += ' ';
      continue;
    }
    // Both neighbours must be letters or digits: abb_resources stays as it is, while the
    // underscore of _arm and both of those in a__b are escaped.
    const bool inner_underscore = c == '_' && i > 0 && alnum(i - 1) && alnum(i + 1);
    if (std::string_view("\\`*_[]<>|&#").find(c) != std::string_view::npos && !inner_underscore) out += '\\';
    out += c;
  }
  return out;
}

std::string markdown_counts(const Json& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : map.items()) {
    out += (first ? "" : ", ") + markdown_text(python_quoted(key)) + ": " + std::to_string(value.get<std::int64_t>());
    first = false;
  }
  return out + "}";
}

// The value met most often among `values`, the first met on a tie.
std::string most_frequent(const std::vector<std::string>& values) {
  std::vector<std::pair<std::string, std::int64_t>> counts;
  for (const std::string& v : values) {
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == v; });
    if (it == counts.end())
      counts.emplace_back(v, 1);
    else
      ++it->second;
  }
  std::stable_sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  return counts.empty() ? std::string() : counts.front().first;
}

}  // namespace

bool is_model_file(const fs::path& path) {
  // The suffix is tested first, in lower case, so .URDF counts like .urdf and other files are
  // dropped without a disk lookup.
  if (!is_model_extension(ascii_lower(file_suffix(path.filename().string())))) return false;
  // The slashes on both sides match the whole folder name, so .github or arm.git does not exclude
  // a file.
  if (path.generic_string().find("/.git/") != std::string::npos) return false;
  std::error_code ec;
  return fs::is_regular_file(path, ec) && !ec;
}

std::vector<AssetRecord> discover(const std::vector<fs::path>& roots) {
  std::vector<AssetRecord> out;
  for (const fs::path& given : roots) {
    const fs::path root = without_trailing_slash(given);
    if (!is_folder(root)) continue;
    const std::string source = root.filename().string();
    const auto manifest = load_license_manifest(root);
    std::vector<fs::path> repos;
    // Only folders directly below the root become repositories; a model file lying in the root
    // itself is not collected.
    for (const auto& entry : fs::directory_iterator(root))
      if (is_folder(entry.path())) repos.push_back(entry.path());
    // Sorted so that the record order, and with it the winner of a tie in dedup, does not depend
    // on how the file system lists the folders.
    std::sort(repos.begin(), repos.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    for (const fs::path& repo_dir : repos) {
      const std::string repo = repo_dir.filename().string();
      AnalyzeOptions options;
      options.dataset_root = root;
      if (const auto hint = manifest.find(repo); hint != manifest.end()) options.license_hint = hint->second;
      for (const fs::path& file : sorted_walk(repo_dir)) {
        if (!is_model_file(file)) continue;
        try {
          if (auto record = analyze_file(file, source, repo, repo_dir, options)) out.push_back(std::move(*record));
        } catch (const std::exception&) {
          // One file that cannot be analysed never stops the catalog.
        }
      }
    }
  }
  return out;
}

std::vector<AssetRecord> discover_verified_flat_dataset(const fs::path& dataset_root, const fs::path& datasets_dir,
                                                        const std::vector<AssetRecord>& existing) {
  const auto packages = known_package_licenses(datasets_dir, existing);
  std::vector<AssetRecord> out;
  const fs::path listing = dataset_root / "urdf_files";
  if (!is_folder(listing)) return out;
  for (const fs::path& file : sorted_walk(listing)) {
    if (!is_model_file(file)) continue;
    const std::string repo = (*file.lexically_relative(listing).begin()).string();
    std::optional<AssetRecord> record;
    try {
      record = analyze_file(file, kFlatSource, repo, dataset_root);
    } catch (const std::exception&) {
      continue;
    }
    if (!record || record->kind != "robot") continue;
    // The licence analyze_file found is replaced in both branches below: here it has to come from
    // the model file's own text or from a known package around it.
    const LicenseLabel header = detect_license_text(read_licence_text(file));
    if (header.license_class == "permissive") {
      record->license = header.name;
      record->license_class = "permissive";
      record->license_src = "embedded header";
    } else {
      record->license = "unknown";
      record->license_class = "unknown";
      record->license_src = "";
      // Only folders that are ROS packages (they hold a package.xml) name one:
      // a folder called "urdf" or "meshes" says nothing about a licence.
      fs::path folder = dataset_root;
      // Goes from the dataset root down towards the file and stops at the first match, so the
      // outermost known package wins. For urdf_files/abb/urdf/a.urdf the names tried are
      // urdf_files, abb and urdf. The folder path has to grow before the lookup, or a skipped
      // segment would be missing from the package.xml path.
      for (const auto& segment : file.lexically_relative(dataset_root).parent_path()) {
        folder /= segment;
        const auto known = packages.find(segment.string());
        if (known == packages.end()) continue;
        std::error_code ec;
        if (!fs::is_regular_file(folder / "package.xml", ec)) continue;
        record->license = known->second.name;
        record->license_class = known->second.license_class;
        record->license_src = "cross-verified via " + known->second.provenance;
        break;
      }
    }
    out.push_back(std::move(*record));
  }
  return out;
}

void dedup(std::vector<AssetRecord>& records) {
  // Positions are sorted instead of the records, so the list itself keeps its discovery order.
  std::vector<std::size_t> order(records.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  const auto key = [&](std::size_t i) {
    const AssetRecord& r = records[i];
    // Smaller keys win, and false sorts before true, so permissive licences come first, then
    // robots; the minus signs put larger counts ahead. A permissive robot with 4 resolved meshes
    // and 6 joints has (false, false, -4, -6) and beats a nonpermissive copy with 9 meshes, (true,
    // false, -9, -6), because the licence is compared first.
    return std::make_tuple(r.license_class != "permissive", r.kind != "robot", -r.n_mesh_resolved, -r.n_joints);
  };
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return key(a) < key(b); });
  std::unordered_map<std::string, std::size_t> canonical;
  for (std::size_t i : order) {
    // Inserts only for the first record met with a hash, which by the sort is the preferred one.
    // Later ones find it and take its id. The first one's mark is cleared, so running dedup again
    // on the same list starts afresh.
    const auto [it, added] = canonical.try_emplace(records[i].content_hash, i);
    if (added)
      records[i].duplicate_of.reset();
    else
      records[i].duplicate_of = records[it->second].id;
  }
}

Json aggregate(const std::vector<AssetRecord>& records) {
  // Needs dedup to have run: before it, each record without a mark would pass as unique. The
  // pointers refer into records, which must not change meanwhile.
  std::vector<const AssetRecord*> unique;
  for (const AssetRecord& r : records)
    if (r.is_unique()) unique.push_back(&r);
  const auto count_by = [&](std::string AssetRecord::*field) {
    OrderedMap<std::int64_t> counts;
    for (const AssetRecord* r : unique) ++counts[r->*field];
    return histogram(counts.entries());
  };
  std::int64_t robots = 0, objects = 0, robot_joints = 0, xacro = 0, permissive_robots = 0;
  OrderedMap<std::int64_t> mix;
  for (const AssetRecord* r : unique) {
    const bool robot = r->kind == "robot";
    robots += robot;
    objects += r->kind == "object";
    if (robot) robot_joints += r->n_joints;
    xacro += r->needs_xacro_expansion;
    permissive_robots += robot && r->license_class == "permissive";
    // Joint types are summed over objects and worlds too, while the joint total above takes robots
    // alone, so the two need not agree. SDF and MJCF records add no types, since only their tag
    // counts are known.
    for (const auto& [type, count] : r->joint_types) mix[type] += count;
  }
  const auto total = static_cast<std::int64_t>(records.size());
  const auto n_unique = static_cast<std::int64_t>(unique.size());
  return Json{{"total_model_files", total},
              {"unique_after_dedup", n_unique},
              {"duplicates_collapsed", total - n_unique},
              {"by_kind", count_by(&AssetRecord::kind)},
              {"by_format", count_by(&AssetRecord::fmt)},
              {"by_license_class", count_by(&AssetRecord::license_class)},
              {"by_source", count_by(&AssetRecord::source)},
              {"robots", robots},
              {"objects", objects},
              {"total_joints_unique_robots", robot_joints},
              {"joint_type_mix", histogram(mix.entries())},
              {"xacro_needs_expansion", xacro},
              {"permissive_robots", permissive_robots}};
}

std::string counts_text(const Json& map) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : map.items()) {
    out += (first ? "" : ", ") + python_quoted(key) + ": " + std::to_string(value.get<std::int64_t>());
    first = false;
  }
  return out + "}";
}

std::string acknowledgement_markdown(const std::vector<AssetRecord>& records, const Json& stats) {
  // The statistics must carry the keys that aggregate writes; a missing one throws before any text
  // is returned.
  const auto n = [&](const char* key) { return std::to_string(stats.at(key).get<std::int64_t>()); };
  std::vector<std::string> lines = {
      "# Dataset Catalog & Acknowledgements",
      "",
      "Auto-generated by `kinemora.corpus.catalog`. Every source below is retained with",
      "its original LICENSE; this file is the attribution record for downstream use.",
      "",
      "## Summary",
      "",
      "- Model files discovered: **" + n("total_model_files") + "** (**" + n("unique_after_dedup") +
          "** unique after collapsing " + n("duplicates_collapsed") + " exact duplicates)",
      "- Robots: **" + n("robots") + "**  \u00b7  Objects/assets: **" + n("objects") + "**",
      "- Permissive-licensed robots (training-safe): **" + n("permissive_robots") + "**",
      "- Formats: " + markdown_counts(stats.at("by_format")),
      "- License mix: " + markdown_counts(stats.at("by_license_class")),
      "",
      "## Sources (provenance + license)",
      "",
      "| Source | Repo | License | Class | Robots | Objects | Files |",
      "|--------|------|---------|-------|-------:|--------:|------:|",
  };
  std::map<std::pair<std::string, std::string>, std::vector<const AssetRecord*>> groups;  // code-point order
  for (const AssetRecord& r : records)
    if (r.is_unique()) groups[{r.source, r.repo}].push_back(&r);
  for (const auto& [key, members] : groups) {
    // Licence and class are voted on separately over the group's unique records, so a row shows
    // the commonest of each and not every licence in the repository.
    std::vector<std::string> licences, classes;
    std::int64_t robots = 0, objects = 0;
    for (const AssetRecord* r : members) {
      licences.push_back(r->license);
      classes.push_back(r->license_class);
      robots += r->kind == "robot";
      objects += r->kind == "object";
    }
    lines.push_back("| " + markdown_text(key.first) + " | " + markdown_text(key.second) + " | " +
                    markdown_text(most_frequent(licences)) + " | " + markdown_text(most_frequent(classes)) + " | " +
                    std::to_string(robots) + " | " + std::to_string(objects) + " | " +
                    std::to_string(members.size()) + " |");
  }
  // The empty first line ends the table above, and the empty last one makes the joined text end
  // with a newline, since the join puts breaks only between lines.
  for (const char* line :
       {"", "## Usage guidance", "",
        "- **Shipped ML models:** use only rows with class `permissive` (MIT/BSD/Apache/MPL) \u2014 keep "
        "`nonpermissive` (GPL/CC-BY-NC/NASA/NVIDIA) out of shipped weights per the project's licensing rule.",
        "- **`nonpermissive` / `unknown`:** fine for internal benchmarking and analysis; do not redistribute or train "
        "shippable models on them without review.",
        "- **Objects** (YCB, produce, dishware) are manipulation/scene assets \u2014 reserved for grasping / scene / "
        "future tasks, not robot-kinematics training.",
        ""})
    lines.emplace_back(line);
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
  return text;
}

fs::path write_acknowledgement_md(const std::vector<AssetRecord>& records, const Json& stats, const fs::path& out) {
  const fs::path path = out / "CATALOG.md";
  write_text_atomic(path, acknowledgement_markdown(records, stats));
  return path;
}

std::string catalog_json(const std::vector<AssetRecord>& records) {
  Json array = Json::array();
  for (const AssetRecord& r : records) array.push_back(to_json(r));
  return dump_json(array, JsonStyle::Indent1, true);
}

Json build(const std::vector<fs::path>& roots, const fs::path& out,
           const std::optional<fs::path>& verified_flat_dataset) {
  make_directories(out);
  std::vector<AssetRecord> records = discover(roots);
  if (verified_flat_dataset && is_folder(*verified_flat_dataset)) {
    // The folder holding the first root, so data/sets/a/ gives data/sets; without roots, a
    // relative datasets folder is used.
    const fs::path datasets_dir = roots.empty() ? fs::path("datasets") : without_trailing_slash(roots.front()).parent_path();
    auto flat = discover_verified_flat_dataset(*verified_flat_dataset, datasets_dir, records);
    // Added behind the discovered records, so on a full tie in dedup the discovered copy stays and
    // the flat one is marked.
    for (AssetRecord& r : flat) records.push_back(std::move(r));
  }
  // Has to wait until both lists are joined, or copies shared between them would go unmarked, and
  // has to precede the statistics.
  dedup(records);
  const Json stats = aggregate(records);
  write_text_atomic(out / "catalog.json", catalog_json(records));
  write_text_atomic(out / "catalog_stats.json", dump_json(stats, JsonStyle::Indent2, true));
  write_acknowledgement_md(records, stats, out);
  return stats;
}

}  // namespace kinemora::corpus
