// The `triage` command: the routing kind of every given file, cut previews
// for single fused shells, and the distribution of kinds.
#include <algorithm>
#include <filesystem>
#include <map>

#include "kinemora/cli/command.hpp"
#include "kinemora/ingest/cut_proposals.hpp"
#include "kinemora/ingest/loader.hpp"
#include "kinemora/ingest/triage.hpp"
#include "kinemora/number_format.hpp"

namespace kinemora::cli {

namespace {

namespace fs = std::filesystem;

// Pads to a column by bytes. A text already as wide as the column comes back whole, never cut, and
// that test also keeps the unsigned subtraction from wrapping. For example, monolith at width 12
// gains four spaces.
std::string ljust(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// The same rule with the padding in front: 7 at width 4 becomes three spaces and the digit.
std::string rjust(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// Every file below `dir` (links to files included, linked folders not
// entered), sorted by path component by component. A folder that cannot be
// listed is named in `unreadable` with the reason, and the walk goes on.
std::vector<fs::path> files_below(const fs::path& dir, std::vector<std::string>& unreadable) {
  // Uses an explicit stack of pending folders instead of recursion; the order of the walk does not
  // matter because the result is sorted at the end.
  std::vector<fs::path> files;
  std::vector<fs::path> folders{dir};
  while (!folders.empty()) {
    // Must be a copy, since pop_back destroys the element it came from.
    const fs::path folder = folders.back();
    folders.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // The error code is set by opening the folder or by a later step; either ends this loop, and
    // files already found in the folder are kept.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
      std::error_code kind_ec;
      // The directory test follows links, so the symlink test is what keeps linked folders off the
      // stack and prevents endless walks around a link cycle.
      if (it->is_directory(kind_ec) && !it->is_symlink(kind_ec)) folders.push_back(it->path());
      else if (fs::is_regular_file(it->path(), kind_ec)) files.push_back(it->path());
    }
    if (ec) unreadable.push_back(folder.string() + " (" + ec.message() + ")");
  }
  std::sort(files.begin(), files.end());
  return files;
}

int cmd_triage(Namespace& args, Console& console) {
  std::vector<fs::path> work;
  std::vector<std::string> unreadable;
  const std::vector<std::string> inputs = args.list("inputs").value_or(std::vector<std::string>{});
  for (const auto& input : inputs) {
    std::error_code ec;
    if (fs::is_directory(input, ec)) {
      for (auto& f : files_below(input, unreadable)) work.push_back(std::move(f));
    } else {
      // Anything that is not a directory is taken as a file path without checking that it exists.
      work.emplace_back(input);
    }
  }
  for (const auto& folder : unreadable) console.err << "[WARNING] folder not read: " << folder << "\n";
  if (work.empty()) {
    console.err << "error: no input files found\n";
    return 1;
  }
  const bool cuts = args.flag("cuts");
  std::map<std::string, int> counts;
  auto& out = console.out;
  for (const auto& path : work) {
    const ingest::TriageResult r = ingest::triage_path(path);
    ++counts[r.kind];
    std::string extra;
    // Component count and watertightness are shown for the two shell kinds; other kinds leave this
    // column blank.
    if (r.kind == "monolith" || r.kind == "multi_shell")
      extra = "comps=" + std::to_string(r.n_components) + " wt=" + (r.watertight ? "True" : "False");
    out << "  " << ljust(path.filename().string(), 32) << " -> " << ljust(r.kind, 12) << " " << extra << "\n";
    out << "      " << r.recommendation << "\n";
    if (cuts && r.is_monolith()) {
      // The preview is optional, so its failure becomes one line under the file and the loop goes
      // on to the next.
      try {
        const auto proposals = ingest::propose_cuts(ingest::read_combined_mesh(path));
        if (proposals.empty()) {
          out << "      no geometric cut signal (featureless shell -> paint manually / capture two poses)\n";
        } else {
          out << "      " << proposals.size() << " suggested cut(s): ";
          for (std::size_t i = 0; i < proposals.size(); ++i)
            out << (i ? ", " : "") << proposals[i].kind << "@" << format_fixed(proposals[i].score, 2);
          out << "\n";
        }
      } catch (const std::exception& e) {
        out << "      cut proposal failed: " << e.what() << "\n";
      }
    }
  }
  out << "\nDistribution:\n";
  // A fixed list gives a stable order, and kinds with no files are left out.
  for (const char* kind : {"multi_solid", "multi_shell", "monolith", "empty"}) {
    const auto it = counts.find(kind);
    if (it == counts.end() || it->second == 0) continue;
    // The share is taken of all files, so 1 of 4 prints as 25%. The early return on an empty list
    // rules out a division by zero.
    const double percent = 100.0 * it->second / static_cast<double>(work.size());
    out << "  " << ljust(kind, 12) << " " << rjust(std::to_string(it->second), 4) << "  (" << format_fixed(percent, 0)
        << "%)\n";
  }
  return 0;
}

void triage_options(Parser& p) {
  p.positional("inputs", "Files or directories to triage.", ArgKind::OneOrMorePositional);
  p.flag({"--cuts"}, "Also preview geometric cut proposals for monoliths.");
}

}  // namespace

Command triage_command() {
  return {"triage", "Classify uploads (multi_solid/multi_shell/monolith) + measure distribution.", cmd_triage,
          triage_options};
}

}  // namespace kinemora::cli
