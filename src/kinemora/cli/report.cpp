/*
 * Writes the text a person reads after a conversion: counts, joints, output paths, mass, review
 * items and the commands to run next. The functions take finished results and an output stream,
 * keep no changing state between calls and leave the order of the sections to the caller. Optional
 * report sections are looked up by name and tested for presence and type before use, so a missing
 * one shortens the output instead of ending it.
 */
#include "kinemora/cli/report.hpp"

#include <algorithm>
#include <iterator>
#include <map>
#include <utility>
#include <vector>

#include "kinemora/assemble/joint_emission.hpp"
#include "kinemora/escape.hpp"
#include "kinemora/export/format_table.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/number_format.hpp"
#include "kinemora/pipeline/services.hpp"

namespace kinemora::cli {

// Kind names as to_string() gives them for a joint's kind; a kind outside this set is reported as
// fixed. The set is built on first use and shared afterwards.
const std::set<std::string>& moving_kinds() {
  static const std::set<std::string> kinds = {"revolute", "continuous", "prismatic", "spherical", "planar", "screw"};
  return kinds;
}

std::string signed_fixed2(double x) {
  std::string s = format_fixed(x, 2);
  // A negative number already carries its sign, so a plus is added to the rest: 0.5 becomes +0.50
  // and -0.5 stays -0.50.
  if (s.empty() || s[0] != '-') s = "+" + s;
  return s;
}

void print_validation(const ConversionResult& result, std::ostream& out) {
  const auto& w = result.validation_warnings;
  if (w.empty()) {
    out << "  validation: clean\n";
    return;
  }
  out << "  validation (" << w.size() << " issue(s)):\n";
  for (const auto& line : w) out << "    - " << line << "\n";
}

void print_joint_report(const std::vector<JointPrediction>& joints, const review::GateSummary& gate,
                        std::ostream& out) {
  // Finds a review decision by parent and child. The pointers refer into gate.decisions, which
  // outlives this map, and emplace keeps the first decision when a pair occurs twice.
  std::map<std::pair<std::string, std::string>, const review::JointGate*> decided;
  for (const auto& d : gate.decisions) decided.emplace(std::pair{d.parent, d.child}, &d);
  int moving = 0, motor = 0, passive = 0;
  for (const auto& j : joints) {
    if (!moving_kinds().count(std::string(to_string(j.kind)))) continue;
    ++moving;
    // The conditional picks the counter to raise. A movable joint without a value for actuated
    // raises neither and shows up as the remainder below: 5 movable, 2 motor and 1 passive leave 2
    // unknown.
    if (j.actuated) ++(*j.actuated ? motor : passive);
  }
  out << "  joints: " << joints.size() << " between parts, " << moving << " movable (" << motor << " motorized, "
      << passive << " passive, " << moving - motor - passive << " intent unknown)\n";
  for (const auto& j : joints) {
    const std::string kind(to_string(j.kind));
    const bool moving = moving_kinds().count(kind) > 0;
    std::string tag = "fixed";
    if (moving) tag = !j.actuated ? "motor?" : (*j.actuated ? "motor" : "passive");
    std::string line = std::string("    ") + (moving ? "*" : " ") + " " + j.parent + " -> " + j.child + "  [" + kind +
                       ", " + tag + "]";
    if (moving && j.axis) {
      const auto& a = *j.axis;
      line += " axis=(" + signed_fixed2(a[0]) + ", " + signed_fixed2(a[1]) + ", " + signed_fixed2(a[2]) + ")";
    }
    // Not tied to moving: the limits appear for whichever joint urdf_limits() returns a pair.
    if (const auto limits = assemble::urdf_limits(j))
      line += " limits=[" + shortest_repr(limits->first) + ", " + shortest_repr(limits->second) + "]";
    if (const auto it = decided.find({j.parent, j.child}); it != decided.end())
      line += "  " + review::decision_text(*it->second);
    out << line << "\n";
  }
}

namespace {

// Whether the written URDF welds its root to a "world" link.
bool urdf_anchored(const std::filesystem::path& urdf) {
  std::error_code ec;
  // The error_code overload turns a failed lookup into false, so a missing path counts as not
  // anchored.
  if (urdf.empty() || !std::filesystem::is_regular_file(urdf, ec)) return false;
  try {
    // A plain text search, so the string has to stay in step with how the URDF writer spells the
    // tag.
    return read_text_file(urdf).find("<link name=\"world\"") != std::string::npos;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

void print_counts(const ConversionResult& result, std::ostream& out) {
  out << "  links: " << result.num_links << "  joints: " << result.num_joints;
  // Signed arithmetic, so that fewer URDF joints than listed joints gives a negative number; a
  // difference of zero or less prints no breakdown.
  const long added = static_cast<long>(result.num_joints) - static_cast<long>(result.joints.size());
  if (added > 0 && !result.joints.empty()) {
    // A ball or planar joint is three one-axis joints through two helper links.
    long helpers = 0;
    for (const auto& j : result.joints)
      if (j.kind == JointKind::SPHERICAL || j.kind == JointKind::PLANAR) helpers += 2;
    const long anchor = urdf_anchored(result.urdf_path) ? 1 : 0;
    // What is left after the known causes. With 10 URDF joints, 5 between parts, one of them
    // spherical, and a world anchor, added is 5, helpers 2, anchor 1 and hung 2.
    const long hung = added - helpers - anchor;
    std::string what;
    const auto add = [&](bool present, const std::string& text) {
      if (present) what += (what.empty() ? "" : ", ") + text;
    };
    add(anchor > 0, "the anchor to 'world'");
    add(helpers > 0, "joints through the helper links of multi-axis joints");
    add(hung > 0, "parts no joint reached, fixed to the root");
    out << " in the URDF (" << result.joints.size() << " between parts + " << added << " the URDF adds: " << what
        << ")";
  }
  out << "\n";
}

namespace {

// "  <writer>: " padded to the column the paths start in.
std::string written_head(const std::string& name) {
  std::string head = "  " + name + ":";
  // Pads to 11 characters but keeps at least one space: a 3-letter name gives 6 characters and 5
  // spaces, a 9-letter name gives 12 characters and 1 space.
  head.resize(std::max<std::size_t>(head.size() + 1, 11), ' ');
  return head;
}

}  // namespace

// Works in passes: known outputs in table order with reasons for skipped side files, the
// diff-drive file, outputs of writers outside the default services, then files found on disk
// beside the URDF. A null asked means the request is unknown, so skipped side files are not
// mentioned.
void print_written(const ConversionResult& r, std::ostream& out, const pipeline::PipelineOptions* asked) {
  const auto set = [](const std::optional<std::filesystem::path>& path) { return path && !path->empty(); };
  // The side files switched by name, then the packages, each in the table's order.
  std::vector<const char*> names;
  for (const formats::FormatInfo& f : formats::kFormatTable)
    if (f.selectable_side_file()) names.push_back(f.name);
  for (const formats::FormatInfo& f : formats::kFormatTable)
    if (f.kind == formats::FormatKind::PackageDir) names.push_back(f.name);
  const pipeline::Services built = pipeline::default_services();
  for (const char* name : names) {
    if (const auto path = r.output(name); set(path)) {
      out << written_head(name) << path->string() << "\n";
      continue;
    }
    // A side file asked for that was not made says why, as true for this build.
    const pipeline::Exporter* e = built.finalize.exporters.find(name);
    // Reached when there is no path; stays silent unless the format was requested and is a side
    // file with a known exporter.
    if (!asked || !e || e->output != pipeline::Output::SideFile || !asked->output.wants_format(name)) continue;
    // An exporter with a write function but no output has failed; one without a write function is
    // listed but cannot write in this build.
    out << written_head(name) << "skipped ("
        << (e->write ? e->label + " failed; see the validation lines" : e->label + " is not in this build yet") << ")\n";
  }
  const auto package = r.output(formats::kRos2);
  if (const auto drive = r.output(formats::kDiffDrive); set(drive)) {
    out << "  diff-drive: " << drive->string();
    if (set(package)) out << " (also " << (*package / "config" / drive->filename()).string() << ")";
    out << "\n";
  }
  // The files of writers this build does not have (a caller's own), in the order written.
  for (const auto& [name, path] : r.outputs) {
    if (built.finalize.exporters.find(name) || path.empty()) continue;
    out << written_head(name) << path.string() << "\n";
  }
  // The side files beside the URDF, as they are on disk.
  const std::filesystem::path folder = r.urdf_path.parent_path();
  std::string also;
  std::error_code ec;
  if (!r.mesh_dir.empty() && std::filesystem::is_directory(r.mesh_dir, ec)) also += r.mesh_dir.string() + "/";
  for (const char* suffix : {".simspec.json", ".provenance.json", ".original.glb"}) {
    const std::filesystem::path p = folder / (r.robot_name + suffix);
    // An empty robot name would reduce the path to a bare suffix, so such files are not listed.
    if (!r.robot_name.empty() && std::filesystem::is_regular_file(p, ec)) also += (also.empty() ? "" : ", ") + p.string();
  }
  if (!also.empty()) out << "  also:    " << also << "\n";
}

void print_review_decisions(const review::GateSummary& gate, std::ostream& out) {
  for (const auto* d : gate.review_decisions()) {
    std::string why;
    auto add = [&](const std::string& s) { why += (why.empty() ? "" : "; ") + s; };
    for (const auto& r : d->reasons) add(r);
    // Needs follow the reasons in one list: reason r and need n print as "r; needs n".
    for (const auto& n : d->needs_input) add("needs " + n);
    out << "    - " << d->parent << " -> " << d->child << " (" << d->kind << ", conf "
        << format_fixed(d->confidence, 2) << "): " << why << "\n";
  }
}

void print_rotation(const ConversionResult& result, std::ostream& out) {
  // The rotation and the transform are separate reports, so either line can appear without the
  // other.
  if (const Json* turn = result.report("orient"); turn && turn->is_object()) {
    const Json& r = *turn;
    const auto text = [&](const char* key) {
      return r.contains(key) && r.at(key).is_string() ? r.at(key).get<std::string>() : std::string("?");
    };
    out << "  rotation: " << text("summary") << "; coordinates below are in the turned frame\n";
    if (r.contains("matrix") && r.at("matrix").is_array()) {
      std::string rows;
      for (const auto& row : r.at("matrix")) {
        std::string cells;
        // Numbers are written in shortest form and other JSON values as their JSON text, so an odd
        // cell still prints.
        for (const auto& v : row)
          cells += (cells.empty() ? "" : ", ") + (v.is_number() ? shortest_repr(v.get<double>()) : v.dump());
        rows += (rows.empty() ? "[" : ", [") + cells + "]";
      }
      out << "           matrix [" << rows << "]\n";
    }
  }
  const Json* placed = result.report("transform");
  if (placed && placed->is_object() && placed->contains("summary") && placed->at("summary").is_string())
    out << "  transform: " << placed->at("summary").get<std::string>() << "\n";
}

namespace {

// Absent or non-numeric entries count as 0, which print_mass() then leaves out of its list of
// rules.
int count_of(const Json& report, const char* key) {
  return report.contains(key) && report.at(key).is_number() ? report.at(key).get<int>() : 0;
}

double number_of(const Json& report, const char* key) {
  return report.contains(key) && report.at(key).is_number() ? report.at(key).get<double>() : 0.0;
}

// Kilograms with three decimals, or three significant digits below 0.1 kg.
std::string kilograms(double kg) { return kg >= 0.1 ? format_fixed(kg, 3) : format_general(kg, 3); }

// A path as one shell word that `cd` cannot take for an option.
std::string folder_word(const std::filesystem::path& folder) {
  // An empty folder means a package path without a parent, and becomes ".". A folder named -out
  // becomes ./-out, and quoting comes last so that it covers the prefix too.
  std::string text = folder.empty() ? "." : folder.string();
  if (text.front() == '-') text = "./" + text;
  return shell_quote(text);
}

}  // namespace

void print_mass(const ConversionResult& result, std::ostream& out) {
  const Json* mass = result.report("mass");
  if (mass == nullptr || !mass->is_object() || !mass->contains("total_kg")) return;
  const int links = count_of(*mass, "links");
  out << "  mass:    " << kilograms(number_of(*mass, "total_kg")) << " kg, the sum of the URDF's " << links
      << " link mass" << (links == 1 ? "" : "es") << "\n";
  if (!mass->contains("density") || !mass->at("density").is_object()) return;
  const Json& d = mass->at("density");
  std::string rules;
  // Joins the rules that apply to at least one part; with counts 3 and 0, just the first is named.
  const auto add = [&](int n, const std::string& how) {
    if (n > 0) rules += (rules.empty() ? "" : ", ") + std::to_string(n) + " " + how;
  };
  add(count_of(d, "given_mass"), "with the input's own mass");
  add(count_of(d, "given_density"), "with the input's own density");
  add(count_of(d, "catalog"), "by part name from the density catalog");
  if (d.contains("material_name") && d.at("material_name").is_string())
    add(count_of(d, "material"), "at --material " + single_quoted(d.at("material_name").get<std::string>()) + " (" +
                                     format_general(number_of(d, "material_density"), 6) + " kg/m^3)");
  const int fallback = count_of(d, "default");
  const double fallback_density = number_of(d, "default_density");
  // The comparison can be exact because 2700 is representable in a double; other defaults print
  // without the remark.
  add(fallback, "at the default " + format_general(fallback_density, 6) + " kg/m^3" +
                    (fallback_density == 2700.0 ? " (solid aluminium)" : ""));
  if (rules.empty()) return;
  out << "           density: " << rules << " (of " << count_of(d, "parts") << " part(s) as loaded)\n";
  if (fallback > 0)
    out << "           a part at the default density weighs as if solid metal: --material NAME sets another "
           "density for parts the catalog does not name\n";
}

void print_ros_next_steps(const ConversionResult& result, std::ostream& out) {
  const auto package = result.output(formats::kRos2);
  if (!package || package->empty()) return;
  const std::filesystem::path folder = package->parent_path();
  const std::string name = package->filename().string();
  std::string selected = shell_quote(name);
  const auto moveit = result.output(formats::kMoveit);
  // MoveIt is included when both packages share a parent folder, since one cd and one colcon build
  // have to reach both.
  const bool with_moveit = moveit && !moveit->empty() && moveit->parent_path() == folder;
  if (with_moveit) selected += " " + shell_quote(moveit->filename().string());
  out << "  next:    cd " << folder_word(folder) << " && colcon build --packages-select " << selected << "\n";
  out << "           source install/setup.bash && ros2 launch " << shell_quote(name) << " display.launch.py\n";
  if (with_moveit)
    out << "           ros2 launch " << shell_quote(moveit->filename().string())
        << " demo.launch.py    # the MoveIt planning demo\n";
}

void print_upload_corpus(const ConversionResult& result, std::ostream& out, bool offers_switch) {
  const Json* corpus = result.report("upload_corpus");
  if (corpus == nullptr || !corpus->is_object() || !corpus->contains("path") || !corpus->at("path").is_string())
    return;
  out << "  corpus:  " << corpus->at("path").get<std::string>() << " (+" << count_of(*corpus, "rows")
      << " joint row(s) for training the joint models, kept on this machine"
      << (offers_switch ? "; --no-upload-corpus leaves it out)\n" : ")\n");
}

// Quotes text for display in a report, escaping quotes and backslashes: it's becomes 'it\'s'.
// Words meant for a shell go through shell_quote() instead.
std::string single_quoted(const std::string& text) {
  std::string out = "'";
  // Unsigned, so that UTF-8 bytes from 0x80 up are not taken as negative and below 0x20; they pass
  // through unchanged.
  for (const unsigned char c : text) {
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f) {
      static const char* hex = "0123456789abcdef";
      out += "\\x";
      // High digit, then low digit: a tab, 0x09, gives \x09.
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

}  // namespace kinemora::cli
