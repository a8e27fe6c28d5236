#pragma once
// What this build's binaries really link, as Debian packages: the ground of
// the dependency licence audit.
//
// elf_dynamic(path): the DT_NEEDED names and the DT_RUNPATH (or, without
// one, DT_RPATH) folders of a 64-bit little-endian ELF file, read from its
// program headers (PT_DYNAMIC, with DT_STRTAB located through PT_LOAD). A
// file that is not such an ELF file, or whose tables run outside the file,
// gives an empty record; nothing is loaded or run.
//
// linked_libraries(binaries): the shared libraries the binaries need,
// transitively, as resolved paths in first-found order (breadth first). A
// name with a "/" is taken as a path; any other is looked up in the
// needing object's run paths ($ORIGIN is its folder), then in the system's
// library folders (the absolute folders listed in /etc/ld.so.conf.d/*.conf,
// then /lib and /usr/lib with their multiarch and 64-bit folders). A name
// found nowhere is left out.
//
// owning_packages(paths, query): the Debian package of each path, in path
// order, without repeats. `query` answers "dpkg-query -S" for a list of
// paths (lines "<pkg>[:arch][, <pkg>...]: <path>"); each path is asked as
// given, with links resolved, and under its /usr-merged twin (/lib <->
// /usr/lib), since dpkg records a file under the name its package ships.
//
// build_binaries(): the object that holds this code (the program, or the
// Python module), and the project's programs and modules that sit beside
// it, the reader process and the STEP reader module among them.
//
// linked_packages(): owning_packages(linked_libraries(build_binaries())),
// asked of dpkg-query (run without a shell, its stdout read), then the
// header-only libraries compiled into the binaries (kHeaderOnlyPackages),
// which leave no trace in the dynamic section.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace kinemora::pipeline {

struct ElfDynamic {
  std::vector<std::string> needed;
  std::vector<std::string> run_paths;  // as written, $ORIGIN not expanded
};

ElfDynamic elf_dynamic(const std::filesystem::path& path);

std::vector<std::filesystem::path> linked_libraries(const std::vector<std::filesystem::path>& binaries);

using PackageQuery = std::function<std::string(const std::vector<std::string>& paths)>;

// dpkg-query -S over the paths, run through the child-process runner under
// kDpkgQueryTimeoutS; its standard output (misses are left out). Nothing
// when the program is missing or out of time.
inline constexpr double kDpkgQueryTimeoutS = 60.0;
std::string dpkg_search(const std::vector<std::string>& paths);

std::vector<std::string> owning_packages(const std::vector<std::filesystem::path>& paths,
                                         const PackageQuery& query = dpkg_search);

// Header-only libraries compiled into the binaries.
inline const std::vector<std::string> kHeaderOnlyPackages = {"libeigen3-dev", "nlohmann-json3-dev",
                                                             "libnanoflann-dev", "libcgal-dev", "pybind11-dev"};

std::vector<std::filesystem::path> build_binaries();

std::vector<std::string> linked_packages();

}  // namespace kinemora::pipeline
