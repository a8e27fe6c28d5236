/*
 * Runs a proposed URDF through a diff, lint and simulation, files the result as a numbered record,
 * and turns an approved record into the project's next version. gate_change freezes the
 * candidate's bytes beside their digest and saves a ChangeRequest; approve_change and
 * reject_change later load that record, add a decision and save it back. Both the gate and an
 * approval reach promote(), which works from the frozen copy. The shared state is the project
 * folder, so these three entry points hold its lock while they touch records, and one id ties a
 * change's four files together.
 */
#include "kinemora/rodudevere/change_gate.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>

#include "kinemora/export/xml_tree.hpp"
#include "kinemora/fs.hpp"
#include "kinemora/pipeline/apply.hpp"
#include "kinemora/pipeline/output_lock.hpp"
#include "kinemora/ros2/doctor/audit.hpp"
#include "kinemora/sha1.hpp"
#include "kinemora/validate/isolated_check.hpp"

namespace fs = std::filesystem;

namespace kinemora::rodudevere {

namespace {

// Wrapped in std::string wherever it is joined, because std::string has no operator+ for a
// string_view before C++26.
constexpr std::string_view kDash = " \u2014 ";

// The shortest id accepted is five characters, so "c0001" passes and "c001" does not. As nothing
// but digits may follow the "c", an id can hold no slash or dot and stays a plain file name when a
// path is built from it.
bool valid_change_id(std::string_view id) {
  if (id.size() < 5 || id[0] != 'c') return false;
  return std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads counts leniently: 2.9 becomes 2 and -2.9 becomes -2 by truncation, and " 7 " becomes 7.
// Null, booleans, lists, infinities and NaN fall through to the throw at the end.
std::int64_t to_integer(const Json& value, const char* key) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_float() && std::isfinite(value.get<double>())) {
    return static_cast<std::int64_t>(std::trunc(value.get<double>()));
  }
  if (value.is_string()) {
    std::string text = value.get<std::string>();
    auto first = text.find_first_not_of(" \t\n\r");
    auto last = text.find_last_not_of(" \t\n\r");
    if (first != std::string::npos) {
      std::string_view digits(text.data() + first, last - first + 1);
      // std::from_chars does not accept a leading plus, so it is dropped first and "+7" reads as
      // 7.
      if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
      std::int64_t out = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
      // The whole trimmed text must be consumed, so "7x" and "12.5" are refused instead of read as
      // 7 and 12; a value too large for 64 bits sets ec and is refused too.
      if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty()) return out;
    }
  }
  throw InvalidChangeError(std::string("\"") + key + "\" is not an integer");
}

// A missing key and an explicit null both give the fallback. Another non-string value is kept as
// its JSON text, so a title of 5 becomes "5" and does not fail the load.
std::string text_or(const Json& d, const char* key, std::string fallback = {}) {
  auto it = d.find(key);
  if (it == d.end() || it->is_null()) return fallback;
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string as_text(const Json& value) { return value.is_string() ? value.get<std::string>() : display_value(value); }

// The account that ran the call, kept beside the free-text `who`.
std::string os_user() {
  // The effective user id is looked up, and its number stands in when the account has no passwd
  // entry, as happens in containers.
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr) return pw->pw_name;
  return std::to_string(geteuid());
}

Json decision(std::string_view action, const std::string& who, const std::string& note) {
  return Json{{"timestamp", utc_timestamp()}, {"action", action}, {"who", who}, {"note", note}, {"os_user", os_user()}};
}

fs::path frozen_path(const SyncProject& proj, const std::string& id) { return changes_dir(proj) / (id + ".urdf"); }
fs::path digest_path(const SyncProject& proj, const std::string& id) {
  return changes_dir(proj) / (id + ".urdf.sha256");
}

// Creates <id>.json exclusively, moving on to the next number while another
// writer holds the one chosen.
std::string reserve_change_id(const SyncProject& proj) {
  // The scan and the create are separate steps, so another process can take the id in between.
  // O_EXCL makes that create fail with EEXIST, and the next pass rescans and sees the winner's
  // file. Other errors, such as a missing permission, would not clear by retrying and are thrown
  // at once.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    std::string id = next_change_id(proj);
    fs::path path = changes_dir(proj) / (id + ".json");
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      // The empty file left here is the reservation; save_change later replaces it with the
      // record.
      return id;
    }
    if (errno != EEXIST) throw std::system_error(errno, std::generic_category(), "cannot create " + path.string());
  }
  throw ChangeRefusedError("no free change id in " + changes_dir(proj).string());
}

