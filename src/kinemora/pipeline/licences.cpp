#include "kinemora/pipeline/licences.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "kinemora/fs.hpp"
#include "kinemora/isolated.hpp"
#include "kinemora/pipeline/linked_packages.hpp"
#include "kinemora/pipeline/provenance.hpp"
#include "kinemora/text.hpp"
#include "kinemora/version.hpp"

namespace kinemora::pipeline {
namespace {

// The three phrase tables are searched for as plain substrings of lower-cased text, so an entry
// with a capital letter would never match.
const std::array<const char*, 6> kNoncommercial = {"noncommercial", "non-commercial", "-nc",
                                                   "cc-by-nc",      "research only",  "academic"};
const std::array<const char*, 8> kCopyleft = {"gpl", "agpl", "lgpl", "mozilla public", "mpl-", "eupl", "cddl", "epl"};
// "expat" is the Debian copyright files' name for the MIT licence.
const std::array<const char*, 10> kPermissive = {"mit",  "bsd",       "apache", "isc",  "psf", "python software",
                                                 "zlib", "unlicense", "0bsd",   "expat"};

// Reviewed and accepted distributions (normalised name -> note).
const std::map<std::string, std::string>& known_ok() {
  // Keys must be in the form normalize_dist_name returns, since the audit looks packages up by
  // that. A note leaves the classification as it is but keeps the package out of flagged().
  static const std::map<std::string, std::string> table = {
      {"linkforge-core", "Apache-2.0 core only; linkforge.blender (GPLv3) is never imported (hard rule #1)."},
      {"usd-core", "LicenseRef-TOST = Pixar's modified-Apache-2.0 (permissive); optional/fail-soft dep."},
  };
  return table;
}


// Package names are plain Debian names; anything else is never passed to a
// command or used as a path.
bool is_debian_package_name(const std::string& name) {
  // all_of is true for an empty range, so the empty name has to be refused by itself.
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return std::islower(c) || std::isdigit(c) || c == '+' || c == '-' || c == '.';
  });
}

// Returns one line per package: name, version and status, separated by tabs. The doubled
// backslashes hand \t and \n on as written, for dpkg-query to expand. A missing program, a failed
// start and a timeout each throw, so none of them passes for an empty package list.
std::string run_dpkg_query() {
  const auto program = find_on_path("dpkg-query");
  if (!program) throw std::runtime_error("cannot run dpkg-query: not found on PATH");
  // The format is one argument, given as is: no shell reads it.
  const ProgramOutcome outcome = run_program(
      {.argv = {program->string(), "-W", "-f=${Package}\\t${Version}\\t${db:Status-Abbrev}\\n"},
       .limits = {.seconds = kDpkgQueryTimeoutS}});
  if (!outcome.started) throw std::runtime_error("cannot run dpkg-query: " + outcome.error);
  if (outcome.timed_out) throw std::runtime_error("dpkg-query did not finish within its time limit");
  return outcome.out;
}

// Cuts to 60 code points when the line decodes as UTF-8, so no character is split; otherwise to 60
// bytes.
std::string first_line_cut(const std::string& value) {
  const std::string line = strip_ascii_whitespace(value.substr(0, value.find('\n')));
  if (auto decoded = decode_utf8(line)) return encode_utf8(std::u32string_view(*decoded).substr(0, 60));
  return line.substr(0, 60);
}

// Whether `word` occurs in `text` at `at` with no letter or digit before it.
bool starts_word(const std::string& text, std::size_t at) {
  return at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
}

}  // namespace

