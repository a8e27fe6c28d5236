// The `audit` command: the licences of the dependencies this build links,
// printed as a table, optionally written as JSON, and a failing exit code
// when a copyleft or non-commercial dependency has no reviewed note.
#include <filesystem>

#include "kinemora/cli/convert_command.hpp"
#include "kinemora/cli/handlers.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/json.hpp"
#include "kinemora/pipeline/licences.hpp"

namespace kinemora::cli {

namespace {

std::string ljust(const std::string& s, std::size_t width) {
  // The width is counted in bytes. A text at or over it is returned whole, so a long name pushes
  // the later columns right instead of being cut.
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string mark_of(const std::string& classification) {
  if (classification == "permissive") return "ok ";
  if (classification == "copyleft" || classification == "noncommercial") return "!! ";
  return "?? ";
}

}  // namespace

int cmd_audit(Namespace& args, Console& console) {
  const bool all = args.flag("all_deps");
  const pipeline::LicenseAudit audit =
      all ? pipeline::audit_licenses({}) : pipeline::audit_licenses(pipeline::runtime_deps());
  const Json doc = audit.to_dict();
  auto& out = console.out;
  const auto json_path = args.opt_text("json");
  // An empty path counts as no report. The file is written before the verdict, so a failing audit
  // still leaves its JSON behind.
  if (json_path && !json_path->empty()) {
    const std::filesystem::path path(*json_path);
    // A bare file name such as audit.json has no parent path, so there is no directory to create.
    if (path.has_parent_path()) kinemora::make_directories(path.parent_path());
    write_text_atomic(path, dump_json(doc, JsonStyle::Indent2, /*ensure_ascii=*/true));
    out << "Wrote " << normal_path(*json_path) << "\n";
  }
  // Builds text such as {'permissive': 12, 'copyleft': 1}; the closing brace is added where the
  // line is printed.
  std::string counts = "{";
  bool first = true;
  for (const auto& [k, v] : doc.at("counts").items()) {
    counts += (first ? "'" : ", '") + k + "': " + std::to_string(v.get<long long>());
    first = false;
  }
  out << "License audit (" << counts << "}):\n";
  for (const auto& d : doc.at("dependencies")) {
    const std::string cls = d.at("classification").get<std::string>();
    std::string line = "  " + mark_of(cls) + ljust(d.at("name").get<std::string>(), 24) + " " +
                       ljust(d.at("version").get<std::string>(), 12) + " " + ljust(cls, 13) + " " +
                       d.at("license").get<std::string>();
    if (d.contains("note") && !d.at("note").get<std::string>().empty())
      line += "  (" + d.at("note").get<std::string>() + ")";
    out << line << "\n";
  }
  // The verdict comes from clean() and flagged(), not from the printed marks, so a "!! " row does
  // not by itself decide the exit code.
  if (audit.clean()) {
    out << "\n[OK] No unmitigated copyleft / non-commercial dependencies.\n";
    return 0;
  }
  const auto flagged = audit.flagged();
  out << "\n[FAIL] " << flagged.size() << " flagged dependency(ies) need review:\n";
  for (const auto& f : flagged)
    out << "    - " << f.name << " " << f.version << ": " << f.license << " (" << f.classification << ")\n";
  return 1;
}

}  // namespace kinemora::cli