std::pair<Json, std::int64_t> lint(const fs::path& candidate) {
  formats::XmlElement root = formats::parse_xml(read_text_file(candidate), candidate.string());
  // A bare name such as "robot.urdf" has an empty parent path, so "." makes its meshes resolve
  // from the working folder.
  fs::path folder = candidate.parent_path().empty() ? fs::path(".") : candidate.parent_path();
  std::vector<ros2::doctor::Finding> findings = ros2::doctor::audit_urdf(root, ros2::doctor::MeshResolver(folder));
  Json errors = Json::array();
  std::int64_t warnings = 0;
  for (const auto& finding : findings) {
    // Errors are kept whole because gate_change turns each into a blocker; warnings are just
    // counted and block nothing. Findings of another severity are dropped.
    if (finding.severity == "error") errors.push_back(finding.to_dict());
    if (finding.severity == "warning") ++warnings;
  }
  return {errors, warnings};
}

std::pair<Json, std::vector<std::string>> simulate(const fs::path& candidate) {
  validate::SimReport report = validate::simulate_urdf_isolated(candidate);
  Json out = report.to_dict();
  out["summary"] = report.summary();
  std::vector<std::string> blockers;
  // Without an available engine the report is still returned for the record, but it adds no
  // blockers, so the change can pass on the other checks.
  if (report.available) {
    for (const auto& failed : report.failed()) blockers.push_back("sim: " + failed.child + std::string(kDash) + failed.reason);
  }
  return {out, blockers};
}

// The project's version as the gate compares against it.
std::int64_t current_version(const SyncProject& proj) {
  // This walks the snapshots by the same rule as current_description, without parsing the URDF.
  // The two must stay in step: approve_change compares this number with the base version that
  // current_description gave the gate, and a different rule would refuse changes that are still
  // current.
  std::vector<std::int64_t> versions = proj.versions();
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    std::error_code ec;
    if (fs::is_regular_file(proj.version_dir(*it) / "robot.urdf", ec)) return *it;
  }
  return proj.version;
}

// The caller must hold the project lock and pass a project loaded under it, since the new number
// comes from proj.version. The "promoted" decision is added to the record in memory, so the caller
// must still run save_change afterwards.
void promote(SyncProject& proj, ChangeRequest& cr, const std::string& who) {
  const std::string text = read_text_file(frozen_path(proj, cr.change_id));
  std::string recorded = read_text_file(digest_path(proj, cr.change_id));
  while (!recorded.empty() && (recorded.back() == '\n' || recorded.back() == '\r')) recorded.pop_back();
  // The gate writes the digest with a trailing newline, so line ends are stripped before the
  // comparison. The check runs before the first write, so a mismatch leaves the live file and the
  // version as they were.
  if (sha256_hex(text) != recorded) {
    throw ChangeRefusedError("change " + cr.change_id + ": the frozen candidate no longer matches its digest");
  }
  // The new number follows the project's own version, not the change's base version: with
  // proj.version at 4 the live file becomes v5, is entered in the history as 5 and is snapshotted
  // as 5.
  const std::int64_t n = proj.version + 1;
  const fs::path live = proj.directory / (proj.name + ".urdf");
  write_text_atomic(live, text);
  proj.version = n;
  std::string summary = "approved";
  // The summary is taken from diff_data because a record loaded from disk has no in-memory diff.
  if (auto it = cr.diff_data.find("summary"); it != cr.diff_data.end()) summary = as_text(*it);
  proj.history.push_back(SyncEntry{n, utc_timestamp(), cr.candidate, "change " + cr.change_id + ": " + summary, 0, 0});
  proj.save_meta();
  proj.snapshot(n, live);
  cr.decisions.push_back(decision("promoted", who.empty() ? "ci" : who, "now v" + std::to_string(n)));
}

}  // namespace