std::string free_form_license(const std::string& text) {
  // The licence families a free-form copyright file names, by the phrases
  // that name them; the earliest in the text is the package's own.
  static const std::vector<std::pair<std::string, std::string>> phrases = {
      {"GNU Lesser General Public License", "LGPL"},
      {"GNU Library General Public License", "LGPL"},
      {"LGPL", "LGPL"},
      {"GNU General Public License", "GPL"},
      {"GPL", "GPL"},
      {"Redistribution and use in source and binary forms", "BSD"},
      {"Permission is hereby granted, free of charge", "MIT"},
      {"Permission to use, copy, modify", "MIT-style"},
      {"Apache License", "Apache"},
      {"Mozilla Public License", "MPL"},
      {"provided 'as-is', without any express or implied", "Zlib"},
  };
  // npos is larger than every position, so the first phrase found always wins the first
  // comparison.
  std::size_t best = std::string::npos;
  std::string family;
  for (const auto& [phrase, name] : phrases) {
    for (auto at = text.find(phrase); at != std::string::npos; at = text.find(phrase, at + 1)) {
      // Passes over a phrase inside a longer word: in "LGPL" the entry "GPL" matches at the second
      // letter, but the "L" before it rules that match out. The search goes on until the phrase
      // starts a word, and only that first place counts.
      if (!starts_word(text, at)) continue;
      if (at < best) {
        best = at;
        family = name;
      }
      break;
    }
  }
  if (family.empty()) return "UNKNOWN";
  // The versioned name of that family from a common-licenses reference,
  // when the file gives one ("/usr/share/common-licenses/LGPL-3").
  const std::string dir = "/usr/share/common-licenses/";
  for (auto at = text.find(dir); at != std::string::npos; at = text.find(dir, at + 1)) {
    std::size_t end = at + dir.size();
    while (end < text.size() &&
           (std::isalnum(static_cast<unsigned char>(text[end])) || std::strchr("+-._", text[end])))
      ++end;
    // The dot is a legal character in these names, so a reference ending a sentence is read as
    // "LGPL-3." and loses its last dot below.
    std::string name = text.substr(at + dir.size(), end - at - dir.size());
    while (!name.empty() && name.back() == '.') name.pop_back();
    // Only a reference to the family already chosen may refine it: with "LGPL", a path ending in
    // "GPL-2" is passed over and one ending in "LGPL-3" is returned.
    if (name.rfind(family + "-", 0) == 0) return name;
  }
  return family;
}

Json DependencyRecord::to_dict() const {
  Json out = Json::object();
  out["name"] = name;
  out["version"] = version;
  out["license"] = license;
  out["classification"] = classification;
  if (!note.empty()) out["note"] = note;
  return out;
}

// Copyleft and noncommercial entries without a note, in audit order. Entries classed "review" are
// not included, so clean() can be true while some remain.
std::vector<DependencyRecord> LicenseAudit::flagged() const {
  std::vector<DependencyRecord> out;
  for (const auto& d : dependencies)
    if ((d.classification == "copyleft" || d.classification == "noncommercial") && d.note.empty()) out.push_back(d);
  return out;
}

bool LicenseAudit::clean() const { return flagged().empty(); }

Json LicenseAudit::to_dict() const {
  Json counts = Json::object();
  for (const auto& d : dependencies) {
    if (!counts.contains(d.classification)) counts[d.classification] = 0;
    counts[d.classification] = counts[d.classification].get<int>() + 1;
  }
  Json flagged_json = Json::array();
  for (const auto& d : flagged()) flagged_json.push_back(d.to_dict());
  // Sorted in a copy, so the record's own order stays as the source gave it; the flagged list
  // above keeps that order too.
  std::vector<DependencyRecord> sorted = dependencies;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const DependencyRecord& a, const DependencyRecord& b) { return kinemora::ascii_lower(a.name) < kinemora::ascii_lower(b.name); });
  Json deps = Json::array();
  for (const auto& d : sorted) deps.push_back(d.to_dict());
  Json out = Json::object();
  out["schema"] = kLicenseAuditSchema;
  out["generated_utc"] = generated_utc;
  out["kinemora_version"] = kinemora_version;
  out["clean"] = clean();
  out["counts"] = counts;
  out["flagged"] = flagged_json;
  out["dependencies"] = deps;
  return out;
}

const std::vector<std::string>& runtime_deps() {
  // Read once per process: the binaries do not change while it runs.
  static const std::vector<std::string> deps = linked_packages();
  return deps;
}

// Lower-cases the name and turns each run of '-', '_' and '.' into one dash, so "Foo__Bar.baz"
// becomes "foo-bar-baz". The filter, the duplicate check and the accepted table all compare names
// in this form.
std::string normalize_dist_name(const std::string& name) {
  std::string out;
  bool in_run = false;
  for (char c : name) {
    if (c == '-' || c == '_' || c == '.') {
      if (!in_run) out += '-';
      in_run = true;
    } else {
      out += c;
      in_run = false;
    }
  }
  return kinemora::ascii_lower(out);
}

