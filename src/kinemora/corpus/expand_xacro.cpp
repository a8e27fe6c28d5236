/*
 * Walks dataset roots for xacro files, expands them to flat URDF text and writes the results and a
 * manifest under one output folder. expand_harvest drives the run: it builds one set of engine
 * inputs, then passes the files it does not skip through expand_one, whose status string decides
 * whether a file is written or just counted. The text scans behind that status work on raw
 * characters, not on a parsed XML tree. A repository's output folder and licence are settled at
 * its first successful expansion and reused afterwards, and the manifest comes last because it
 * needs the final totals.
 */
#include "kinemora/corpus/expand_xacro.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "kinemora/corpus/licence.hpp"
#include "kinemora/errors.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/text.hpp"
#include "kinemora/xacro/expander.hpp"
#include "kinemora/xacro/package_index.hpp"
#include "kinemora/xacro/value.hpp"

namespace kinemora::corpus {
namespace fs = std::filesystem;
namespace {

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the tail.
bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// True when the first <robot> element of `text` has no child element (only
// white space, comments or processing instructions before its end).
bool empty_robot(std::string_view text) {
  std::size_t at = text.find("<robot");
  while (at != std::string_view::npos) {
    // The character after the six of "<robot" must end the element name, so "<robot_state" is
    // passed over and the search goes on behind it. A tag cut off by the end of the text yields
    // '\0', which does not match either.
    const char next = at + 6 < text.size() ? text[at + 6] : '\0';
    if (next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\n' || next == '\r') break;
    at = text.find("<robot", at + 6);
  }
  if (at == std::string_view::npos) return false;
  const std::size_t close = text.find('>', at);
  if (close == std::string_view::npos) return false;
  // A self-closing <robot .../> has no content. Reading close - 1 stays in range because '>' lies
  // at least six characters after `at`.
  if (text[close - 1] == '/') return true;
  std::size_t k = close + 1;
  // Each pass skips white space and then one comment or processing instruction. The first other
  // thing decides: the closing robot tag means empty, while a child element, plain text or the end
  // of the text means not empty. An unterminated comment or instruction also counts as not empty.
  for (;;) {
    while (k < text.size() && std::string_view(" \t\r\n").find(text[k]) != std::string_view::npos) ++k;
    if (text.substr(k, 4) == "<!--") {
      const std::size_t end = text.find("-->", k + 4);
      if (end == std::string_view::npos) return false;
      k = end + 3;
    } else if (text.substr(k, 2) == "<?") {
      const std::size_t end = text.find("?>", k + 2);
      if (end == std::string_view::npos) return false;
      k = end + 2;
    } else {
      return text.substr(k, 8) == "</robot>" || text.substr(k, 7) == "</robot";
    }
  }
}

// True when `text` holds a <joint> start tag with a type attribute: a URDF
// joint. The joint references of an SRDF (<joint name="..."/> inside a
// group) carry no type and do not count.
bool has_typed_joint(std::string_view text) {
  for (std::size_t at = text.find("<joint"); at != std::string_view::npos; at = text.find("<joint", at + 6)) {
    // White space must follow the name, which rules out longer element names as well as a bare
    // "<joint>", which has no attributes.
    if (at + 6 >= text.size() || std::string_view(" \t\r\n").find(text[at + 6]) == std::string_view::npos) continue;
    const std::size_t end = text.find('>', at);
    const std::string_view tag = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // Looks for the word "type" standing as an attribute name: white space before it and '=' after
    // it, with optional white space between. In <joint name="a" type="fixed"> the word is at 16,
    // tag[15] is a space and tag[20] is '=', so it matches; "mytype=" fails on the character
    // before. Reading t - 1 is in range because the tag starts with "<joint".
    for (std::size_t t = tag.find("type"); t != std::string_view::npos; t = tag.find("type", t + 4)) {
      std::size_t k = t + 4;
      while (k < tag.size() && std::string_view(" \t\r\n").find(tag[k]) != std::string_view::npos) ++k;
      if (std::string_view(" \t\r\n").find(tag[t - 1]) != std::string_view::npos && k < tag.size() && tag[k] == '=')
        return true;
    }
  }
  return false;
}

// Uses '/' on every platform, which both the "/.git/" test and the manifest paths rely on.
std::string slash_text(const fs::path& p) {
  std::string s = p.generic_string();
  return s;
}

// A root written with a trailing slash has an empty file name, so the parent's is taken:
// "data/sets/" gives "sets". The name goes into the manifest and into the folder names of clashing
// repositories.
std::string root_name(const fs::path& root) {
  const fs::path normal = root.lexically_normal();
  fs::path name = normal.filename();
  if (name.empty()) name = normal.parent_path().filename();
  return name.string();
}

// Every path below `root` whose file name ends in ".xacro" (exact case), in
// sorted path order; links to folders are not followed.
std::vector<fs::path> xacro_entries(const fs::path& root) {
  std::vector<fs::path> found;
  // No error_code is passed, so a folder that cannot be read throws and ends the harvest.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (ends_with(it->path().filename().string(), ".xacro")) found.push_back(it->path());
  }
  // Directory iteration has no defined order. Sorting fixes the order of the manifest's file list
  // and which error status is met first.
  std::sort(found.begin(), found.end());
  return found;
}

}  // namespace

// The marker may stand anywhere in the name, even inside a longer word: "Colored_Arm.xacro" is a
// fragment because of "color". Folder names are not looked at.
bool is_fragment(const fs::path& path) {
  const std::string name = ascii_lower(path.filename().string());
  return std::any_of(kFragmentMarkers.begin(), kFragmentMarkers.end(),
                     [&](std::string_view marker) { return name.find(marker) != std::string::npos; });
}

std::string flat_stem(std::string_view file_name) {
  const std::string lower = ascii_lower(file_name);
  // The longer suffix has to be tested first. "arm.urdf.xacro" has 14 characters and keeps 14 - 11
  // = 3, "arm"; the ".xacro" test alone would leave "arm.urdf" and the output would be named
  // "arm.urdf.urdf".
  if (ends_with(lower, ".urdf.xacro")) return std::string(file_name.substr(0, file_name.size() - 11));
  if (ends_with(lower, ".xacro")) return std::string(file_name.substr(0, file_name.size() - 6));
  return std::string(file_name);
}

// Turns engine failures into a status instead of letting them through, so one bad file does not
// stop the harvest. `text` is set for "ok" alone, and the caller dereferences it on that status
// without a further check.
XacroOutcome expand_one(const fs::path& path, const xacro::Inputs& inputs) {
  XacroOutcome outcome;
  std::string text;
  try {
    text = xacro::expand_file(path, inputs);
  } catch (const KinemoraError& e) {
    outcome.status = "error:" + std::string(e.type_name());
    outcome.message = e.what();
    // The handlers run from specific to general: std::bad_alloc is itself a std::exception and
    // would be reported as an OSError if the last handler came first.
    return outcome;
  } catch (const std::bad_alloc&) {
    outcome.status = "error:MemoryError";
    return outcome;
  } catch (const std::exception& e) {
    outcome.status = "error:OSError";
    outcome.message = e.what();
    return outcome;
  }
  // This test has to come before the joint test: an empty robot has no typed joint either and
  // would otherwise be reported as "no_joints".
  if (empty_robot(text)) {
    outcome.status = "macro_only";
  } else if (text.find("<robot") == std::string::npos || !has_typed_joint(text)) {
    outcome.status = "no_joints";
  } else {
    outcome.status = "ok";
    outcome.text = std::move(text);
  }
  return outcome;
}

// Roots that are missing or are not folders are dropped here, and expand_harvest skips them by the
// same test.
xacro::Inputs harvest_inputs(const std::vector<fs::path>& roots) {
  xacro::Inputs inputs;
  std::vector<fs::path> existing;
  for (const fs::path& root : roots) {
    std::error_code ec;
    // Absolute, so $(find) gives folders that do not depend on the file
    // being expanded.
    if (fs::is_directory(root, ec)) existing.push_back(fs::absolute(root).lexically_normal());
  }
  inputs.packages = xacro::scan_package_index(existing, 64);
  inputs.roots = existing;
  return inputs;
}

// The order is taken from `error_reasons` as it stands, so ranking must already be done. Without
// errors the result is "{}".
std::string error_reasons_text(const HarvestStats& stats) {
  std::string out = "{";
  for (std::size_t k = 0; k < stats.error_reasons.size(); ++k) {
    if (k) out += ", ";
    out += xacro::py_string_repr(stats.error_reasons[k].first) + ": " + std::to_string(stats.error_reasons[k].second);
  }
  return out + "}";
}

Json harvest_stats_json(const HarvestStats& stats) {
  Json out = Json::object();
  out["candidates"] = stats.candidates;
  out["fragments_skipped"] = stats.fragments_skipped;
  out["expanded"] = stats.expanded;
  out["macro_only"] = stats.macro_only;
  out["no_joints"] = stats.no_joints;
  out["errors"] = stats.errors;
  Json reasons = Json::object();
  for (const auto& [status, count] : stats.error_reasons) reasons[status] = count;
  out["error_reasons"] = std::move(reasons);
  return out;
}

// In `repos` the outer pair is (folder, label) and the inner one (licence name, licence class).
// Lists are written in the order given; the ascending folder order comes from the std::map that
// expand_harvest copies them from.
std::string harvest_manifest(const std::vector<std::pair<std::string, std::pair<std::string, std::string>>>& repos,
                             const HarvestStats& stats, const std::vector<HarvestedFile>& files,
                             const std::vector<HarvestFailure>& failures) {
  Json doc = Json::object();
  Json repo_list = Json::array();
  for (const auto& [dest, label] : repos) {
    Json entry = Json::object();
    entry["dest"] = dest;
    entry["license"] = label.first;
    entry["license_class"] = label.second;
    repo_list.push_back(std::move(entry));
  }
  doc["repos"] = std::move(repo_list);
  doc["stats"] = harvest_stats_json(stats);
  Json file_list = Json::array();
  for (const HarvestedFile& f : files) {
    Json entry = Json::object();
    entry["path"] = f.path;
    entry["root"] = f.root;
    entry["source"] = f.source;
    entry["license"] = f.license;
    entry["license_class"] = f.license_class;
    file_list.push_back(std::move(entry));
  }
  doc["files"] = std::move(file_list);
  Json failure_list = Json::array();
  for (const HarvestFailure& f : failures) {
    Json entry = Json::object();
    entry["root"] = f.root;
    entry["source"] = f.source;
    entry["status"] = f.status;
    entry["message"] = f.message;
    failure_list.push_back(std::move(entry));
  }
  doc["failures"] = std::move(failure_list);
  return dump_json(doc, JsonStyle::Indent1, /*ensure_ascii=*/true);
}

HarvestStats expand_harvest(const std::vector<fs::path>& roots, const fs::path& out) {
  const xacro::Inputs inputs = harvest_inputs(roots);
  make_directories(out);
  HarvestStats stats;
  // Keeps statuses in the order first met, which the stable sort at the end needs for breaking
  // ties.
  OrderedMap<std::int64_t> reasons;
  // Repository folder under `out` -> licence of the first (root, repo) that
  // wrote into it.
  std::map<std::string, std::pair<std::string, std::string>> repo_licences;
  std::map<std::pair<std::string, std::string>, std::string> dests;  // (root name, repo) -> folder
  std::vector<HarvestedFile> files;
  std::vector<HarvestFailure> failures;
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) continue;
    const std::map<std::string, LicenseLabel> hints = load_license_manifest(root);
    const std::string rname = root_name(root);
    for (const fs::path& path : xacro_entries(root)) {
      if (slash_text(path).find("/.git/") != std::string::npos) continue;
      if (is_fragment(path)) {
        ++stats.fragments_skipped;
        continue;
      }
      // Fragments are counted apart, so at the end candidates equals expanded + macro_only +
      // no_joints + errors.
      ++stats.candidates;
      const fs::path rel = path.lexically_relative(root);
      // The path is made absolute to match the absolute root folders in `inputs`.
      XacroOutcome outcome = expand_one(fs::absolute(path), inputs);
      if (outcome.status == "ok") {
        // The first component below the root is the repository: "ur/a/arm.xacro" belongs to "ur".
        // For a file directly in the root it is the file's own name.
        const std::string repo = rel.empty() ? std::string("_") : rel.begin()->string();
        const fs::path repo_dir = root / repo;
        const auto hint = hints.find(repo);
        // Each (root, repository) owns one folder under `out`, so the
        // manifest's licence of a folder is that repository's: the name
        // itself for the first root that brings it, "<repo>@<root>" after.
        auto [slot, is_new] = dests.try_emplace({rname, repo}, repo);
        // Folders are claimed on success only, so a repository without an expanded file does not
        // appear under "repos". If roots "a" and "b" both bring "ur", the first gets "ur" and the
        // second "ur@b", or "ur@b-2" should that be taken too. Later files of the same pair find
        // their folder in `dests`.
        if (is_new) {
          std::string dest = repo;
          if (repo_licences.contains(dest)) dest = repo + "@" + rname;
          for (int n = 2; repo_licences.contains(dest); ++n) dest = repo + "@" + rname + "-" + std::to_string(n);
          slot->second = dest;
          // The licence manifest's entry wins over a search of the repository folder. A file lying
          // directly in the root has no such folder and stays "unknown" unless it has an entry.
          const LicenseLabel label = hint != hints.end() ? hint->second
                                     : fs::is_directory(repo_dir, ec) ? find_license(repo_dir, root)
                                                                      : LicenseLabel{"unknown", "unknown", ""};
          repo_licences.emplace(dest, std::make_pair(label.name, label.license_class));
        }
        const std::string& dest_repo = slot->second;
        // The file's own licence: its repository's declared one, else the
        // licence file nearest to it below the root.
        const LicenseLabel file_label = hint != hints.end() ? hint->second
                                        : fs::is_directory(repo_dir, ec) ? find_license(path, root)
                                                                         : LicenseLabel{"unknown", "unknown", ""};
        fs::path dest_dir = out / dest_repo;
        // Drops the repository from the sub-path, since `dest_repo` may have another name.
        // "ur/a/arm.xacro" has three components; its parent "ur/a" relative to "ur" is "a", giving
        // <out>/<dest_repo>/a. With one component there is no sub-path to add.
        if (std::distance(rel.begin(), rel.end()) > 1) dest_dir = out / dest_repo / rel.parent_path().lexically_relative(repo);
        dest_dir = dest_dir.lexically_normal();
        const fs::path dest = dest_dir / (flat_stem(path.filename().string()) + ".urdf");
        make_directories(dest_dir);
        write_text_atomic(dest, *outcome.text);
        ++stats.expanded;
        files.push_back({slash_text(dest.lexically_relative(out)), slash_text(rel), rname, file_label.name,
                         file_label.license_class});
      } else if (outcome.status == "macro_only") {
        ++stats.macro_only;
      } else if (outcome.status == "no_joints") {
        ++stats.no_joints;
      } else {
        // Any status not named above lands here, so a new non-error status of expand_one needs its
        // own branch.
        ++stats.errors;
        ++reasons[outcome.status];
        failures.push_back({slash_text(rel), rname, outcome.status, outcome.message});
      }
    }
  }
  stats.error_reasons.assign(reasons.begin(), reasons.end());
  // Must be stable: equal counts keep the order in which the statuses were first met.
  std::stable_sort(stats.error_reasons.begin(), stats.error_reasons.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::pair<std::string, std::pair<std::string, std::string>>> repos(repo_licences.begin(),
                                                                                 repo_licences.end());
  // If the run throws earlier, URDF files already written stay, but the manifest is not updated to
  // list them.
  write_text_atomic(out / "manifest.json", harvest_manifest(repos, stats, files, failures));
  return stats;
}

}  // namespace kinemora::corpus