void check_change_id(std::string_view change_id) {
  if (!valid_change_id(change_id)) {
    throw InvalidChangeError("invalid change id '" + std::string(change_id) + "' (expected c and four or more digits)");
  }
}

// "passed" is derived from the blockers at write time and from_dict does not read it back, so
// editing that key in the file has no effect on a loaded record.
Json ChangeRequest::to_dict() const {
  Json out = Json::object();
  out["schema"] = kChangeSchema;
  out["change_id"] = change_id;
  out["project"] = project;
  out["base_version"] = base_version;
  out["candidate"] = candidate;
  out["status"] = status;
  out["created"] = created;
  out["author"] = author;
  out["title"] = title;
  out["passed"] = passed();
  out["blockers"] = blockers;
  out["lint_errors"] = lint_errors;
  out["lint_warnings"] = lint_warnings;
  out["sim"] = sim;
  // A fresh gate result holds the typed diff, while a loaded record holds just diff_data. Falling
  // back to the latter lets an approval or rejection save the record again without losing its
  // diff.
  if (diff) {
    out["diff"] = diff->to_dict();
  } else if (json_truthy(diff_data)) {
    out["diff"] = diff_data;
  } else {
    out["diff"] = nullptr;
  }
  out["decisions"] = decisions;
  return out;
}

// Lists and objects of the wrong shape are ignored and leave the field's default, while the id and
// the two counts are strict. The typed diff stays unset.
ChangeRequest ChangeRequest::from_dict(const Json& d) {
  if (!d.is_object()) throw InvalidChangeError("a change record must be a JSON object");
  auto id = d.find("change_id");
  if (id == d.end() || !id->is_string()) throw InvalidChangeError("change record without \"change_id\"");
  check_change_id(id->get<std::string>());
  ChangeRequest cr;
  cr.change_id = id->get<std::string>();
  cr.project = text_or(d, "project");
  // Absence gives 1, but a key that is present with null goes to to_integer and throws.
  cr.base_version = d.contains("base_version") ? to_integer(d.at("base_version"), "base_version") : 1;
  cr.candidate = text_or(d, "candidate");
  cr.status = text_or(d, "status", std::string(PENDING));
  // This replaces the member's default of the current time, so a record without "created" loads
  // with an empty string and not with a misleading load time.
  cr.created = text_or(d, "created");
  cr.author = text_or(d, "author");
  cr.title = text_or(d, "title");
  if (auto it = d.find("lint_errors"); it != d.end() && it->is_array()) cr.lint_errors.assign(it->begin(), it->end());
  cr.lint_warnings = d.contains("lint_warnings") ? to_integer(d.at("lint_warnings"), "lint_warnings") : 0;
  if (auto it = d.find("sim"); it != d.end() && it->is_object()) cr.sim = *it;
  if (auto it = d.find("blockers"); it != d.end() && it->is_array()) {
    for (const Json& b : *it) cr.blockers.push_back(as_text(b));
  }
  if (auto it = d.find("decisions"); it != d.end() && it->is_array()) cr.decisions.assign(it->begin(), it->end());
  if (auto it = d.find("diff"); it != d.end() && it->is_object() && !it->empty()) cr.diff_data = *it;
  return cr;
}