std::string license_text_from_copyright(const std::string& copyright_text) {
  // Paragraphs are separated by blank lines; a field's value starts after
  // "Name:" and continues on indented lines.
  std::vector<std::map<std::string, std::string>> paragraphs(1);
  // The field that indented lines continue; empty when there is none, and such lines are then
  // dropped.
  std::string last_key;
  std::istringstream in(copyright_text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (strip_ascii_whitespace(line).empty()) {
      // Several blank lines in a row open only one new paragraph.
      if (!paragraphs.back().empty()) paragraphs.emplace_back();
      last_key.clear();
      continue;
    }
    if (line[0] == ' ' || line[0] == '\t') {
      if (!last_key.empty()) paragraphs.back()[last_key] += "\n" + strip_ascii_whitespace(line);
      continue;
    }
    const auto colon = line.find(':');
    // A space before the colon marks prose, not a field: "Format: x" is read as one, "See also: x"
    // is not.
    if (colon == std::string::npos || line.find(' ') < colon) {
      last_key.clear();
      continue;
    }
    last_key = line.substr(0, colon);
    paragraphs.back()[last_key] = strip_ascii_whitespace(line.substr(colon + 1));
  }
  // Only a first paragraph with a "Format" field makes the fields count; any other text, an empty
  // one included, is searched for phrases instead.
  const bool machine_readable = !paragraphs.empty() && paragraphs.front().count("Format");
  if (!machine_readable) return free_form_license(copyright_text);
  auto license_of = [&](const std::map<std::string, std::string>& p) -> std::string {
    const auto it = p.find("License");
    return it == p.end() ? "" : first_line_cut(it->second);
  };
  // The first paragraph's own licence comes first, then that of the paragraph whose "Files" value
  // starts with "*". A "License" field with nothing on its own line yields an empty text here and
  // lets the next choice decide.
  std::string text = license_of(paragraphs.front());
  if (text.empty()) {
    for (const auto& p : paragraphs) {
      const auto files = p.find("Files");
      std::string first;
      if (files != p.end()) std::istringstream(files->second) >> first;  // the value may start on the next line
      if (first == "*") {
        text = license_of(p);
        break;
      }
    }
  }
  // No paragraph for every file: the first licence the file states.
  for (std::size_t i = 0; text.empty() && i < paragraphs.size(); ++i) text = license_of(paragraphs[i]);
  return text.empty() ? "UNKNOWN" : text;
}

// The order of the tests decides mixed texts: "Apache-2.0 or GPL-2" is copyleft, because the
// stricter tables are asked first. Text that matches no table, such as "UNKNOWN", becomes
// "review".
std::string classify_license(const std::string& text) {
  const std::string t = kinemora::ascii_lower(text);
  const auto any = [&](const auto& table) {
    return std::any_of(table.begin(), table.end(), [&](const char* k) { return t.find(k) != std::string::npos; });
  };
  if (any(kNoncommercial)) return "noncommercial";
  if (any(kCopyleft)) return "copyleft";
  if (any(kPermissive)) return "permissive";
  return "review";
}

std::vector<InstalledPackage> system_packages() {
  std::vector<InstalledPackage> out;
  std::istringstream in(run_dpkg_query());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string name, ver, status;
    std::getline(fields, name, '\t');
    std::getline(fields, ver, '\t');
    std::getline(fields, status, '\t');
    if (status.rfind("ii", 0) != 0) continue;  // known to dpkg but not installed
    // Drops an architecture suffix, so "libc6:amd64" becomes "libc6"; the colon would otherwise
    // fail the name check below.
    const auto arch = name.find(':');
    if (arch != std::string::npos) name = name.substr(0, arch);
    if (!is_debian_package_name(name)) continue;
    InstalledPackage p{name, ver, ""};
    try {
      p.copyright_text = read_text_file("/usr/share/doc/" + name + "/copyright");
    } catch (const std::exception&) {
    }
    out.push_back(std::move(p));
  }
  return out;
}

// An empty `only` audits every package. Names in it are matched after normalising, and one the
// source does not list leaves no entry. Errors of the source reach the caller.
LicenseAudit audit_licenses(const std::vector<std::string>& only, const PackageSource& source) {
  std::set<std::string> filter;
  for (const auto& n : only) filter.insert(normalize_dist_name(n));
  LicenseAudit audit;
  std::set<std::string> seen;
  for (const auto& pkg : source()) {
    if (pkg.name.empty()) continue;
    const std::string norm = normalize_dist_name(pkg.name);
    // The first package of a given normalised name is kept and later ones are ignored, even when
    // their versions differ.
    if (seen.count(norm)) continue;
    if (!filter.empty() && !filter.count(norm)) continue;
    seen.insert(norm);
    DependencyRecord r;
    r.name = pkg.name;
    r.version = pkg.version.empty() ? "?" : pkg.version;
    r.license = license_text_from_copyright(pkg.copyright_text);
    r.classification = classify_license(r.license);
    if (auto it = known_ok().find(norm); it != known_ok().end()) r.note = it->second;
    audit.dependencies.push_back(std::move(r));
  }
  audit.generated_utc = utc_timestamp();
  audit.kinemora_version = version();
  return audit;
}

}  // namespace kinemora::pipeline
