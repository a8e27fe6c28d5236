/*
 * Runs one conversion in a temporary folder and then copies only its URDF and meshes to the place
 * the user named. output_target settles the paths and the robot name first, so a bad output stops
 * the run before any work. The conversion fills the temporary folder, merge_meshes and
 * copy_file_under move the results out while that folder still exists, and the report is printed
 * from the in-memory result afterwards. The copies go through helpers that take the destination
 * folder and a relative name apart, so that links inside the destination are not followed.
 */
#include "kinemora/cli/simple.hpp"

#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "kinemora/cli/commands.hpp"
#include "kinemora/cli/convert_command.hpp"
#include "kinemora/cli/report.hpp"
#include "kinemora/cli/telemetry.hpp"
#include "kinemora/errors.hpp"
#include "kinemora/pipeline/convert.hpp"
#include "kinemora/review/gate.hpp"
#include "kinemora/safe_path.hpp"
#include "kinemora/text.hpp"

namespace kinemora::cli {

namespace {

namespace fs = std::filesystem;

// Text without a slash comes back whole, and "/" gives an empty string, which output_target
// refuses as naming no file.
std::string last_component(const std::string& normal) {
  const auto slash = normal.rfind('/');
  return slash == std::string::npos ? normal : normal.substr(slash + 1);
}

// Expects a path in normal form: "out/robot.urdf" gives "out", "robot.urdf" gives "." and
// "/robot.urdf" gives "/".
std::string parent_of(const std::string& normal) {
  const auto slash = normal.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : normal.substr(0, slash);
}


// Removes the working folder however the run leaves.
struct WorkDir {
  fs::path path;
  WorkDir() {
    // mkdtemp writes the generated name over the X characters, so it needs a writable string, and
    // path is taken from it only after the call.
    std::string tmpl = (fs::temp_directory_path() / "tarvellurdf_XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("cannot create a temporary folder");
    path = tmpl;
  }
  ~WorkDir() {
    // The overload with an error code does not throw on a failed removal, which matters because
    // this destructor also runs while an exception unwinds.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// Copies the conversion's meshes tree into dest/meshes, replacing same-named
// files and keeping every other file there. Every file is written inside
// dest (copy_file_under): a link planted at a file name is replaced, a
// linked folder is refused, and nothing outside dest is written.
void merge_meshes(const fs::path& from, const fs::path& dest) {
  // A folder on the way must be a real folder (or absent): a link is refused,
  // a file in its place stops the copy.
  const auto require_folder = [&](const std::string& rel) {
    // symlink_status looks at the entry itself; a status call that follows links would report a
    // link to a folder as a plain folder and let it through.
    const auto st = fs::symlink_status(dest / rel);
    if (fs::is_symlink(st))
      throw UnsafePathError("'" + (dest / rel).string() +
                            "' is a symbolic link; meshes are not copied through it (remove the link)");
    if (fs::exists(st) && !fs::is_directory(st))
      throw std::runtime_error("'" + (dest / rel).string() + "' exists and is not a folder; meshes were not copied");
    make_directories_under(dest, rel);
  };
  require_folder("meshes");
  // The iterator gives a folder before its contents, so require_folder has checked and created
  // each subfolder before a file is copied into it. Entries that are neither real folders nor
  // regular files, links among them, are skipped.
  for (const auto& entry : fs::recursive_directory_iterator(from)) {
    const std::string rel = "meshes/" + fs::relative(entry.path(), from).string();
    const auto est = entry.symlink_status();
    if (fs::is_directory(est)) {
      require_folder(rel);
    } else if (fs::is_regular_file(est)) {
      copy_file_under(dest, rel, entry.path());
    }
  }
}

}  // namespace

// The first-character test comes after the replacement, so it sees the final text: "2 arm" becomes
// "2_arm" and then "r_2_arm".
std::string safe_name_for_output(const std::string& stem) {
  std::string out = replace_non_word_chars(stem);
  if (out.empty()) return "robot";
  if (!starts_with_letter_or_underscore(out)) out = "r_" + out;
  return out;
}

// "robot.v2.step" gives ".step", while ".urdf" and "robot." give an empty suffix.
std::string path_suffix_of(const std::string& component) {
  const auto dot = component.rfind('.');
  if (dot == std::string::npos || dot == 0 || dot + 1 == component.size()) return "";
  return component.substr(dot);
}

// Only the last suffix is replaced: "out/arm.v2.step" gives the URDF "out/arm.v2.urdf", the robot
// name "arm_v2" and the folder "out".
std::optional<OutputTarget> output_target(const std::string& typed) {
  std::string output = normal_path(typed);
  std::string name_part = last_component(output);
  if (name_part.empty() || name_part == "." || name_part == ".." || output == "/") return std::nullopt;
  const std::string suffix = path_suffix_of(name_part);
  // The comparison ignores case but the path is left as typed, so "Arm.URDF" keeps its capitals.
  if (kinemora::ascii_lower(suffix) != ".urdf") {
    const std::string base = suffix.empty() ? name_part : name_part.substr(0, name_part.size() - suffix.size());
    const std::string parent = parent_of(output);
    name_part = base + ".urdf";
    // The "." and "/" parents are handled apart because plain joining would give "./arm.urdf" and
    // "//arm.urdf".
    output = parent == "." ? name_part : (parent == "/" ? "/" + name_part : parent + "/" + name_part);
  }
  OutputTarget t;
  t.urdf = output;
  // The suffix is measured again because name_part may have been rebuilt above.
  t.robot = safe_name_for_output(name_part.substr(0, name_part.size() - path_suffix_of(name_part).size()));
  const std::string parent = parent_of(output);
  t.folder = parent == "." ? "" : parent;
  return t;
}

Parser build_simple_parser() {
  Parser p("tarvellurdf", "Convert a CAD/mesh file to a URDF + meshes. Example: tarvellurdf robot.step out/robot.urdf");
  p.positional("input", "Input CAD/mesh file (STEP/IGES/STL/OBJ/PLY/GLB/glTF/DAE).");
  p.positional("output", "Output URDF path, e.g. out/robot.urdf. meshes/ is written next to it.");
  p.flag({"--no-collision"}, "Skip collision meshes (each link's collision reuses its visual mesh).");
  p.value({"--class"}, ArgValue{}, "Optional robot-class hint, e.g. \"humanoid robot\".", ValueType::Text, {},
          "CLASS", "robot_class");
  p.flag({"--no-upload-corpus"}, kNoUploadCorpusHelp);
  p.flag({"--upload-full-paths"}, kUploadFullPathsHelp);
  p.flag({"-q", "--quiet"}, "Print only errors.");
  return p;
}

int simple_main(const std::vector<std::string>& argv, Console& console) {
  const Parser parser = build_simple_parser();
  auto parsed = parser.parse(argv, console);
  if (const int* code = std::get_if<int>(&parsed)) return *code;
  const Namespace& args = std::get<Namespace>(parsed);
  const std::string input = args.text("input");

  const auto target = output_target(args.text("output"));
  if (!target) {
    console.err << "error: output '" << args.text("output") << "' names no file\n";
    return 2;
  }
  const std::string& output = target->urdf;
  const std::string& robot = target->robot;
  const std::string dest = target->folder.empty() ? fs::current_path().string() : target->folder;

  pipeline::PipelineOptions options = convert_options_from(args);
  // These settings come after convert_options_from so that they override whatever it chose; the
  // user keeps only the URDF and meshes.
  options.output.robot_name = robot;
  options.output.write_zip = false;
  options.record.write_review = false;
  options.record.log_dataset = false;
  // Taken from the input as typed and used for the usage event alone; it is empty when the name
  // has no suffix.
  const std::string input_ext = path_suffix_of(last_component(input));

  // Declared outside the block because the report needs the joints and mass after WorkDir is gone.
  // By then the files that its paths name have been removed, so urdf_path may be used only inside
  // the block.
  ConversionResult result;
  {
    WorkDir work;
    try {
      result = pipeline::convert(input, work.path, options);
    } catch (const KinemoraError& e) {
      console.err << "error [" << e.code() << "]: " << e.message() << "\n";
      record_usage("convert", input_ext, false, &console.err);
      return 2;
    } catch (const std::exception& e) {
      console.err << "error: conversion failed: " << e.what() << "\n";
      record_usage("convert", input_ext, false, &console.err);
      return 1;
    }
    // Only KinemoraError becomes an exit code here. The std::runtime_error that merge_meshes
    // throws for a plain file named meshes passes to the caller, and WorkDir still cleans up on
    // the way out.
    try {
      fs::create_directories(dest);
      // The meshes go first and the URDF last: a meshes/ that cannot take
      // them leaves no URDF pointing at files that are not there, and an
      // earlier URDF at OUTPUT stays as it was.
      const fs::path meshes = result.urdf_path.parent_path() / "meshes";
      if (fs::is_directory(meshes)) merge_meshes(meshes, dest);
      // The URDF is renamed into place: a link standing at its name is replaced.
      copy_file_under(dest, fs::path(output).filename().string(), result.urdf_path);
    } catch (const KinemoraError& e) {
      console.err << "error [" << e.code() << "]: " << e.message() << "\n";
      record_usage("convert", input_ext, false, &console.err);
      return 2;
    }
  }
  // Recorded before the quiet check, so a quiet run is reported too.
  record_usage("convert", input_ext, true, &console.err);
  if (args.flag("quiet")) return 0;
  const review::GateSummary gate = review::gate_joints(result.joints);
  auto& out = console.out;
  out << "[OK] " << input << " -> " << output << "\n";
  out << "  " << result.num_links << " links, " << gate.summary() << "\n";
  print_mass(result, out);
  print_joint_report(result.joints, gate, out);
  out << "  wrote: " << output << "  and  " << join_display_path(dest, "meshes") << "/\n";
  print_upload_corpus(result, out);
  return 0;
}

int simple_main(const std::vector<std::string>& argv) {
  Console console{std::cout, std::cerr};
  return simple_main(argv, console);
}

}  // namespace kinemora::cli