std::string ChangeRequest::to_markdown() const {
  std::vector<std::string> lines;
  lines.push_back("# Change " + change_id + std::string(kDash) + (title.empty() ? "description update" : title));
  lines.emplace_back();
  lines.push_back("- project: `" + project + "` (base v" + std::to_string(base_version) + ")");
  lines.push_back("- candidate: `" + candidate + "`");
  lines.push_back("- author: " + (author.empty() ? std::string("unknown") : author));
  lines.push_back("- status: **" + status + "**");
  lines.emplace_back();
  lines.emplace_back("## Checks");
  std::string lint_text = lint_errors.empty() ? "PASS" : std::to_string(lint_errors.size()) + " error(s)";
  lines.push_back("- lint: " + lint_text + " (" + std::to_string(lint_warnings) + " warning(s))");
  auto summary = sim.find("summary");
  lines.push_back("- sim: " + (summary == sim.end() ? std::string("not run") : as_text(*summary)));
  if (!blockers.empty()) {
    lines.emplace_back();
    lines.emplace_back("## Blockers");
    for (const std::string& b : blockers) lines.push_back("- " + b);
  }
  if (diff) {
    lines.emplace_back();
    std::string report = diff->to_markdown();
    // The report's first line is dropped, since the change has its own heading. Were there no line
    // break, find would give npos, npos + 1 wraps to 0 and the whole report would be kept.
    std::string rest = report.substr(report.find('\n') + 1);
    rest.pop_back();  // the join below adds the line break back
    lines.push_back(rest);
  } else if (json_truthy(diff_data)) {
    lines.emplace_back();
    lines.emplace_back("## Diff vs current version");
    lines.emplace_back();
    auto s = diff_data.find("summary");
    lines.push_back(s == diff_data.end() ? std::string() : as_text(*s));
  }
  if (!decisions.empty()) {
    lines.emplace_back("## History");
    for (const Json& dec : decisions) {
      std::string who = text_or(dec, "who");
      // "timestamp" and "action" must be present, as decision() writes them, because at() throws
      // on a missing key; "who" and "note" may be absent or null.
      std::string line = "- " + as_text(dec.at("timestamp")) + " **" + as_text(dec.at("action")) + "** by " +
                         (who.empty() ? std::string("unknown") : who);
      std::string note = text_or(dec, "note");
      if (!note.empty()) line += ": " + note;
      lines.push_back(line);
    }
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out + "\n";
}

// The folder is created on each call, including from the read paths, because directory_iterator
// throws on a folder that does not exist.
fs::path changes_dir(const SyncProject& proj) {
  fs::path dir = proj.directory / CHANGES_DIR;
  make_directories(dir);
  return dir;
}

// Takes the highest number in use plus one, so gaps left by removed records below it are not
// filled. With c0001 and c0009 present the result is c0010. Files such as c0009.urdf do not count,
// as the name must end in ".json".
std::string next_change_id(const SyncProject& proj) {
  std::int64_t highest = 0;
  for (const auto& entry : fs::directory_iterator(changes_dir(proj))) {
    std::string name = entry.path().filename().string();
    if (name.size() < 6 || name[0] != 'c' || !name.ends_with(".json")) continue;
    std::string stem = name.substr(0, name.size() - 5);
    if (stem.size() < 2 || !std::all_of(stem.begin() + 1, stem.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    // What passes has at most 17 digits after the "c", which fits a 64-bit integer, so neither
    // stoll nor the + 1 below can overflow.
    if (stem.size() > 18) continue;  // past any id this store hands out
    highest = std::max<std::int64_t>(highest, std::stoll(stem.substr(1)));
  }
  std::string digits = std::to_string(highest + 1);
  // Padding applies below four digits: 10 gives "c0010", while 10000 keeps its five digits and
  // gives "c10000".
  if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
  return "c" + digits;
}

fs::path save_change(const SyncProject& proj, const ChangeRequest& cr) {
  // The id becomes part of two file names, so it is checked again here even though the loaders
  // check it, because a ChangeRequest can also be filled in by hand.
  check_change_id(cr.change_id);
  fs::path dir = changes_dir(proj);
  fs::path json_path = dir / (cr.change_id + ".json");
  write_text_atomic(json_path, dump_json(cr.to_dict(), JsonStyle::Indent2, true));
  write_text_atomic(dir / (cr.change_id + ".md"), cr.to_markdown());
  return json_path;
}

ChangeRequest load_change(const fs::path& project_dir, const std::string& change_id) {
  check_change_id(change_id);
  SyncProject proj = SyncProject::load(project_dir);
  fs::path path = changes_dir(proj) / (change_id + ".json");
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    throw ChangeNotFoundError("no change '" + change_id + "' in " + (proj.directory / CHANGES_DIR).string());
  }
  ChangeRequest cr = ChangeRequest::from_dict(parse_json(read_text_file(path)));
  // A copied or renamed file, such as c0002.json holding the id c0001, is refused. Otherwise a
  // decision on c0002 would promote c0001's frozen copy and be saved over c0001's record.
  if (cr.change_id != change_id) {
    throw InvalidChangeError("change file " + path.string() + " holds the id '" + cr.change_id + "'");
  }
  return cr;
}

std::vector<ChangeRequest> list_changes(const fs::path& project_dir) {
  SyncProject proj = SyncProject::load(project_dir);
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(changes_dir(proj))) {
    std::string name = entry.path().filename().string();
    if (name.starts_with("c") && name.ends_with(".json")) files.push_back(entry.path());
  }
  // Directory order is unspecified, so the paths are sorted as text. Zero padding makes that the
  // numeric order through c9999.
  std::sort(files.begin(), files.end());
  std::vector<ChangeRequest> out;
  for (const fs::path& file : files) {
    try {
      out.push_back(ChangeRequest::from_dict(parse_json(read_text_file(file))));
    } catch (const std::exception&) {
      // A record being written or damaged by hand does not hide the others.
    }
  }
  return out;
}

std::pair<Description, std::int64_t> current_description(const SyncProject& proj) {
  std::vector<std::int64_t> versions = proj.versions();
  // A version whose robot.urdf is missing is passed over: with versions 1 to 3 and no file in 3,
  // the result is version 2. The returned number can therefore be lower than proj.version, and it
  // is the one a change records as its base.
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    fs::path urdf = proj.version_dir(*it) / "robot.urdf";
    std::error_code ec;
    if (fs::is_regular_file(urdf, ec)) return {Description::from_urdf(urdf), *it};
  }
  fs::path live = proj.directory / (proj.name + ".urdf");
  std::error_code ec;
  if (fs::is_regular_file(live, ec)) return {Description::from_urdf(live), proj.version};
  throw ProjectNotFoundError("project '" + proj.name + "' has no current URDF to compare against (no version snapshot and no " +
                             proj.name + ".urdf)");
}

