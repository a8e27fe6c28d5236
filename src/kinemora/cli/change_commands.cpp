// `version-diff`, `change-gate`, `change-approve` and `change-list`: the
// description's history and the gate every proposed change passes. The
// promotion rules belong to the change gate; these handlers print its
// outcome (a refusal as "error: ..." with status 1).
#include <exception>

#include "kinemora/cli/handlers.hpp"
#include "kinemora/cli/py_values.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/rodudevere/change_gate.hpp"
#include "kinemora/rodudevere/versions.hpp"

namespace kinemora::cli {
namespace fs = std::filesystem;
namespace rd = rodudevere;

namespace {

// Keeps "not given" apart from a number: an unset option becomes nullopt and leaves the choice of
// version to rd::diff_versions, while 0 is passed on as 0.
std::optional<std::int64_t> opt_integer(const Namespace& args, const std::string& dest) {
  if (args.is_none(dest)) return std::nullopt;
  return args.integer(dest);
}

// Prints one line per changed property, not per record, so a link with two changed properties
// gives two lines. `key` is the record field holding the name; `word` is the printed label,
// already padded so that names line up with the "+" and "-" lines. Each record must carry
// "changes", and each change "from" and "to", as at() throws otherwise.
void change_lines(std::ostream& out, const std::vector<Json>& records, const char* key, const char* word) {
  for (const Json& record : records)
    for (const auto& [property, change] : record.at("changes").items())
      out << "  ~ " << word << py_str(record.at(key)) << " " << property << ": " << py_str(change.at("from"))
          << " -> " << py_str(change.at("to")) << "\n";
}

std::string or_word(const std::string& text, const char* word) { return text.empty() ? word : text; }

}  // namespace

int cmd_version_diff(Namespace& args, Console& console) {
  rd::VersionDiff vd;
  try {
    // The two optional versions are passed in the order from, to, which sets the direction of the
    // diff: what only the later argument has is listed as added.
    vd = rd::diff_versions(args.text("project_dir"), opt_integer(args, "from_version"),
                           opt_integer(args, "to_version"));
  } catch (const std::exception& e) {
    console.err << "error: version-diff failed: " << e.what() << "\n";
    return 1;
  }
  const rd::DescriptionDiff& d = vd.diff;
  // Uses the version numbers the diff settled on, not the options, so a version the user left out
  // still shows its number. The same title heads the printed summary and is passed to the Markdown
  // text.
  const std::string title =
      vd.project.name + ": v" + std::to_string(vd.old_version) + " -> v" + std::to_string(vd.new_version);
  auto& out = console.out;
  out << title << ": " << d.summary() << "\n";
  for (const std::string& n : d.links_added) out << "  + link  " << n << "\n";
  for (const std::string& n : d.links_removed) out << "  - link  " << n << "\n";
  change_lines(out, d.link_changes, "link", "link  ");
  for (const std::string& n : d.joints_added) out << "  + joint " << n << "\n";
  for (const std::string& n : d.joints_removed) out << "  - joint " << n << "\n";
  change_lines(out, d.joint_changes, "joint", "joint ");
  // An empty --markdown value counts as not given.
  if (const auto md = args.opt_text("markdown"); md && !md->empty()) {
    const fs::path path = *md;
    // A bare name such as "diff.md" has no parent path, so no folder is created for it;
    // "reports/diff.md" creates "reports" first.
    if (path.has_parent_path()) make_directories(path.parent_path());
    write_text_atomic(path, d.to_markdown(title));
    out << "  markdown -> " << *md << "\n";
  }
  return 0;
}

int cmd_change_gate(Namespace& args, Console& console) {
  rd::ChangeRequest cr;
  try {
    // GateOptions is filled by position, and its last two values are the flags inverted: with
    // neither flag given both are true, --no-sim turns the third off and --require-approval the
    // fourth.
    rd::GateOptions options{args.text("title"), args.text("author"), !args.flag("no_sim"),
                            !args.flag("require_approval")};
    cr = rd::gate_change(args.text("project_dir"), args.text("candidate"), options);
  } catch (const std::exception& e) {
    console.err << "error: change-gate failed: " << e.what() << "\n";
    return 1;
  }
  auto& out = console.out;
  out << "Change " << cr.change_id << " vs v" << cr.base_version << ": " << cr.status << "\n";
  // The diff is optional, so both lines that depend on it are left out when the request carries
  // none.
  if (cr.diff) {
    out << "  diff: " << cr.diff->summary() << "\n"
        << "  kinematic change: " << (cr.diff->kinematic_changed() ? "yes" : "no") << "\n";
  }
  out << "  lint: " << cr.lint_errors.size() << " error(s), " << cr.lint_warnings << " warning(s)\n";
  // A simulation record without a "summary" entry prints "not run".
  const auto summary = cr.sim.find("summary");
  out << "  sim:  " << (summary != cr.sim.end() ? py_str(*summary) : "not run") << "\n";
  for (const std::string& b : cr.blockers) out << "  BLOCKER: " << b << "\n";
  if (cr.status == rd::PENDING)
    out << "  -> approve with: " << console.program << " change-approve " << args.text("project_dir") << " "
        << cr.change_id << "\n";
  // An unchanged candidate that fails a check still fails the gate: a script
  // must not read it as a pass.
  const bool failed = cr.status == rd::BLOCKED || (cr.status == rd::NO_CHANGE && !cr.blockers.empty());
  // A pending change also returns 0, although it still waits for approval; a script that must tell
  // the two apart has to read the printed status. An unchanged candidate returns 0 without
  // blockers and 1 with at least one.
  return failed ? 1 : 0;
}

int cmd_change_approve(Namespace& args, Console& console) {
  rd::ChangeRequest cr;
  try {
    const std::string dir = args.text("project_dir"), id = args.text("change_id");
    // --reject decides the branch first, and --no-promote is read only when approving.
    cr = args.flag("reject") ? rd::reject_change(dir, id, args.text("who"), args.text("note"))
                             : rd::approve_change(dir, id, args.text("who"), args.text("note"), !args.flag("no_promote"));
  } catch (const std::exception& e) {
    console.err << "error: " << e.what() << "\n";
    return 1;
  }
  console.out << "[OK] change " << cr.change_id << " -> " << cr.status << "\n";
  // Shows at most the last two decisions: with 5 recorded, first is 3 and entries 3 and 4 are
  // printed. The size test keeps the unsigned subtraction from wrapping when there are fewer than
  // two.
  const std::size_t first = cr.decisions.size() > 2 ? cr.decisions.size() - 2 : 0;
  for (std::size_t i = first; i < cr.decisions.size(); ++i) {
    const Json& d = cr.decisions[i];
    // A missing "who" and a null one both arrive here as null. They are turned into an empty
    // string before py_str could render them, so that or_word prints "unknown".
    const Json who = d.value("who", Json());
    console.out << "  " << py_str(d.value("timestamp", Json(""))) << " " << py_str(d.value("action", Json("")))
                << " by " << or_word(who.is_null() ? "" : py_str(who), "unknown") << "\n";
  }
  return 0;
}

int cmd_change_list(Namespace& args, Console& console) {
  std::vector<rd::ChangeRequest> changes;
  try {
    changes = rd::list_changes(args.text("project_dir"));
  } catch (const std::exception& e) {
    console.err << "error: " << e.what() << "\n";
    return 1;
  }
  // An empty history is a normal answer, so it returns 0 and not the error status.
  if (changes.empty()) {
    console.out << "No proposed changes recorded.\n";
    return 0;
  }
  for (const rd::ChangeRequest& c : changes)
    console.out << "  " << c.change_id << "  " << ljust(c.status, 14) << " base v" << c.base_version << "  "
                << or_word(c.title, "(no title)") << "  [" << or_word(c.author, "unknown") << "]\n";
  return 0;
}

}  // namespace kinemora::cli
