#pragma once
// The dependency licence audit: what this build links, and under which
// licences, as the report "kinemora.license-audit/1".
//
// The audited distributions are Debian packages. runtime_deps() lists the
// packages that own what this build's binaries really link
// (linked_packages.hpp: their DT_NEEDED entries, followed through the
// libraries, mapped with dpkg-query -S) and the header-only libraries
// compiled into them; audit_licenses(only) audits those
// named (names normalised: runs of "-", "_", "." become one "-", lower case),
// or every installed package when `only` is empty. Packages are enumerated
// with dpkg-query (name and version, in its order); a named package that is
// not installed yields no record. The licence text comes from the package's
// machine-readable copyright file, /usr/share/doc/<package>/copyright: the
// header's License, else the License of its "Files: *" paragraph (first
// line, at most 60 characters), else the first License any paragraph
// states; a file without one gives "UNKNOWN". A free-form (not
// machine-readable) file gives free_form_license. The
// text is classed, first table with a hit deciding, "noncommercial",
// "copyleft", "permissive" (Debian's "Expat" counts as MIT), else "review";
// copyleft and noncommercial records
// without a reviewed note are flagged.
//
// The host is read through a PackageSource so tests can supply their own;
// system_packages() is the dpkg one. Reading one package's copyright file
// never fails the audit (missing or unreadable gives "UNKNOWN"); a failure of
// the enumeration itself (dpkg-query missing from PATH or out of time)
// reaches the caller as std::runtime_error.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kinemora/json.hpp"

namespace kinemora::pipeline {

inline constexpr const char* kLicenseAuditSchema = "kinemora.license-audit/1";

struct DependencyRecord {
  std::string name;
  std::string version;  // "?" when unknown
  std::string license;
  std::string classification;
  std::string note;

  Json to_dict() const;  // "note" only when non-empty
};

struct LicenseAudit {
  std::string generated_utc;
  std::string kinemora_version;
  std::vector<DependencyRecord> dependencies;  // enumeration order

  std::vector<DependencyRecord> flagged() const;
  bool clean() const;
  Json to_dict() const;
};

// One installed package as the host lists it.
struct InstalledPackage {
  std::string name;
  std::string version;
  std::string copyright_text;  // empty when none could be read
};

using PackageSource = std::function<std::vector<InstalledPackage>()>;

// Every installed package from dpkg-query, copyright files read.
std::vector<InstalledPackage> system_packages();

const std::vector<std::string>& runtime_deps();

std::string normalize_dist_name(const std::string& name);
std::string license_text_from_copyright(const std::string& copyright_text);
// The licence a free-form copyright file names first: LGPL, GPL, BSD, MIT,
// MIT-style, Apache, MPL or Zlib by the phrases that name them, versioned by a
// /usr/share/common-licenses/<name> reference of the same family when the
// file has one ("LGPL-3"); "UNKNOWN" when it names none.
std::string free_form_license(const std::string& text);
std::string classify_license(const std::string& text);

LicenseAudit audit_licenses(const std::vector<std::string>& only = {}, const PackageSource& source = system_packages);

}  // namespace kinemora::pipeline