// Files the candidate under a new id and returns the record, whatever its status; a blocked change
// is a normal result, not an exception. Exceptions mean that the gate itself could not finish, for
// example on a missing candidate or XML that does not parse.
ChangeRequest gate_change(const fs::path& project_dir, const fs::path& candidate_urdf, const GateOptions& options) {
  SyncProject proj = SyncProject::load(project_dir);
  std::error_code ec;
  if (!fs::is_regular_file(candidate_urdf, ec)) {
    throw ProjectNotFoundError("candidate URDF not found: " + candidate_urdf.string());
  }
  // Everything the record judges is this one reading of the candidate.
  const std::string text = read_text_file(candidate_urdf);
  pipeline::OutputFolderLock lock(proj.directory);
  // The first load was needed to find the folder to lock. Another process may have promoted a
  // version while this one waited, so the project is loaded again before anything is compared.
  proj = SyncProject::load(project_dir);
  auto [current, base_version] = current_description(proj);
  Description candidate = Description::from_element(formats::parse_xml(text, candidate_urdf.string()));
  DescriptionDiff diff = diff_descriptions(current, candidate);

  ChangeRequest cr;
  // Reserved after the parse and the diff, so a candidate that fails there uses up no id. From
  // here on a failure has files to remove, which is why the rest runs inside the try.
  cr.change_id = reserve_change_id(proj);
  const fs::path frozen = frozen_path(proj, cr.change_id);
  try {
    write_text_atomic(frozen, text);
    write_text_atomic(digest_path(proj, cr.change_id), sha256_hex(text) + "\n");
    cr.project = proj.name;
    cr.base_version = base_version;
    // The record and the version it becomes name the file absolutely, as a
    // sync does its CAD, so they lead to it from any working folder.
    cr.candidate = pipeline::stored_source(candidate_urdf.string());
    cr.title = options.title;
    cr.author = options.author;
    // The plain form must be taken before the move in the next statement empties the typed diff.
    cr.diff_data = diff.to_dict();
    cr.diff = std::move(diff);
    // The checks read the candidate where it stands so its meshes resolve
    // from its own folder, but only after the frozen copy was taken from the
    // same bytes.
    auto [errors, warnings] = lint(candidate_urdf);
    cr.lint_errors.assign(errors.begin(), errors.end());
    cr.lint_warnings = warnings;
    for (const Json& e : cr.lint_errors) {
      cr.blockers.push_back("lint: " + as_text(e.value("code", Json(""))) + " on " + as_text(e.value("target", Json(nullptr))) +
                            std::string(kDash) + as_text(e.value("message", Json(""))));
    }
    if (options.run_sim) {
      auto [report, sim_blockers] = simulate(candidate_urdf);
      cr.sim = report;
      cr.blockers.insert(cr.blockers.end(), sim_blockers.begin(), sim_blockers.end());
    } else {
      cr.sim = Json{{"summary", "not run (--no-sim)"}};
    }
    // The order decides the status. An unchanged description is "no_change" even with blockers;
    // then a blocker outranks the kind of change; then a kinematic change, or auto-approval turned
    // off, waits for a person. A mass-only edit that the diff calls non-kinematic is thus blocked
    // with one lint error and promoted with none, given the default options.
    if (!cr.diff->changed()) {
      cr.status = NO_CHANGE;
    } else if (!cr.blockers.empty()) {
      cr.status = BLOCKED;
    } else if (cr.diff->kinematic_changed() || !options.auto_approve_safe) {
      cr.status = PENDING;
    } else {
      cr.status = APPROVED;
      // Added before promote() so the history reads "auto-approved", then "promoted".
      cr.decisions.push_back(decision("auto-approved", "ci", "non-kinematic change, all checks passed"));
      promote(proj, cr, "ci");
    }
    // Saved after the status is settled and any promotion has added its decision, so one write
    // holds both.
    save_change(proj, cr);
  } catch (...) {
    // A gate that did not finish leaves no record behind.
    fs::remove(changes_dir(proj) / (cr.change_id + ".json"), ec);
    fs::remove(changes_dir(proj) / (cr.change_id + ".md"), ec);
    fs::remove(frozen, ec);
    fs::remove(digest_path(proj, cr.change_id), ec);
    throw;
  }
  pipeline::flush_output_folder(proj.directory);
  return cr;
}

