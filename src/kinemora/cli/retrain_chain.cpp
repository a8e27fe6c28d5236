// The retraining chain: one table of in-process steps (cli/retrain.hpp).
#include <exception>
#include <iostream>
#include <sstream>

#include "kinemora/cli/build_catalog_command.hpp"
#include "kinemora/cli/catalog_command.hpp"
#include "kinemora/cli/corpus_build_command.hpp"
#include "kinemora/cli/corpus_commands.hpp"
#include "kinemora/cli/prior_commands.hpp"
#include "kinemora/cli/retrain.hpp"
#include "kinemora/cli/segments_command.hpp"
#include "kinemora/cli/train_command.hpp"
#include "kinemora/cli/train_gnn_command.hpp"
#include "kinemora/cli/train_pointnet_command.hpp"
#include "kinemora/cli/train_segment_command.hpp"
#include "kinemora/corpus/flywheel.hpp"
#include "kinemora/corpus/uploads.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/trainsets/training_sets.hpp"

namespace kinemora::cli::retrain {
namespace fs = std::filesystem;
namespace {

// Binds the program name into an entry with the signature the table needs. The name is captured by
// value, so the entry stays valid after this call returns. The Console is dropped because
// training_set_main takes only the program name and the arguments.
StepEntry training_set(const std::string& program) {
  return
      [program](const std::vector<std::string>& argv, Console&) { return trainsets::training_set_main(program, argv); };
}

// The tier-1 rows: the harvested examples, then each extra rows file, byte
// for byte, into examples_all.jsonl.
int merge_rows(const std::vector<std::string>& argv, Console& console) {
  // argv: OUT, the merged file's name, then the sources' names.
  const fs::path out = argv.at(0);
  // Files are joined with no separator, so each source has to end in a newline; otherwise its last
  // row and the next file's first row would share a line.
  std::string text;
  for (std::size_t i = 2; i < argv.size(); ++i) text += read_text_file(out / argv[i]);
  write_text_atomic(out / argv.at(1), text);
  // Subtracting 3 leaves out OUT, the merged name and the base examples file: {O,
  // examples_all.jsonl, examples.jsonl, correction_examples.jsonl} reports 1 extra source.
  console.out << "  -> merged Tier-1 examples (" << argv.size() - 3 << " extra source(s)) -> "
              << (out / argv.at(1)).string() << "\n";
  // There is no failing return here: a failure reaches run_chain as an exception, which it turns
  // into a failed step.
  return 0;
}

// Step arguments need the output folder in front, while the inputs and outputs of a step stay
// relative to it; this makes the former from the same names.
std::string path_text(const std::string& out, const std::string& name) { return (fs::path(out) / name).string(); }

// The real-robot benchmark's robots (a mesh assembly beside its answer key)
// measure joint inference and must never be trained on: the first such
// folder at, above or below `root`.
std::optional<fs::path> held_out_folder(const fs::path& root) {
  // Both files must be there; a joints.json alone does not mark a folder. The error-code overloads
  // make a path that cannot be examined count as no match instead of throwing.
  const auto is_held_out = [](const fs::path& d) {
    std::error_code ec;
    return fs::is_regular_file(d / "joints.json", ec) && fs::exists(d / "assembly.obj.xz", ec);
  };
  std::error_code ec;
  // Resolving the path first makes the upward walk follow real parent folders; a relative root
  // such as "." has an empty parent and would end the walk at once.
  const fs::path top = fs::weakly_canonical(root, ec);
  for (fs::path d = top; !d.empty(); d = d.parent_path()) {
    if (is_held_out(d)) return d;
    // The parent of a filesystem root is the root itself, so without this break the loop would
    // never end.
    if (d == d.parent_path()) break;
  }
  // The iterator does not yield `top`, which the upward walk has already tested. For a root that
  // does not exist the constructor sets `ec`, and the body is never entered.
  for (fs::recursive_directory_iterator it(top, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && is_held_out(it->path())) return it->path();
  return std::nullopt;
}

}  // namespace

// Only assembles the table; no step runs here. The push order is the run order, so a step that
// reads a file must be pushed after the one that writes it. Names in a step's inputs and outputs
// must match the paths in its arguments, since run_chain checks the former and the program uses
// the latter.
std::vector<ChainStep> standard_steps(const ChainSettings& s) {
  const std::string& O = s.out;
  const std::vector<std::string> corpus_args{"--datasets", s.datasets, "--out", O};
  std::vector<ChainStep> steps;
  // --skip-build reuses the sets an earlier run left in OUT; the prior tables
  // are then rebuilt only from a catalog the caller names.
  const bool build = !s.skip_build;
  // Has to come before the catalog step, which takes the expanded_xacro folder under OUT as its
  // second root.
  if (build)
    steps.push_back({"build corpus jsonl", corpus_build_main, corpus_args, {}, {"joints.jsonl", "robots.jsonl"}});
  // Three cases: a named catalog is used with or without --skip-build; with none named, a build
  // makes its own under OUT; with none named and --skip-build, this stays empty and the v2 corpus
  // and both prior tables drop out of the chain.
  std::string catalog = s.catalog;
  if (catalog.empty() && build) {
    catalog = path_text(O, "dataset_catalog/catalog.json");
    // No flat dataset folder beside the roots: every file counts once, from
    // the roots and the corpus step's xacro expansion.
    steps.push_back({"build dataset catalog",
                     catalog_main,
                     {"--roots", s.datasets, path_text(O, "expanded_xacro"), "--out", path_text(O, "dataset_catalog"),
                      "--verified-flat-dataset", path_text(O, "dataset_catalog/no-flat-dataset")},
                     {},
                     {"dataset_catalog/catalog.json"}});
  }
  // The catalog is not declared as an input because inputs are looked up below OUT, and a catalog
  // named by the caller may lie elsewhere.
  if (!catalog.empty())
    steps.push_back({"build v2 catalog corpus",
                     build_catalog_main,
                     {"--catalog", catalog, "--out", path_text(O, "corpus_v2"), "--permissive-only"},
                     {},
                     {"corpus_v2/joints.jsonl"}});
  // With --skip-build these files must already be in OUT; the input checks of the steps that read
  // them stop the chain if one is absent.
  if (build) {
    steps.push_back(
        {"build examples (Tier-1)", training_set("kinemora-corpus-examples"), corpus_args, {}, {"examples.jsonl"}});
    steps.push_back(
        {"build pointclouds (Tier-2)", training_set("kinemora-pointclouds"), corpus_args, {}, {"pointclouds.npz"}});
    steps.push_back(
        {"build graphs (Tier-3, edge feats)", training_set("kinemora-graphs"), corpus_args, {}, {"graphs.npz"}});
  }
  if (build && s.with_segments) {
    std::vector<std::string> seg = corpus_args;
    // Replaces the corpus arguments instead of adding to them, so --datasets is not passed. A
    // count of 200 gives "--synthetic 200 --seed 0 --out O"; the fixed seed keeps runs repeatable.
    if (s.segment_synthetic) seg = {"--synthetic", std::to_string(*s.segment_synthetic), "--seed", "0", "--out", O};
    // The limit caps corpus robots, so it is left out when the graphs are synthetic.
    if (s.segment_limit && !s.segment_synthetic) {
      seg.push_back("--limit");
      seg.push_back(std::to_string(*s.segment_limit));
    }
    steps.push_back({"build segments (boolean-union)", segments_main, seg, {}, {"segments/graphs.npz"}});
  }
  // Both prior tables from the licence-gated v2 corpus, into the staged
  // models folder: they reach the running system only by promotion.
  if (!catalog.empty()) {
    steps.push_back({"build A2 motion priors",
                     train_priors_main,
                     {"--joints", path_text(O, "corpus_v2/joints.jsonl"), "--permissive-only", "--out",
                      path_text(O, "models/motion_priors.json")},
                     {"corpus_v2/joints.jsonl"},
                     {"models/motion_priors.json"}});
    std::error_code ec;
    // The table is complete before any step runs, so in a fresh build examples.jsonl is not on
    // disk yet; the planned build step counts as having it. Only with --skip-build is the disk
    // asked.
    const bool shapes = build || fs::is_regular_file(fs::path(O) / "examples.jsonl", ec);
    std::vector<std::string> a{"--joints", path_text(O, "corpus_v2/joints.jsonl"), "--permissive-only"};
    std::vector<std::string> in{"corpus_v2/joints.jsonl"};
    if (shapes) {
      a.insert(a.end(), {"--shapes-from", path_text(O, "examples.jsonl")});
      // Declared only when the argument is passed, so a reused output folder without examples
      // still gets its lexical priors.
      in.push_back("examples.jsonl");
    }
    a.insert(a.end(), {"--out", path_text(O, "models/joint_priors.json")});
    steps.push_back({"build A1 lexical priors", priors_main, a, in, {"models/joint_priors.json"}});
  }
  // Row files to add to the tier-1 examples, in merge order: corrections first, then uploads.
  std::vector<std::string> extra;
  if (s.with_corrections) {
    steps.push_back({"flywheel build",
                     flywheel_main,
                     {"--corrections", s.corrections, "--build", "--out", path_text(O, "correction_examples.jsonl"),
                      "--sources-root", s.sources_root},
                     {},
                     {"correction_examples.jsonl"}});
    extra.push_back("correction_examples.jsonl");
  }
  if (s.with_uploads) {
    // The confidence floor is written in its shortest form, so 0.85 is passed as "0.85" and not as
    // the "0.850000" std::to_string would give.
    steps.push_back({"uploads build",
                     uploads_main,
                     {"--corpus", s.uploads, "--build", "--out", path_text(O, "upload_examples.jsonl"),
                      "--min-confidence", shortest_repr(s.uploads_min_conf)},
                     {},
                     {"upload_examples.jsonl"}});
    extra.push_back("upload_examples.jsonl");
  }
  std::string tier1_rows = "examples.jsonl";
  // With no extra rows there is no merge step and tier-1 reads examples.jsonl directly. With both
  // sources the merge arguments are O, examples_all.jsonl, examples.jsonl,
  // correction_examples.jsonl, upload_examples.jsonl. The base file is an input too, so it must
  // exist even under --skip-build.
  if (!extra.empty()) {
    std::vector<std::string> merge{O, "examples_all.jsonl", "examples.jsonl"};
    std::vector<std::string> inputs{"examples.jsonl"};
    for (const auto& e : extra) {
      merge.push_back(e);
      inputs.push_back(e);
    }
    steps.push_back({"merge Tier-1 rows", merge_rows, merge, inputs, {"examples_all.jsonl"}});
    tier1_rows = "examples_all.jsonl";
  }
  if (!s.skip_tier1)
    steps.push_back({"train Tier-1",
                     train_main,
                     {"--examples", path_text(O, tier1_rows), "--out", O},
                     {tier1_rows},
                     {"models/metrics.json"}});
  if (!s.skip_tier2) {
    std::vector<std::string> a{"--npz", path_text(O, "pointclouds.npz"), "--out", O};
    // An unset count adds no argument, which leaves the choice to the trainer's own default. The
    // graph network below differs: its count is always passed.
    if (s.pointnet_epochs) a.insert(a.end(), {"--epochs", std::to_string(*s.pointnet_epochs)});
    steps.push_back({"train Tier-2 PointNet",
                     train_pointnet_main,
                     a,
                     {"pointclouds.npz"},
                     {"models/joint_pointnet.pt", "models/pointnet_metrics.json"}});
  }
  if (!s.skip_tier3)
    steps.push_back({"train Tier-3 GNN",
                     train_gnn_main,
                     {"--graphs", path_text(O, "graphs.npz"), "--out", O, "--epochs", std::to_string(s.epochs),
                      "--device", s.device},
                     {"graphs.npz"},
                     {"models/joint_gnn.pt", "models/gnn_metrics.json"}});
  // Depends on with_segments alone: under --skip-build the build step is gone but training still
  // runs, and needs segments/graphs.npz from an earlier run.
  if (s.with_segments) {
    std::vector<std::string> a{"--out", O, "--device", s.device};
    if (s.segment_epochs) a.insert(a.end(), {"--epochs", std::to_string(*s.segment_epochs)});
    steps.push_back({"train Segment GNN",
                     train_segment_main,
                     a,
                     {"segments/graphs.npz"},
                     {"models/segment_gnn.pt", "models/segment_metrics.json"}});
  }
  return steps;
}

// An empty `failure` means the step is good so far; each later check runs only while it is empty,
// so the first cause is the one printed. `out` serves only the file checks and must be the folder
// the steps' arguments were built with. An empty table returns 0.
int run_chain(const std::vector<ChainStep>& steps, const fs::path& out, Console& console) {
  for (const ChainStep& step : steps) {
    console.out << "\n=== " << step.name << " ===\n  argv:";
    for (const auto& a : step.argv) console.out << " " << a;
    console.out << "\n";
    std::string failure;
    std::error_code ec;
    // Checked just before the step and not for the whole table up front, because earlier steps
    // create many of these files.
    for (const auto& in : step.inputs)
      if (failure.empty() && !fs::is_regular_file(out / in, ec)) failure = "missing input " + in;
    if (failure.empty()) {
      // Puts the step's heading out before anything the entry writes through another stream.
      console.out.flush();
      try {
        const int rc = step.entry(step.argv, console);
        if (rc != 0) failure = "rc=" + std::to_string(rc);
      } catch (const std::exception& e) {
        failure = std::string("error: ") + e.what();
      }
      // An entry may print to std::cout directly while the console uses another stream; flushing
      // keeps that text ahead of the result line.
      std::cout.flush();
    }
    for (const auto& o : step.outputs)
      if (failure.empty() && !fs::is_regular_file(out / o, ec)) failure = "did not write " + o;
    if (!failure.empty()) {
      console.out << "  -> FAILED (" << failure << ")\n";
      console.out << "\n[failed] retrain stopped at " << step.name << "\n";
      return 1;
    }
    console.out << "  -> OK\n";
  }
  return 0;
}

// `table` is replaceable, so a caller can run the same parsing, checks and reporting over other
// steps.
int retrain_main(const std::vector<std::string>& argv, Console& console, const StepTable& table) {
  Parser p("kinemora-retrain");
  p.value({"--datasets"}, {}, "root of the URDF corpus", ValueType::Text, {}, "", "", true);
  p.value({"--out"}, std::string("out/corpus"), "");
  p.value({"--epochs"}, 250LL, "", ValueType::Integer);
  p.value({"--pointnet-epochs"}, {}, "epochs of the point-cloud network (default: its trainer's)", ValueType::Integer);
  p.value({"--segment-epochs"}, {}, "epochs of the segmentation network (default: its trainer's)", ValueType::Integer);
  p.value({"--device"}, std::string("cpu"), "", ValueType::Text, {"cpu", "cuda", "auto"});
  p.flag({"--with-corrections"}, "also materialise dataset/corrections.jsonl into training rows");
  p.value({"--corrections"}, std::string("dataset/corrections.jsonl"), "");
  p.value({"--sources-root"}, std::string("."), "only source files below this folder are re-read for correction rows");
  p.flag({"--with-uploads"}, "fold the real-upload corpus (dataset/upload_corpus.jsonl) into Tier-1 training");
  p.value({"--uploads"}, std::string("dataset/upload_corpus.jsonl"), "");
  p.value({"--uploads-min-conf"}, 0.85, "confidence floor for upload joints used as training labels", ValueType::Real);
  p.value({"--catalog"}, {},
          "path to the multi-format catalog.json (default: built from --datasets); the v2 corpus and the lexical "
          "(A1) + motion (A2) priors come from it (permissive-gated)");
  p.flag({"--skip-build"}, "reuse existing corpus artifacts");
  p.flag({"--skip-tier1"}, "");
  p.flag({"--skip-tier2"}, "");
  p.flag({"--skip-tier3"}, "");
  p.flag({"--with-segments"}, "also build + train the monolith-segmentation GNN (#1)");
  p.value({"--segment-limit"}, {}, "cap robots for the (slow) segmentation data build", ValueType::Integer);
  p.value({"--segment-synthetic"}, {},
          "build the segmentation graphs from N synthetic assemblies instead of the corpus robots", ValueType::Integer);
  auto parsed = p.parse(argv, console);
  // The parser yields either an exit code, returned as it is, or the parsed values.
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& a = std::get<Namespace>(parsed);
  ChainSettings s;
  s.datasets = a.text("datasets");
  s.out = a.text("out");
  s.epochs = a.integer("epochs");
  // Asking for none first keeps "not given" apart from a number, so the optional stays empty and
  // the step omits the argument.
  if (!a.is_none("pointnet_epochs")) s.pointnet_epochs = a.integer("pointnet_epochs");
  if (!a.is_none("segment_epochs")) s.segment_epochs = a.integer("segment_epochs");
  s.device = a.text("device");
  s.with_corrections = a.flag("with_corrections");
  s.corrections = a.text("corrections");
  s.sources_root = a.text("sources_root");
  s.with_uploads = a.flag("with_uploads");
  s.uploads = a.text("uploads");
  s.uploads_min_conf = a.real("uploads_min_conf");
  s.catalog = a.opt_text("catalog").value_or("");
  s.skip_build = a.flag("skip_build");
  s.skip_tier1 = a.flag("skip_tier1");
  s.skip_tier2 = a.flag("skip_tier2");
  s.skip_tier3 = a.flag("skip_tier3");
  s.with_segments = a.flag("with_segments");
  if (!a.is_none("segment_limit")) s.segment_limit = a.integer("segment_limit");
  if (!a.is_none("segment_synthetic")) s.segment_synthetic = a.integer("segment_synthetic");

  // Comes before the summaries and the chain, so a refused root leaves the output folder
  // untouched. It returns 1, not the 2 of a usage error.
  if (const auto held = held_out_folder(s.datasets)) {
    console.err << "error: " << held->string()
                << " holds a benchmark robot with its answer key; held-out robots are never training input\n";
    return 1;
  }
  if (s.with_corrections)
    console.out << "\n[corrections] " << corpus::summarize_corrections(fs::path(s.corrections)).summary() << "\n";
  if (s.with_uploads) {
    const auto u = corpus::summarize_uploads(s.uploads);
    console.out << "\n[uploads] " << u.files << " file(s), " << u.rows << " joint row(s), " << u.high_confidence_rows
                << " high-confidence\n";
  }
  // The whole table is built before its first step starts. The same s.out goes to the table and to
  // the checks, which keeps the arguments and the checked files in one folder.
  const int rc = run_chain(table(s), s.out, console);
  if (rc != 0) return rc;
  console.out << "\n[done] retrain complete. Metrics in " << (fs::path(s.out) / "models").string() << "\n";
  return 0;
}

}  // namespace kinemora::cli::retrain