// Status, base version and digest are checked in that order, and a refusal at any of them leaves
// the saved record as it was.
ChangeRequest approve_change(const fs::path& project_dir, const std::string& change_id, const std::string& who,
                             const std::string& note, bool promote_it) {
  check_change_id(change_id);
  SyncProject proj = SyncProject::load(project_dir);
  pipeline::OutputFolderLock lock(proj.directory);
  // Loaded again under the lock, because both the version check and the number promote() gives out
  // depend on the current state.
  proj = SyncProject::load(project_dir);
  ChangeRequest cr = load_change(project_dir, change_id);
  if (cr.status == BLOCKED) {
    throw ChangeRefusedError("change " + change_id + " is blocked by " + std::to_string(cr.blockers.size()) +
                             " failing check(s); fix the candidate and re-run the gate");
  }
  if (cr.status == REJECTED) throw ChangeRefusedError("change " + change_id + " was rejected");
  if (cr.status == APPROVED) throw ChangeRefusedError("change " + change_id + " is already approved");
  // A change gated against v4 is refused once the project is at v5: its diff and its checks say
  // nothing about what changed between the two.
  const std::int64_t now = current_version(proj);
  if (cr.base_version != now) {
    throw ChangeRefusedError("change " + change_id + " was gated against v" + std::to_string(cr.base_version) +
                             " but the project is at v" + std::to_string(now) + "; re-run the gate");
  }
  cr.status = APPROVED;
  cr.decisions.push_back(decision("approved", who, note));
  // Promotion comes before the save, so a digest mismatch throws while the approval exists just in
  // memory. With promote_it false the decision is recorded and the project's version stays.
  if (promote_it) promote(proj, cr, who);
  save_change(proj, cr);
  pipeline::flush_output_folder(proj.directory);
  return cr;
}

// The project loaded before the lock is enough here, as it supplies nothing but the folder; the
// record itself is read under the lock. The frozen copy and its digest stay in the store.
ChangeRequest reject_change(const fs::path& project_dir, const std::string& change_id, const std::string& who,
                            const std::string& note) {
  check_change_id(change_id);
  SyncProject proj = SyncProject::load(project_dir);
  pipeline::OutputFolderLock lock(proj.directory);
  ChangeRequest cr = load_change(project_dir, change_id);
  cr.status = REJECTED;
  cr.decisions.push_back(decision("rejected", who, note));
  save_change(proj, cr);
  pipeline::flush_output_folder(proj.directory);
  return cr;
}

}  // namespace kinemora::rodudevere
